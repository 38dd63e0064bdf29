// The Asio and Beast headers, in the order they need.
#pragma once

#include <utility>  // before Asio: 1.74's awaitable.hpp uses std::exchange without it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

// g++ 12 reports a false mismatched new/delete at the end of every coroutine that uses Asio's
// frame allocator (operator new and delete are the frame's own, matched pair); files that
// include this header write coroutines, so the warning is off for them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tidewren::web::internal {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

}  // namespace tidewren::web::internal
