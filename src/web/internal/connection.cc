#include "web/internal/connection.h"

#include <chrono>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "log/log.h"
#include "web/internal/address.h"
#include "web/internal/worker.h"

namespace tidewren::web::internal {
namespace {

using Response = http::response<http::string_body>;
using boost::system::error_code;

constexpr std::size_t kLingerBytes = 256 << 10;
constexpr std::chrono::milliseconds kLingerTime{1000};
constexpr std::size_t kIdleBufferCapacity = 16 << 10;

Response PlainAnswer(http::status status, std::string content_type, std::string body) {
  Response res{status, 11};
  res.set(http::field::content_type, std::move(content_type));
  res.body() = std::move(body);
  res.keep_alive(false);
  res.prepare_payload();
  return res;
}

// The answer to a request that could not be read, or nullopt when the peer simply went away.
std::optional<Response> AnswerForReadError(const error_code& ec) {
  if (ec.category() != make_error_code(http::error::bad_target).category()) return std::nullopt;
  switch (static_cast<http::error>(ec.value())) {
    case http::error::end_of_stream:
    case http::error::partial_message:
    case http::error::short_read:
      return std::nullopt;
    case http::error::header_limit:
    case http::error::buffer_overflow:
      return PlainAnswer(http::status::request_header_fields_too_large, "text/plain; charset=utf-8",
                         "431 Request Header Fields Too Large");
    case http::error::body_limit:
      return PlainAnswer(http::status::payload_too_large, "application/json; charset=utf-8",
                         R"({"error":{"code":413,"text":"Request body too large"}})");
    default:
      return PlainAnswer(http::status::bad_request, "text/plain; charset=utf-8", "400 Bad Request");
  }
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char b : s) {
    bool ok = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
              std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(b)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool IsFieldValue(std::string_view s) {
  for (unsigned char b : s) {
    if ((b < 0x20 && b != '\t') || b == 0x7f) return false;
  }
  return true;
}

// The HTTP answer for a served context; nullopt with `why` set when the handler left
// something that cannot be sent (a status outside 200..999, a header that would break
// the message).
std::optional<Response> BuildResponse(Context& c, unsigned version, bool keep_alive, bool head,
                                      std::string* why) {
  int status = c.Status();
  if (status < 200 || status > 999) {
    *why = "invalid status code " + std::to_string(status);
    return std::nullopt;
  }
  Response res;
  res.version(version);
  res.result(static_cast<unsigned>(status));
  if (!c.ContentType().empty()) {
    if (!IsFieldValue(c.ContentType())) {
      *why = "invalid Content-Type value";
      return std::nullopt;
    }
    res.set(http::field::content_type, c.ContentType());
  }
  for (const auto& [name, value] : c.Headers()) {
    if (!IsToken(name) || !IsFieldValue(value)) {
      *why = "invalid header " + name;
      return std::nullopt;
    }
    res.insert(name, value);
  }
  res.keep_alive(keep_alive);
  if (status == 204 || status == 304) {
    return res;  // these carry no body and no length
  }
  if (head) {
    res.content_length(c.Body().size());
  } else {
    res.body() = c.TakeBody();  // the answer is written once: no copy
    res.prepare_payload();
  }
  return res;
}

Request ToRequest(http::request<http::string_body>&& msg, const std::string& remote, const std::string& client) {
  Request r;
  r.method = std::string(msg.method_string());
  r.target = std::string(msg.target());
  r.headers.reserve(std::distance(msg.begin(), msg.end()));
  for (const auto& field : msg) {
    r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  r.body = std::move(msg.body());
  r.remote_address = remote;
  r.client_address = client;
  return r;
}

bool ExpectsContinue(const http::request_parser<http::string_body>& parser) {
  const auto& msg = parser.get();
  if (msg.version() < 11 || parser.is_done()) return false;
  return beast::iequals(msg[http::field::expect], "100-continue");
}

// Half-closes the socket after an error answer and reads what the peer still sends (for a
// bounded time and amount), so that closing does not reset the connection before the peer
// has read the answer.
asio::awaitable<void> LingeringClose(tcp::socket& socket) {
  error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  auto done = std::make_shared<bool>(false);
  auto timer = std::make_shared<asio::steady_timer>(socket.get_executor(), kLingerTime);
  timer->async_wait([done, timer, &socket](const error_code& wait_ec) {
    if (!wait_ec && !*done) {
      error_code ignored;
      socket.cancel(ignored);
    }
  });
  char scratch[4096];
  std::size_t total = 0;
  while (total < kLingerBytes) {
    std::size_t n = co_await socket.async_read_some(asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    total += n;
  }
  *done = true;
  timer->cancel();
}

}  // namespace

asio::awaitable<void> ServeConnection(tcp::socket socket, const ConnectionSettings& settings) {
  error_code ec;
  std::string remote, client;
  if (tcp::endpoint peer = socket.remote_endpoint(ec); !ec) {
    remote = FormatEndpoint(peer);
    client = FormatAddress(peer.address());
  }

  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(
        std::min<std::size_t>(settings.max_header_bytes, std::numeric_limits<std::uint32_t>::max())));
    parser.body_limit(static_cast<std::uint64_t>(settings.max_body_bytes));

    co_await http::async_read_header(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec && ExpectsContinue(parser)) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      co_await asio::async_write(socket, asio::buffer(kContinue.data(), kContinue.size()),
                                 asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
    }
    if (!ec && !parser.is_done()) {
      co_await http::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec) {
      std::optional<Response> answer = AnswerForReadError(ec);
      if (answer) {
        co_await http::async_write(socket, *answer, asio::redirect_error(asio::use_awaitable, ec));
        if (!ec) co_await LingeringClose(socket);
      }
      co_return;
    }

    http::request<http::string_body> msg = parser.release();
    const unsigned version = msg.version();
    const bool keep_alive = msg.keep_alive();
    const bool head = msg.method() == http::verb::head;

    const bool in_place = settings.inline_reads && (head || msg.method() == http::verb::get);
    Request request = ToRequest(std::move(msg), remote, client);
    std::optional<Context> served;
    std::string failure;
    // Serves the request; a request that moves to a worker is handed back into `request`.
    auto serve = [&](bool on_socket_thread) {
      try {
        Context c(std::move(request), on_socket_thread);
        settings.router->Serve(c);
        if (c.MovedToWorker()) {
          request = c.ReleaseRequest();
          return;
        }
        served.emplace(std::move(c));
      } catch (const std::exception& e) {
        failure = e.what();
        if (failure.empty()) failure = "exception";
      } catch (...) {
        failure = "unknown exception";
      }
    };
    if (in_place) serve(true);
    if (!served && failure.empty()) co_await RunOnWorker(*settings.workers, [&] { serve(false); });
    co_await AwaitDeferred(*settings.deferred, served, failure);

    std::optional<Response> res;
    if (served) res = BuildResponse(*served, version, keep_alive, head, &failure);
    if (!res) {
      // No recovery: the request gets no answer and its connection is dropped.
      log::Println({"http: handler failed serving " + remote + ":", failure});
      socket.close(ec);
      co_return;
    }
    co_await http::async_write(socket, *res, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    if (!keep_alive) {
      socket.shutdown(tcp::socket::shutdown_send, ec);
      co_return;
    }
    if (buffer.size() == 0 && buffer.capacity() > kIdleBufferCapacity) buffer.shrink_to_fit();
  }
}

}  // namespace tidewren::web::internal
