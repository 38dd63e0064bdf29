// ListenAndServe: the one entry point of the server.
#include <exception>

#include "web/internal/debug.h"
#include "web/internal/server.h"
#include "web/web.h"

namespace tidewren::web {

twerrors::Status ListenAndServe(const std::string& listen, const Router& router, const ServerOptions& options) {
  try {
    internal::Server server(router, options);
    if (twerrors::Status listening = server.Listen(listen); !listening) {
      if (options.debug) internal::DebugPrint("[ERROR] " + listening.error().Text());
      return listening;
    }
    return server.Serve();
  } catch (const std::exception& e) {
    return twerrors::Fault(std::string("http: ") + e.what());
  }
}

}  // namespace tidewren::web
