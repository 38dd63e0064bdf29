// Serving one HTTP/1.1 connection.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "config/values.h"
#include "web/internal/asio.h"
#include "web/internal/body_budget.h"
#include "web/internal/connection_list.h"
#include "web/internal/drain.h"
#include "web/internal/idle_list.h"
#include "web/internal/deferred.h"
#include "web/internal/request_metrics.h"
#include "web/web.h"

namespace tidewren::web::internal {

// What every connection of a server shares; lives as long as the server.
struct ConnectionSettings {
  const Router* router = nullptr;
  asio::thread_pool* workers = nullptr;
  std::size_t max_body_bytes = 0;
  std::size_t max_header_bytes = 0;
  bool inline_reads = false;  // see ServerOptions
  bool compress = false;      // see ServerOptions
  ServerTimeouts timeouts;
  BodyBudget* body_budget = nullptr;  // thread-safe
  std::vector<config::Network> trusted_proxies;
  DeferredWaits* deferred = nullptr;  // where deferred requests wait for their completion
  RequestMetrics* metrics = nullptr;  // null: requests are not counted
  // The server's stop: once it drains, a connection finishes the request it has begun,
  // answers it with "Connection: close" and ends; one waiting for a request ends at once.
  const Drain* drain = nullptr;
};

// Reads requests off `socket` one after the other, has each routed (on a worker thread, or in
// place when it is a read and the settings allow) and writes its answer, until the peer closes, asks to close, sends what cannot be served, or
// a handler fails, or the server stops. Must run on the socket's own executor, a context run by
// one thread, whose list of connections waiting between requests `idle`, of those reading a
// request head `heads` and of open ones `open` are; the connection counts as open in the
// server's drain until `ticket` goes with it.
asio::awaitable<void> ServeConnection(tcp::socket socket, const ConnectionSettings& settings, IdleList& idle,
                                      IdleList& heads, ConnectionList& open, Drain::Ticket ticket);

}  // namespace tidewren::web::internal
