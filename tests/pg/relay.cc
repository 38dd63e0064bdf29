/*
 * Carries bytes between clients and a database server on one thread, so that tests can break
 * connections at a chosen moment. The constructor binds the port, Start launches run, and the
 * destructor stops and joins it. The open pairs are local to run, so other threads never touch
 * them: they leave requests in atomics or in the guarded marker, and the loop acts on them.
 */
#include "pg/relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

namespace tidewren::pgtest {

namespace {

// Writes all of `bytes` to `fd`; false when the peer is gone.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // One write may take only part of the bytes, so the rest is tried again.
    const ssize_t w = ::write(fd, bytes.data(), bytes.size());
    if (w <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
  return true;
}

}  // namespace

Relay::Relay(std::string host, int port) : host_(std::move(host)), port_(port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // The port stays 0, which lets the system choose a free one; getsockname then tells which.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    local_ = ntohs(a.sin_port);
  }
}

Relay::~Relay() {
  // The flag is set before the join, and the listener is closed only after the thread that polls
  // it has ended.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(listener_);
}

void Relay::Start() {
  if (::listen(listener_, 64) != 0) return;
  thread_ = std::thread([this] { run(); });
}

void Relay::Cut() {
  // Each call waits for its own number, so one round of closing can satisfy several callers.
  const int ticket = ++cuts_asked_;
  if (!thread_.joinable()) return;
  while (cuts_done_ < ticket) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Relay::CutBefore(std::string marker) {
  std::lock_guard lock(mu_);
  marker_ = std::move(marker);
}

void Relay::run() {
  struct Pair {
    int client;
    int server;
  };
  std::vector<Pair> pairs;
  const auto closePair = [](Pair& p) {
    ::close(p.client);
    ::close(p.server);
    p = {-1, -1};
  };
  while (!stop_) {
    // The count is read before closing, so a Cut that arrives meanwhile waits for the next round.
    if (const int asked = cuts_asked_; cuts_done_ < asked) {
      for (Pair& p : pairs) closePair(p);
      pairs.clear();
      cuts_done_ = asked;
    }
    std::vector<pollfd> fds{{listener_, POLLIN, 0}};
    for (const Pair& p : pairs) {
      fds.push_back({p.client, POLLIN, 0});
      fds.push_back({p.server, POLLIN, 0});
    }
    // The 10 ms limit lets the loop notice stop_ and new cuts when there is no traffic.
    if (::poll(fds.data(), fds.size(), 10) <= 0) continue;
    const std::size_t polled = pairs.size();  // one accepted below waits for the next round
    for (std::size_t i = 0; i < polled; ++i) {
      for (int side = 0; side < 2 && pairs[i].client >= 0; ++side) {
        // Entry 0 is the listener; pair 0 has entries 1 and 2, pair 1 has 3 and 4.
        const pollfd& pf = fds[1 + 2 * i + static_cast<std::size_t>(side)];
        if (!(pf.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const int from = side == 0 ? pairs[i].client : pairs[i].server;
        const int to = side == 0 ? pairs[i].server : pairs[i].client;
        char buf[16384];
        const ssize_t n = ::read(from, buf, sizeof buf);
        bool open = n > 0;
        if (open && side == 0) {
          std::lock_guard lock(mu_);
          if (!marker_.empty() && std::string_view(buf, static_cast<std::size_t>(n)).find(marker_) != std::string_view::npos) {
            // Cleared under the same lock as the search, so one marker breaks one connection.
            marker_.clear();
            open = false;
          }
        }
        if (open) open = writeAll(to, std::string_view(buf, static_cast<std::size_t>(n)));
        if (!open) closePair(pairs[i]);
      }
    }
    if (fds[0].revents & POLLIN) {
      const int in = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      const int out = (in >= 0 && !refuse_) ? connectTarget() : -1;
      if (in >= 0 && out >= 0) {
        pairs.push_back({in, out});
      } else {
        if (in >= 0) ::close(in);
        if (out >= 0) ::close(out);
      }
    }
    // Closed pairs are removed only now, because the loop above relies on pairs and fds lining up.
    std::erase_if(pairs, [](const Pair& p) { return p.client < 0; });
  }
  for (Pair& p : pairs) closePair(p);
}

// The caller owns the returned descriptor. host_ has to be a numeric IPv4 address, as inet_pton
// looks up no names.
int Relay::connectTarget() const {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port_));
  ::inet_pton(AF_INET, host_.c_str(), &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace tidewren::pgtest
