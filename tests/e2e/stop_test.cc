// Graceful stop: SIGTERM under a parallel write load ends the process with status 0 within its
// deadline; every write answered 200 is in the store when a second server opens it, and each
// request got either its whole answer or a closed connection without one. A client stuck in
// the middle of a body holds the stop up only until the deadline.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e_api/client.h"

namespace tidewren::e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWriters = 6;

// How one request on a kept-alive connection ended.
enum class Outcome { kAnswered, kUnanswered, kTorn };

// A kept-alive connection read byte by byte as it comes, so that an answer cut short shows.
class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Open() const { return fd_ >= 0; }

  // Sends `request` and reads its answer (with a Content-Length) into `status` and `close`.
  Outcome Exchange(const std::string& request, int& status, bool& close) {
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      return Outcome::kUnanswered;
    }
    std::string got;
    char buf[4096];
    for (;;) {
      const std::size_t end = got.find("\r\n\r\n");
      if (end != std::string::npos) {
        const std::string head = got.substr(0, end);
        const std::size_t at = head.find("Content-Length: ");
        if (at == std::string::npos) return Outcome::kTorn;
        const std::size_t length = std::strtoul(head.c_str() + at + 16, nullptr, 10);
        if (got.size() >= end + 4 + length) {
          status = std::atoi(head.c_str() + 9);
          close = head.find("Connection: close") != std::string::npos;
          return Outcome::kAnswered;
        }
      }
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return got.empty() ? Outcome::kUnanswered : Outcome::kTorn;
      got.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
};

bool ExitedWith(int wait_status, int code) { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == code; }

class GracefulStop : public ::testing::Test {
 protected:
  // Starts the server with `deadline` as its shutdown_timeout (and `extra_yaml` under
  // "server:"), and a user with one period.
  void start(const std::string& deadline, const std::string& extra_yaml = "") {
    ServerOptions options;
    options.driver = "bolt";
    options.extra_yaml = "  shutdown_timeout: " + deadline + "\n" + extra_yaml;
    server_.emplace(options);
    ASSERT_TRUE(server_->Start()) << "server did not start";
    Client owner(*server_, "stop");
    json activity = owner.Ok("POST", "/api/activity/",
                             {{"name", "Run"},
                              {"dailyBonus", 0},
                              {"subActivities", json::array({{{"name", "km"}, {"unitName", "km"}, {"value", 1}}})}})
                        ["activity"];
    sub_ = activity["subActivities"][0]["id"];
    json period = owner.Ok("POST", "/api/period/",
                           {{"name", "p"}, {"goals", json::array({{{"activityId", activity["id"]}, {"pointCount", 1}}})}})
                      ["period"];
    period_ = period["id"];
    goal_ = period["goals"][0]["id"];
    owner_.emplace(std::move(owner));
  }

  // SIGTERM, then the wait for the process; gives its wait status and how long it took.
  std::pair<int, Clock::duration> terminate() {
    const auto sent = Clock::now();
    ::kill(server_->Pid(), SIGTERM);
    const int status = server_->Stop();  // waits (a second SIGTERM changes nothing)
    return {status, Clock::now() - sent};
  }

  std::string patch(const std::string& description) const {
    const std::string body = json::array({{{"addLog",
                                            {{"goalId", goal_},
                                             {"subActivityId", sub_},
                                             {"date", "2020-01-01T12:00:00Z"},
                                             {"description", description},
                                             {"amount", 1}}}}})
                                 .dump();
    return "PATCH /api/period/" + period_ + " HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n" +
           "Cookie: " + std::string(CookieJar::kSessionCookie) + "=" + session_ + "\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  std::optional<Server> server_;
  std::optional<Client> owner_;
  std::string session_;
  std::string sub_, period_, goal_;
};

TEST_F(GracefulStop, UnderWriteLoadEveryAnsweredWriteIsStored) {
  start("5s");
  {
    // A session of the owner's, for the raw requests.
    const std::string body = json{{"username", owner_->ID()}, {"password", "secret12"}}.dump();
    Response login = Unwrap(server_->Request("POST", "/api/user/login", body));
    ASSERT_EQ(login.status, 200) << login.body;
    CookieJar jar;
    jar.Update(login);
    session_ = jar.Session();
  }

  std::mutex mu;
  std::set<std::string> answered;
  std::atomic<int> torn{0}, other{0}, acknowledged{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      int i = 0;
      // Connection after connection, until none is accepted.
      for (;;) {
        RawConnection conn(server_->Port());
        if (!conn.Open()) return;
        for (bool open = true; open; ++i) {
          const std::string description = "w" + std::to_string(w) + "-" + std::to_string(i);
          int status = 0;
          bool close = false;
          switch (conn.Exchange(patch(description), status, close)) {
            case Outcome::kTorn:
              torn.fetch_add(1);
              [[fallthrough]];
            case Outcome::kUnanswered:
              open = false;
              break;
            case Outcome::kAnswered:
              if (status != 200) {
                other.fetch_add(1);
              } else {
                std::lock_guard lock(mu);
                answered.insert(description);
                acknowledged.fetch_add(1);
              }
              open = !close;
          }
        }
      }
    });
  }
  const auto loaded = Clock::now() + std::chrono::seconds(20);
  while (acknowledged.load() < 200 && Clock::now() < loaded) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GE(acknowledged.load(), 200) << "the writes did not get going";

  const auto [status, took] = terminate();
  for (auto& t : writers) t.join();
  EXPECT_TRUE(ExitedWith(status, 0)) << "wait status " << status << "\n" << server_->LastRunStderr();
  EXPECT_LT(took, std::chrono::seconds(5 + 3));
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(other.load(), 0);
  EXPECT_NE(server_->LastRunStderr().find("Server stopped\n"), std::string::npos) << server_->LastRunStderr();

  ASSERT_TRUE(server_->Start()) << "second server did not start on the store";
  json period = owner_->Ok("GET", "/api/period/" + period_)["period"];
  std::set<std::string> stored;
  for (const json& log : period["logs"]) stored.insert(log["description"].get<std::string>());
  std::size_t missing = 0;
  for (const std::string& d : answered) missing += stored.count(d) == 0;
  EXPECT_EQ(missing, 0u) << "of " << answered.size() << " answered writes";
}

TEST_F(GracefulStop, StuckClientHoldsTheStopOnlyUntilTheDeadline) {
  // With the metrics listener too: the stop ends both.
  start("1s", std::string(kMetricsListenYaml));
  auto stuck = server_->Connect();
  ASSERT_TRUE(stuck);
  ASSERT_TRUE(stuck->SendRaw("POST /api/user/login HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n{\"user"));
  auto idle = server_->Connect();
  ASSERT_TRUE(idle);
  ASSERT_EQ(Unwrap(idle->Request("GET", "/api/user/")).status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the body has begun

  const auto [status, took] = terminate();
  EXPECT_TRUE(ExitedWith(status, 0)) << "wait status " << status << "\n" << server_->LastRunStderr();
  EXPECT_LT(took, std::chrono::seconds(1 + 3));
  EXPECT_NE(server_->LastRunStderr().find("Server stopped, 1 connection cut at the shutdown deadline"),
            std::string::npos)
      << server_->LastRunStderr();
  auto rest = stuck->ReadUntilClose();
  ASSERT_TRUE(rest) << rest.error();
  EXPECT_EQ(*rest, "");  // closed without an answer
}

}  // namespace
}  // namespace tidewren::e2e
