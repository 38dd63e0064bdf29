// Serving one HTTP/1.1 connection.
#pragma once

#include <cstddef>

#include "web/internal/asio.h"
#include "web/web.h"

namespace tidewren::web::internal {

// What every connection of a server shares; lives as long as the server.
struct ConnectionSettings {
  const Router* router = nullptr;
  asio::thread_pool* workers = nullptr;
  std::size_t max_body_bytes = 0;
  std::size_t max_header_bytes = 0;
};

// Reads requests off `socket` one after the other, has each routed on a worker thread and
// writes its answer, until the peer closes, asks to close, sends what cannot be served, or
// a handler fails. Must run on the socket's own (strand) executor.
asio::awaitable<void> ServeConnection(tcp::socket socket, const ConnectionSettings& settings);

}  // namespace tidewren::web::internal
