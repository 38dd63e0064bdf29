#include "web/internal/server.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "web/internal/address.h"
#include "web/internal/asio.h"
#include "web/internal/connection.h"
#include "web/internal/debug.h"

namespace tidewren::web::internal {
namespace {

using boost::system::error_code;

constexpr std::chrono::milliseconds kResourceBackoff{50};

std::size_t Cores() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

// Handlers block: on the bcrypt pool (logins), and on the store's committer, which answers a
// batch of up to 64 writes at once. Beside the workers that compute, there is room for that
// many waiting, so that a login storm or a full batch never leaves cheap requests queued.
std::size_t DefaultWorkers() { return std::max<std::size_t>(8, 4 * Cores()) + 64; }
// One socket thread per core: reads are answered on them, so they are as many as the cores.
std::size_t DefaultIoThreads() { return Cores(); }

// Each context is run by one thread, so a connection's coroutine and timers never overlap.
std::vector<std::unique_ptr<asio::io_context>> MakeContexts(std::size_t n) {
  std::vector<std::unique_ptr<asio::io_context>> ios;
  for (std::size_t i = 0; i < n; ++i) {
    ios.push_back(std::make_unique<asio::io_context>(1));
    // Makes the context's reactor (its epoll and wake-up descriptors) now rather than with its
    // first connection, which may come when the process has no descriptor to spare.
    tcp::socket reactor_now(*ios.back());
  }
  return ios;
}

// Accept failures that come from running out of descriptors or memory: wait, then retry.
bool IsResourceError(const error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM:
      return true;
    default:
      return false;
  }
}

// Accept failures that concern only the one connection being accepted: retry at once.
bool IsTransientError(const error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case ECONNABORTED: case EINTR: case EAGAIN: case EPROTO: case EPERM: case ENETDOWN: case ENOPROTOOPT:
    case EHOSTDOWN: case ENONET: case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH: case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

}  // namespace

struct Server::Impl {
  Impl(const Router& router, const ServerOptions& o)
      : options(o),
        ios(MakeContexts(o.io_threads ? o.io_threads : DefaultIoThreads())),
        workers(o.worker_threads ? o.worker_threads : DefaultWorkers()),
        deferred(workers),
        settings{&router, &workers, o.max_body_bytes, o.max_header_bytes, o.inline_reads, &deferred} {}

  asio::awaitable<void> AcceptLoop();
  // Makes every socket thread return from its context.
  void StopAll() {
    for (auto& io : ios) io->stop();
  }

  // Fixed at construction.
  const ServerOptions options;
  // Destroyed last: connection state dies with them. The first also runs the accept loop.
  std::vector<std::unique_ptr<asio::io_context>> ios;
  tcp::acceptor acceptor{*ios.front()};
  asio::thread_pool workers;  // joined in Serve before the contexts go
  DeferredWaits deferred;     // closed before the workers are joined for the last time
  const ConnectionSettings settings;

  std::string address;                // as given to Listen
  std::optional<twerrors::Error> failure;  // set by the accept loop before it stops serving
  std::atomic<bool> stopped{false};
  std::size_t next_io = 0;  // the context of the next connection (accept loop only)
};

asio::awaitable<void> Server::Impl::AcceptLoop() {
  asio::steady_timer backoff(*ios.front());
  for (;;) {
    error_code ec;
    // Connections are dealt to the socket threads in turn.
    asio::io_context& home = *ios[next_io++ % ios.size()];
    tcp::socket socket = co_await acceptor.async_accept(home, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) {
      error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      socket.set_option(asio::socket_base::keep_alive(true), ignored);
      auto executor = socket.get_executor();
      asio::co_spawn(executor, ServeConnection(std::move(socket), settings), asio::detached);
      continue;
    }
    if (stopped.load()) co_return;
    if (IsResourceError(ec)) {
      backoff.expires_after(kResourceBackoff);
      co_await backoff.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    if (IsTransientError(ec)) continue;
    failure = twerrors::Error::Plain("accept tcp " + address + ": " + SystemErrorText(ec));
    StopAll();
    co_return;
  }
}

Server::Server(const Router& router, const ServerOptions& options)
    : impl_(std::make_unique<Impl>(router, options)) {}

Server::~Server() {
  Stop();
  impl_->deferred.Close();
  impl_->workers.join();
}

twerrors::Status Server::Listen(const std::string& address) {
  Impl& s = *impl_;
  s.address = address.empty() ? ":80" : address;
  auto hp = SplitListenAddress(s.address);
  if (!hp) return std::unexpected(hp.error());
  auto endpoints = ResolveListenAddress(*hp);
  if (!endpoints) return std::unexpected(endpoints.error());

  const std::string prefix = "listen tcp " + s.address + ": ";
  error_code ec;
  std::string step;
  for (const tcp::endpoint& endpoint : *endpoints) {
    error_code ignored;
    if (s.acceptor.is_open()) s.acceptor.close(ignored);
    step = "socket";
    s.acceptor.open(endpoint.protocol(), ec);
    if (ec) continue;  // e.g. no IPv6 on this host: try the next endpoint
    if (endpoint.address().is_v6() && endpoint.address().is_unspecified()) {
      s.acceptor.set_option(asio::ip::v6_only(false), ignored);
    }
    step = "setsockopt";
    s.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (ec) break;
    step = "bind";
    s.acceptor.bind(endpoint, ec);
    if (ec) break;
    step = "listen";
    s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) break;
    return {};
  }
  error_code ignored;
  s.acceptor.close(ignored);
  return twerrors::Fault(prefix + step + ": " + SystemErrorText(ec));
}

unsigned short Server::Port() const {
  error_code ec;
  tcp::endpoint local = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : local.port();
}

twerrors::Status Server::Serve() {
  Impl& s = *impl_;
  if (!s.acceptor.is_open()) return twerrors::Fault("http: Server is not listening");
  if (s.options.debug) DebugPrint("Listening and serving HTTP on " + s.address);

  asio::co_spawn(*s.ios.front(), s.AcceptLoop(), asio::detached);
  auto run = [](asio::io_context& io) {
    auto busy = asio::make_work_guard(io);  // idle threads wait for connections until stopped
    for (;;) {
      try {
        io.run();
        return;
      } catch (...) {
        // A handler escaped with an exception; the others keep going.
      }
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < s.ios.size(); ++i) threads.emplace_back(run, std::ref(*s.ios[i]));
  run(*s.ios.front());
  for (auto& t : threads) t.join();
  s.workers.join();

  twerrors::Error err = s.failure ? *s.failure : twerrors::Error::Plain("http: Server closed");
  if (s.options.debug) DebugPrint("[ERROR] " + err.Text());
  return std::unexpected(err);
}

void Server::Stop() {
  impl_->stopped.store(true);
  impl_->StopAll();
}

}  // namespace tidewren::web::internal
