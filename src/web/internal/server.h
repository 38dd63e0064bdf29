// The HTTP server behind ListenAndServe and web::Server, with a stop hook for tests.
#pragma once

#include <chrono>
#include <cstddef>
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

  // Accepts and serves connections until accepting fails, Stop is called, or a Shutdown has
  // ended; gives the reason it stopped, which after a Shutdown is success.
  twerrors::Status Serve();
  // Makes Serve return soon; safe from any thread, before or during Serve.
  void Stop();
  // Stops gracefully: closes the listener and the connections waiting for a request, lets
  // those with a request begun finish it (its answer says "Connection: close") and, once
  // `deadline` has passed, closes the rest; Serve returns success when no connection is left
  // or at the deadline, after the workers have finished the handlers they run. Safe from any
  // thread, before or during Serve; only the first call counts.
  void Shutdown(std::chrono::nanoseconds deadline);
  // How many connections the deadline of a Shutdown closed (final once Serve has returned).
  std::size_t ConnectionsCut() const;
  // New connections use `tls` (see web::Server::UseTls); safe from any thread.
  void UseTls(TlsContextPtr tls);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tidewren::web::internal
