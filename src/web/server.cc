// ListenAndServe and web::Server: the entry points of the server.
#include <exception>
#include <memory>
#include <utility>

#include "web/internal/debug.h"
#include "web/internal/server.h"
#include "web/web.h"

namespace tidewren::web {

// Puts the public entry points in front of internal::Server, turning standard exceptions from
// set-up, listening and serving into error statuses. ListenAndServe makes a server, listens and
// serves in one blocking call; Server splits these steps, so that a caller can read the port or
// call Shutdown from another thread while Serve runs.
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

twerrors::Result<std::unique_ptr<Server>> Server::Make(const Router& router, const ServerOptions& options) {
  try {
    // A failure while the threads or the pool are made arrives here as an exception and becomes
    // the Result's error.
    return std::unique_ptr<Server>(new Server(std::make_unique<internal::Server>(router, options), options.debug));
  } catch (const std::exception& e) {
    return twerrors::Fault(std::string("http: ") + e.what());
  }
}

Server::Server(std::unique_ptr<internal::Server> impl, bool debug) : impl_(std::move(impl)), debug_(debug) {}

// Defined here, where internal::Server is complete; web.h only declares it, and unique_ptr needs
// the full type to delete it.
Server::~Server() = default;

twerrors::Status Server::Listen(const std::string& listen) {
  try {
    twerrors::Status listening = impl_->Listen(listen);
    if (!listening && debug_) internal::DebugPrint("[ERROR] " + listening.error().Text());
    return listening;
  } catch (const std::exception& e) {
    return twerrors::Fault(std::string("http: ") + e.what());
  }
}

unsigned short Server::Port() const { return impl_->Port(); }

twerrors::Status Server::Serve() {
  try {
    return impl_->Serve();
  } catch (const std::exception& e) {
    return twerrors::Fault(std::string("http: ") + e.what());
  }
}

void Server::Shutdown(std::chrono::nanoseconds deadline) { impl_->Shutdown(deadline); }

std::size_t Server::ConnectionsCut() const { return impl_->ConnectionsCut(); }

void Server::UseTls(TlsContextPtr tls) { impl_->UseTls(std::move(tls)); }

}  // namespace tidewren::web
