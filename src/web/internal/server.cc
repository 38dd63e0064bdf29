#include "web/internal/server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

#include "web/internal/address.h"
#include "web/internal/asio.h"
#include "web/internal/connection.h"
#include "web/internal/connection_list.h"
#include "web/internal/debug.h"
#include "web/internal/drain.h"
#include "web/internal/idle_list.h"

namespace tidewren::web::internal {
namespace {

using boost::system::error_code;

constexpr std::chrono::milliseconds kResourceBackoff{50};
// Out of descriptors with no idle connection to close for this long: waiting clients are
// accepted and closed at once rather than left in the listen queue.
constexpr std::chrono::seconds kShedAfter{1};
// Out of descriptors with none idle, connections still reading a request head are closed once
// they have been at it this long (under kShedAfter, so that they go before waiting clients are
// shed); a younger one is most likely a client just accepted whose request is on its way.
constexpr std::chrono::milliseconds kHeadMinAge{500};
constexpr int kShedBatch = 64;
// Idle connections (or ones reading a head) closed at a time for want of descriptors: an
// eighth of one socket thread's, at least one and at most this many.
constexpr std::size_t kMaxIdleClosedAtOnce = 32;

std::size_t Cores() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

// Handlers block on the store's committer, which answers a batch of up to 64 writes at once
// (logins wait for bcrypt without a worker). Beside the workers that compute, there is room
// for that many waiting, so that a full batch never leaves cheap requests queued.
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

// Runs `work` on the thread of `io` and resumes the calling coroutine on its own executor when
// done; the coroutine stays suspended meanwhile, so `work` may refer to its locals.
template <class Work>
asio::awaitable<void> RunOnContext(asio::io_context& io, Work work) {
  auto initiate = [&io](auto handler, Work w) {
    asio::post(io, [w = std::move(w), handler = std::move(handler)]() mutable {
      w();
      auto home = asio::get_associated_executor(handler);
      asio::post(home, [handler = std::move(handler)]() mutable { std::move(handler)(); });
    });
  };
  return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(initiate, asio::use_awaitable, std::move(work));
}

// A descriptor held in reserve (on /dev/null), so that one can be freed to accept and close a
// client when the process has none left. Thread contract: the accept loop only.
class SpareDescriptor {
 public:
  SpareDescriptor() { Reopen(); }
  ~SpareDescriptor() { Release(); }
  SpareDescriptor(const SpareDescriptor&) = delete;
  SpareDescriptor& operator=(const SpareDescriptor&) = delete;

  bool Held() const { return fd_ >= 0; }
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void Reopen() {
    if (fd_ < 0) fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }

 private:
  int fd_ = -1;
};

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
        body_budget(BudgetLimits(o)),
        idle(Lists<IdleList>(o.io_threads ? o.io_threads : DefaultIoThreads())),
        heads(Lists<IdleList>(idle.size())),
        open(Lists<ConnectionList>(idle.size())),
        ios(MakeContexts(idle.size())),
        workers(o.worker_threads ? o.worker_threads : DefaultWorkers()),
        deferred(workers),
        request_metrics(o.metrics ? std::make_unique<RequestMetrics>(*o.metrics) : nullptr),
        settings{.router = &router,
                 .workers = &workers,
                 .max_body_bytes = o.max_body_bytes,
                 .max_header_bytes = o.max_header_bytes,
                 .inline_reads = o.inline_reads,
                 .compress = o.compress,
                 .timeouts = o.timeouts,
                 .body_budget = &body_budget,
                 .trusted_proxies = o.trusted_proxies,
                 .deferred = &deferred,
                 .metrics = request_metrics.get(),
                 .drain = &drain} {}

  // The budget's parts: an eighth of it for what is not set.
  static BodyLimits BudgetLimits(const ServerOptions& o) {
    const std::size_t total = o.body_budget_bytes;
    auto part = [total](std::size_t set) { return set ? std::min(set, total) : std::max<std::size_t>(total / 8, 1); };
    return {.total = total, .per_address = part(o.body_budget_per_address), .reserve = part(o.body_budget_reserve)};
  }

  template <class List>
  static std::vector<std::unique_ptr<List>> Lists(std::size_t n) {
    std::vector<std::unique_ptr<List>> lists;
    for (std::size_t i = 0; i < n; ++i) lists.push_back(std::make_unique<List>());
    return lists;
  }

  asio::awaitable<void> AcceptLoop();
  // Accepting failed for want of descriptors: closes the oldest idle connections, or with none
  // idle the oldest of those still reading a request head, so that the next accept succeeds;
  // with neither, waits a moment (and once the shortage has lasted, sheds the clients waiting
  // to be accepted).
  asio::awaitable<void> OnDescriptorShortage(asio::steady_timer& backoff);
  // Closes the oldest connections of `lists` (idle or heads) that have waited at least
  // `min_age`, on the socket thread whose oldest has waited longest; gives how many.
  asio::awaitable<std::size_t> CloseOldest(std::vector<std::unique_ptr<IdleList>>& lists,
                                           std::chrono::steady_clock::duration min_age = {});
  // Accepts the clients waiting in the listen queue and closes them, through the spare
  // descriptor.
  void ShedWaitingClients();
  // Makes every socket thread return from its context.
  void StopAll() {
    for (auto& io : ios) io->stop();
  }
  // The start of a graceful stop, on the accept loop's thread.
  void BeginShutdown(std::chrono::nanoseconds deadline);
  // The deadline of a graceful stop has passed: every socket thread closes what is left and
  // returns from its context.
  void CutAtDeadline();

  // Fixed at construction.
  const ServerOptions options;
  // Outlive the contexts: the connections that die with those hold shares and places in them.
  BodyBudget body_budget;
  Drain drain;
  std::vector<std::unique_ptr<IdleList>> idle;        // one per socket thread, as `ios`
  std::vector<std::unique_ptr<IdleList>> heads;       // reading a request head; as `idle`
  std::vector<std::unique_ptr<ConnectionList>> open;  // one per socket thread, as `ios`
  // Destroyed last: connection state dies with them. The first also runs the accept loop.
  std::vector<std::unique_ptr<asio::io_context>> ios;
  tcp::acceptor acceptor{*ios.front()};
  asio::thread_pool workers;  // joined in Serve before the contexts go
  DeferredWaits deferred;     // closed before the workers are joined for the last time
  const std::unique_ptr<RequestMetrics> request_metrics;  // null without ServerOptions::metrics
  const ConnectionSettings settings;

  std::string address;                // as given to Listen
  std::optional<twerrors::Error> failure;  // set by the accept loop before it stops serving
  std::atomic<bool> stopped{false};
  std::size_t next_io = 0;  // the context of the next connection (accept loop only)
  // Accept loop only: the reserve descriptor, and since when accepting has lacked descriptors.
  SpareDescriptor spare;
  std::optional<std::chrono::steady_clock::time_point> short_since;
  // Accept loop's thread only: the deadline of a graceful stop, once one has begun.
  std::optional<asio::steady_timer> shutdown_timer;
  std::atomic<std::size_t> cut{0};  // connections closed at that deadline
};

void Server::Impl::BeginShutdown(std::chrono::nanoseconds deadline) {
  // Serve returns once no connection is left (perhaps at once).
  if (!drain.Begin([this] { StopAll(); })) return;
  error_code ignored;
  acceptor.close(ignored);
  for (std::size_t i = 0; i < ios.size(); ++i) {
    asio::post(*ios[i], [this, i] {
      idle[i]->CloseOldest(std::numeric_limits<std::size_t>::max());
      open[i]->CloseUnstarted();
    });
  }
  shutdown_timer.emplace(*ios.front());
  shutdown_timer->expires_after(std::min<std::chrono::nanoseconds>(deadline, std::chrono::hours(24 * 365)));
  shutdown_timer->async_wait([this](const error_code& ec) {
    if (!ec) CutAtDeadline();
  });
}

void Server::Impl::CutAtDeadline() {
  for (std::size_t i = 0; i < ios.size(); ++i) {
    asio::post(*ios[i], [this, i] {
      cut.fetch_add(open[i]->CloseAll());
      ios[i]->stop();
    });
  }
}

asio::awaitable<void> Server::Impl::AcceptLoop() {
  asio::steady_timer backoff(*ios.front());
  for (;;) {
    error_code ec;
    // Connections are dealt to the socket threads in turn.
    const std::size_t home = next_io % ios.size();
    tcp::socket socket = co_await acceptor.async_accept(*ios[home], asio::redirect_error(asio::use_awaitable, ec));
    if (!ec && drain.Draining()) co_return;  // accepted before the listener closed: dropped unserved
    if (!ec) {
      ++next_io;
      short_since.reset();
      error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      socket.set_option(asio::socket_base::keep_alive(true), ignored);
      auto executor = socket.get_executor();
      asio::co_spawn(executor, ServeConnection(std::move(socket), settings, *idle[home], *heads[home], *open[home], drain.Enter()),
                     asio::detached);
      continue;
    }
    if (stopped.load() || drain.Draining()) co_return;
    if (ec == asio::error::no_descriptors || ec == std::errc::too_many_files_open_in_system) {
      co_await OnDescriptorShortage(backoff);
      continue;
    }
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

asio::awaitable<void> Server::Impl::OnDescriptorShortage(asio::steady_timer& backoff) {
  const auto now = std::chrono::steady_clock::now();
  if (!short_since) short_since = now;
  if (const std::size_t closed = co_await CloseOldest(idle); closed > 0) {
    if (options.debug) DebugPrint("out of descriptors: closed " + std::to_string(closed) + " idle connections");
    co_return;
  }
  // A head just begun is a client just accepted, not one holding its descriptor: only heads
  // that have taken a while are closed.
  if (const std::size_t closed = co_await CloseOldest(heads, kHeadMinAge); closed > 0) {
    if (options.debug) {
      DebugPrint("out of descriptors: closed " + std::to_string(closed) + " connections with an unfinished request head");
    }
    co_return;
  }
  if (now - *short_since >= kShedAfter) ShedWaitingClients();
  error_code ignored;
  backoff.expires_after(kResourceBackoff);
  co_await backoff.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

asio::awaitable<std::size_t> Server::Impl::CloseOldest(std::vector<std::unique_ptr<IdleList>>& lists,
                                                        std::chrono::steady_clock::duration min_age) {
  std::size_t pick = lists.size();
  std::int64_t oldest = (std::chrono::steady_clock::now() - min_age).time_since_epoch().count() + 1;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    const std::int64_t since = lists[i]->OldestSince();
    if (since != 0 && since < oldest) {
      oldest = since;
      pick = i;
    }
  }
  if (pick == lists.size()) co_return 0;
  const std::size_t batch = std::clamp<std::size_t>(lists[pick]->Size() / 8, 1, kMaxIdleClosedAtOnce);
  std::size_t closed = 0;
  IdleList& list = *lists[pick];
  co_await RunOnContext(*ios[pick], [&] { closed = list.CloseOldest(batch, min_age); });
  co_return closed;
}

void Server::Impl::ShedWaitingClients() {
  if (!spare.Held()) {
    spare.Reopen();  // for the next time
    return;
  }
  spare.Release();
  const int listener = acceptor.native_handle();
  int shed = 0;
  for (; shed < kShedBatch; ++shed) {
    pollfd ready{listener, POLLIN, 0};
    if (::poll(&ready, 1, 0) != 1) break;
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) break;
    ::close(fd);
  }
  spare.Reopen();
  if (options.debug && shed > 0) {
    DebugPrint("out of descriptors, none idle: closed " + std::to_string(shed) + " new connections unserved");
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
  s.drain.End();  // before the contexts, and the connections left in them, go
  s.workers.join();

  if (!s.failure && !s.stopped.load() && s.drain.Draining()) return {};
  twerrors::Error err = s.failure ? *s.failure : twerrors::Error::Plain("http: Server closed");
  if (s.options.debug) DebugPrint("[ERROR] " + err.Text());
  return std::unexpected(err);
}

void Server::Stop() {
  impl_->stopped.store(true);
  impl_->StopAll();
}

void Server::Shutdown(std::chrono::nanoseconds deadline) {
  Impl& s = *impl_;
  asio::post(*s.ios.front(), [&s, deadline] { s.BeginShutdown(deadline); });
}

std::size_t Server::ConnectionsCut() const { return impl_->cut.load(); }

}  // namespace tidewren::web::internal
