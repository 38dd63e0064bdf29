// A TCP relay on a loopback port to a database server, for tests that cut, refuse or break
// the driver's connections.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace tidewren::pgtest {

// Bound to a free loopback port from construction on, but listening only from Start on: until
// then connecting to it is refused. One thread copies bytes both ways for every connection.
// Thread contract: every member may be called from any thread; Cut waits for the relay thread.
class Relay {
 public:
  Relay(std::string host, int port);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  int Port() const { return local_; }
  // Starts listening and relaying.
  void Start();
  // Closes every relayed connection (both sides) before returning, as a crashed server would.
  void Cut();
  // While on, a new connection is closed as soon as it is accepted (the server is away).
  void Refuse(bool on) { refuse_ = on; }
  // The next time a client sends bytes holding `marker`, its connection is closed instead of
  // passing them on: the server never sees them.
  void CutBefore(std::string marker);

 private:
  void run();
  int connectTarget() const;

  const std::string host_;
  const int port_;
  int listener_ = -1;
  int local_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> refuse_{false};
  std::atomic<int> cuts_asked_{0};
  std::atomic<int> cuts_done_{0};
  std::mutex mu_;
  std::string marker_;  // guarded by mu_; empty: none
  std::thread thread_;
};

}  // namespace tidewren::pgtest
