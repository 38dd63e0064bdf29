// The HTTP server behind ListenAndServe, with a stop hook for tests.
#pragma once

#include <memory>
#include <string>

#include "twerrors/twerrors.h"
#include "web/web.h"

namespace tidewren::web::internal {

class Server {
 public:
  // Makes the worker pool; serves nothing until Listen and Serve.
  Server(const Router& router, const ServerOptions& options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens on `address` ("host:port", ":port"; empty means ":80").
  twerrors::Status Listen(const std::string& address);
  // The port listened on (useful after listening on port 0).
  unsigned short Port() const;

  // Accepts and serves connections until accepting fails or Stop is called; gives the
  // reason it stopped.
  twerrors::Status Serve();
  // Makes Serve return soon; safe from any thread, before or during Serve.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tidewren::web::internal
