#include "web/internal/connection.h"

#include "web/header_text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.h"
#include "web/internal/address.h"
#include "web/internal/admission.h"
#include "web/internal/client_address.h"
#include "web/internal/compression.h"
#include "web/internal/refusal.h"
#include "web/internal/watchdog.h"
#include "web/internal/worker.h"

namespace tidewren::web::internal {
namespace {

using boost::system::error_code;
using Header = http::request_parser<http::string_body>::value_type;

constexpr std::size_t kLingerBytes = 256 << 10;
constexpr std::chrono::milliseconds kLingerTime{1000};
constexpr std::size_t kIdleBufferCapacity = 16 << 10;

// The refusal for a request that could not be read, or nullopt when the peer simply went
// away (or a write-side limit ran out, which closes without an answer).
std::optional<Refusal> RefusalForReadError(const error_code& ec, const Watchdog& watchdog) {
  if (ec == asio::error::operation_aborted) {
    Step expired = watchdog.Expired();
    if (expired == Step::kHeader || expired == Step::kBody) return Refusal::kTimeout;
    return std::nullopt;
  }
  if (ec.category() != make_error_code(http::error::bad_target).category()) return std::nullopt;
  switch (static_cast<http::error>(ec.value())) {
    case http::error::end_of_stream:
    case http::error::partial_message:
    case http::error::short_read:
      return std::nullopt;
    case http::error::header_limit:
    case http::error::buffer_overflow:
      return Refusal::kHeaderTooLarge;
    case http::error::body_limit:
      return Refusal::kBodyTooLarge;
    default:
      return Refusal::kBadRequest;
  }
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
  if (c.Streams()) {
    res.chunked(true);  // the pieces follow the header (WriteStream)
  } else if (head) {
    res.content_length(c.Body().size());
  } else {
    res.body() = c.TakeBody();  // the answer is written once: no copy
    res.prepare_payload();
  }
  return res;
}

// The peer of a newly accepted socket, and whether it is a trusted proxy.
Peer DescribePeer(const tcp::socket& socket, const ConnectionSettings& settings) {
  Peer peer;
  error_code ec;
  if (tcp::endpoint endpoint = socket.remote_endpoint(ec); !ec) {
    peer.remote = FormatEndpoint(endpoint);
    peer.ip = ToBytes(endpoint.address());
    peer.trusted = IsTrusted(peer.ip, settings.trusted_proxies);
  }
  return peer;
}

// The client's IP for one request: the peer's, or what trusted proxies forwarded.
config::IPBytes ClientOf(const Header& h, const Peer& peer, const ConnectionSettings& settings) {
  if (!peer.trusted) return peer.ip;
  std::vector<std::string_view> forwarded;
  for (const auto& field : h) {
    if (beast::iequals(field.name_string(), "X-Forwarded-For")) {
      forwarded.emplace_back(field.value().data(), field.value().size());
    }
  }
  return ClientIP(peer.ip, forwarded, settings.trusted_proxies);
}

// The request of a header, its body still empty.
Request HeaderRequest(const Header& h, const Peer& peer, const config::IPBytes& client) {
  Request r;
  r.method = std::string(h.method_string());
  r.target = std::string(h.target());
  r.headers.reserve(std::distance(h.begin(), h.end()));
  for (const auto& field : h) {
    r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  r.client_address = IPText(client);
  r.remote_address = peer.remote;
  return r;
}

Request ToRequest(http::request<http::string_body>&& msg, const Peer& peer, const config::IPBytes& client) {
  Request r = HeaderRequest(msg, peer, client);
  r.body = std::move(msg.body());
  return r;
}

bool ExpectsContinue(const http::request_parser<http::string_body>& parser) {
  const auto& msg = parser.get();
  if (msg.version() < 11 || parser.is_done()) return false;
  return beast::iequals(msg[http::field::expect], "100-continue");
}

// Waits, at most the idle limit, for the first byte of the next request, on the list of
// connections that may be closed for want of descriptors meanwhile. False when the
// connection is to end: the limit ran out, the peer went away, or the list closed it.
asio::awaitable<bool> AwaitNextRequest(tcp::socket& socket, Watchdog& watchdog, IdleList& idle,
                                       std::chrono::nanoseconds limit, const Drain& drain) {
  // A stopping server closes the waiting connections on this thread after it starts draining:
  // one that comes to wait later sees the drain here.
  if (drain.Draining()) co_return false;
  IdleList::Entry entry(socket);
  idle.Add(entry);
  watchdog.Arm(Step::kIdle, limit);
  error_code ec;
  co_await socket.async_wait(tcp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
  idle.Remove(entry);
  co_return !ec && socket.is_open();
}

// Writes the header of `res` and then, unless `head`, the pieces of `producer` as chunks, each
// made on a worker and each write allowed the write limit. `ec` is set, or `failure` holds the
// producer's error, when the answer could not be finished; the connection must then close.
asio::awaitable<void> WriteStream(tcp::socket& socket, Response& res, Context::BodyProducer& producer, bool head,
                                  asio::thread_pool& workers, Watchdog& watchdog, std::chrono::nanoseconds limit,
                                  error_code& ec, std::string& failure) {
  http::response_serializer<http::string_body> serializer(res);
  while (!serializer.is_header_done()) {
    watchdog.Arm(Step::kWrite, limit);
    co_await http::async_write_header(socket, serializer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
  }
  watchdog.Disarm();
  if (ec || head || !res.chunked()) co_return;  // a 204 or 304 has no body to stream
  std::string piece, frame;
  for (bool more = true; more;) {
    piece.clear();
    twerrors::Result<bool> made = false;
    co_await RunOnWorker(workers, [&] {
      try {
        made = producer(piece);
      } catch (const std::exception& e) {
        made = twerrors::Fault(std::string("body producer: ") + e.what());
      } catch (...) {
        made = twerrors::Fault("body producer: unknown exception");
      }
    });
    if (!made) {
      failure = made.error().Text();
      co_return;
    }
    more = *made;
    frame.clear();
    if (!piece.empty()) {
      char size[20];
      const int n = std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      frame.append(size, static_cast<std::size_t>(n)).append(piece).append("\r\n");
    }
    if (!more) frame.append("0\r\n\r\n");
    if (frame.empty()) continue;
    watchdog.Arm(Step::kWrite, limit);
    co_await asio::async_write(socket, asio::buffer(frame), asio::redirect_error(asio::use_awaitable, ec));
    watchdog.Disarm();
    if (ec) co_return;
    if (piece.capacity() > (1u << 20)) std::string().swap(piece);  // one large record's buffer is not kept
  }
}

// Writes `res`, allowing the write limit between two writes that make progress.
template <class Message>
asio::awaitable<void> WriteAnswer(tcp::socket& socket, Message& res, Watchdog& watchdog, std::chrono::nanoseconds limit,
                                  error_code& ec) {
  http::serializer<false, typename Message::body_type, typename Message::fields_type> serializer(res);
  while (!serializer.is_done()) {
    watchdog.Arm(Step::kWrite, limit);
    co_await http::async_write_some(socket, serializer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
  }
  watchdog.Disarm();
}

// How long the next read of a body begun at `began`, with `received` bytes so far, may take:
// the body limit, or less where the body would fall below its minimum average rate sooner.
std::chrono::nanoseconds NextBodyReadLimit(const ServerTimeouts& limits, std::chrono::steady_clock::time_point began,
                                           std::size_t received) {
  if (limits.body_min_rate == 0) return limits.body;
  // The average falls below the minimum once received / elapsed < rate, counted from `after`.
  const std::chrono::duration<double> earned(static_cast<double>(received) / static_cast<double>(limits.body_min_rate));
  const auto due = began + std::max<std::chrono::nanoseconds>(
                               limits.body_min_rate_after,
                               std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::min(earned, std::chrono::duration<double>(std::chrono::hours(24 * 365)))));
  return std::min<std::chrono::nanoseconds>(limits.body, due - std::chrono::steady_clock::now());
}

// Reads the rest of an admitted request's body, allowing the body limit between two reads
// and the minimum average rate overall, and taking what a chunked body grows by from the
// budget; `refusal` is set when the read ended in a refusal to answer.
asio::awaitable<void> ReadBody(tcp::socket& socket, beast::flat_buffer& buffer,
                               http::request_parser<http::string_body>& parser, Watchdog& watchdog,
                               BodyShare& share, const ServerTimeouts& limits, error_code& ec,
                               std::optional<Refusal>& refusal) {
  const auto began = std::chrono::steady_clock::now();
  while (!parser.is_done()) {
    const std::chrono::nanoseconds limit = NextBodyReadLimit(limits, began, parser.get().body().size());
    if (limit <= std::chrono::nanoseconds::zero()) {
      refusal = Refusal::kTimeout;
      break;
    }
    watchdog.Arm(Step::kBody, limit);
    co_await http::async_read_some(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      refusal = RefusalForReadError(ec, watchdog);
      break;
    }
    if (!share.GrowTo(parser.get().body().size())) {
      refusal = Refusal::kBodyBudgetSpent;
      break;
    }
  }
  watchdog.Disarm();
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

// Answers a refused request and closes the connection; the bytes after the request are read
// only to be dropped.
asio::awaitable<void> Refuse(tcp::socket& socket, Watchdog& watchdog, std::chrono::nanoseconds write_limit,
                             Refusal why) {
  Response answer = RefusalAnswer(why);
  error_code ec;
  co_await WriteAnswer(socket, answer, watchdog, write_limit, ec);
  if (!ec) co_await LingeringClose(socket);
}

// Runs the filters of the request's route that read its header alone, in place when reads may
// be served on this thread, else (or when one moves) on a worker. `stage` holds their context
// when they ran (with an answer when one aborted), and `failure` the text of an exception.
asio::awaitable<void> ServeHeaderStage(const Header& h, const Peer& peer, const config::IPBytes& client,
                                       const ConnectionSettings& settings, std::optional<Context>& stage,
                                       std::string& failure) {
  Request request = HeaderRequest(h, peer, client);
  bool done = false;
  auto run = [&](bool on_socket_thread) {
    try {
      Context c(std::move(request), on_socket_thread);
      const bool ran = settings.router->ServeHeader(c);
      if (c.MovedToWorker()) {
        request = c.ReleaseRequest();
        return;
      }
      done = true;
      if (c.Deferred()) {
        failure = "a filter run on the header deferred its request";
        return;
      }
      if (ran) stage.emplace(std::move(c));
    } catch (const std::exception& e) {
      failure = e.what();
      if (failure.empty()) failure = "exception";
    } catch (...) {
      failure = "unknown exception";
    }
  };
  if (settings.inline_reads) run(true);
  if (!done && failure.empty()) co_await RunOnWorker(*settings.workers, [&] { run(false); });
}

}  // namespace

asio::awaitable<void> ServeConnection(tcp::socket socket, const ConnectionSettings& settings, IdleList& idle,
                                      IdleList& heads, ConnectionList& open, [[maybe_unused]] Drain::Ticket ticket) {
  error_code ec;
  const Peer peer = DescribePeer(socket, settings);
  const ServerTimeouts& limits = settings.timeouts;
  Watchdog watchdog(socket);

  beast::flat_buffer buffer;
  ConnectionList::Entry listed(open, socket);
  for (bool first = true;; first = false) {
    // A new connection has the header limit from its start; a kept-alive one waits idle first.
    if (!first && buffer.size() == 0) {
      const bool next = co_await AwaitNextRequest(socket, watchdog, idle, limits.idle, *settings.drain);
      if (!next) co_return;
    }
    watchdog.Arm(Step::kHeader, limits.header);
    if (first) listed.AwaitFirst(buffer);

    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(
        std::min<std::size_t>(settings.max_header_bytes, std::numeric_limits<std::uint32_t>::max())));
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // Admit sets the request's own

    {
      // Closed first, after the idle ones, when descriptors run short.
      IdleList::Scope in_head(heads, socket);
      co_await http::async_read_header(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    }
    listed.Started();
    if (ec) {
      if (std::optional<Refusal> why = RefusalForReadError(ec, watchdog)) co_await Refuse(socket, watchdog, limits.write, *why);
      co_return;
    }
    watchdog.Disarm();

    if (std::optional<Refusal> why = Screen(parser.get(), peer)) {
      co_await Refuse(socket, watchdog, limits.write, *why);
      co_return;
    }
    const config::IPBytes client = ClientOf(parser.get(), peer, settings);
    // A body is read only once the filters that read the header (the session check) let it.
    std::optional<Context> stage;
    if (!parser.is_done()) {
      std::string failure;
      const auto started = std::chrono::steady_clock::now();
      co_await ServeHeaderStage(parser.get(), peer, client, settings, stage, failure);
      if (!failure.empty()) {
        log::Println({"http: handler failed serving " + log::Escape(peer.remote) + ":", log::Escape(failure)});
        socket.close(ec);
        co_return;
      }
      if (stage && stage->IsAborted()) {
        const bool head = parser.get().method() == http::verb::head;
        std::optional<Response> res = BuildResponse(*stage, parser.get().version(), false, head, &failure);
        if (!res) {
          log::Println({"http: handler failed serving " + log::Escape(peer.remote) + ":", log::Escape(failure)});
          socket.close(ec);
          co_return;
        }
        co_await WriteAnswer(socket, *res, watchdog, limits.write, ec);
        if (settings.metrics) {
          settings.metrics->Answered(stage->Req().method, stage->RoutePattern(), stage->Status(),
                                     std::chrono::steady_clock::now() - started);
        }
        if (!ec) co_await LingeringClose(socket);
        co_return;
      }
    }

    BodyShare share(*settings.body_budget);  // given back when this request is done
    if (std::optional<Refusal> why = Admit(parser, client, settings, share)) {
      co_await Refuse(socket, watchdog, limits.write, *why);
      co_return;
    }
    if (ExpectsContinue(parser)) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      watchdog.Arm(Step::kWrite, limits.write);
      co_await asio::async_write(socket, asio::buffer(kContinue.data(), kContinue.size()),
                                 asio::redirect_error(asio::use_awaitable, ec));
      watchdog.Disarm();
      if (ec) co_return;
    }
    if (!parser.is_done()) {
      std::optional<Refusal> why;
      co_await ReadBody(socket, buffer, parser, watchdog, share, limits, ec, why);
      if (ec || why) share.Release();  // before lingering over the rest
      if (why) co_await Refuse(socket, watchdog, limits.write, *why);
      if (ec || why) co_return;
    }

    http::request<http::string_body> msg = parser.release();
    const unsigned version = msg.version();
    const bool keep_alive = msg.keep_alive();
    const bool head = msg.method() == http::verb::head;

    const bool in_place = settings.inline_reads && (head || msg.method() == http::verb::get);
    Request request = ToRequest(std::move(msg), peer, client);
    const auto started = std::chrono::steady_clock::now();
    RequestMetrics::InFlight in_flight(settings.metrics);
    std::optional<Context> served;
    std::string failure;
    bool compressed = false;  // the answer went through ApplyCompression
    // Serves the request; a request that moves to a worker is handed back into `request`. An
    // answer made on a worker is compressed there.
    auto serve = [&](bool on_socket_thread) {
      try {
        Context c(std::move(request), on_socket_thread);
        if (stage) c.AdoptHeaderStage(*stage);
        settings.router->Serve(c);
        if (c.MovedToWorker()) {
          request = c.ReleaseRequest();
          return;
        }
        if (settings.compress && !on_socket_thread && !c.Deferred()) {
          ApplyCompression(c, PlanCompression(c));
          compressed = true;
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
    if (served && settings.compress && !compressed) {
      // Served in place or deferred: a body to encode, or a stream's first piece, is made on a
      // worker, never this thread.
      const CompressPlan plan = PlanCompression(*served);
      if (plan.coding != Coding::kIdentity || served->Streams()) {
        co_await RunOnWorker(*settings.workers, [&] { ApplyCompression(*served, plan); });
      } else {
        ApplyCompression(*served, plan);  // a header at most
      }
    }

    // A stopping server answers the request it has begun, and no further one.
    const bool keep_open = keep_alive && !settings.drain->Draining();
    std::optional<Response> res;
    if (served) res = BuildResponse(*served, version, keep_open, head, &failure);
    if (!res) {
      // No recovery: the request gets no answer and its connection is dropped.
      log::Println({"http: handler failed serving " + log::Escape(peer.remote) + ":", log::Escape(failure)});
      socket.close(ec);
      co_return;
    }
    if (std::shared_ptr<Context::BodyProducer> producer = served->TakeProducer()) {
      co_await WriteStream(socket, *res, *producer, head, *settings.workers, watchdog, limits.write, ec, failure);
      if (!failure.empty()) {
        log::Println({"http: answer stream failed for " + log::Escape(peer.remote) + ":", log::Escape(failure)});
        socket.close(ec);
        co_return;
      }
    } else {
      co_await WriteAnswer(socket, *res, watchdog, limits.write, ec);
    }
    if (settings.metrics) {
      settings.metrics->Answered(served->Req().method, served->RoutePattern(), served->Status(),
                                 std::chrono::steady_clock::now() - started);
    }
    if (ec) co_return;
    if (!keep_open) {
      socket.shutdown(tcp::socket::shutdown_send, ec);
      co_return;
    }
    if (buffer.size() == 0 && buffer.capacity() > kIdleBufferCapacity) buffer.shrink_to_fit();
  }
}

}  // namespace tidewren::web::internal
