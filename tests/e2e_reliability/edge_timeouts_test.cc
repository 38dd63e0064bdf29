// Time limits of a connection: a header block or a body that comes too slowly is answered 408
// and closed; an idle keep-alive connection, or one whose answer is not read, is just closed,
// and the memory of the unread answers goes with it.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e_reliability/edge_support.h"

namespace tidewren::e2e {
namespace {

using namespace std::chrono_literals;
using edge::SecondsSince;
using edge::WaitFor;

// A sanitizer's allocator keeps freed memory in quarantine: there the server's resident size
// says nothing of what it still holds, and only the closing is checked. (This client itself is
// built without the sanitizers: the build says whether the server is.)
#if defined(TIDEWREN_SANITIZED_BUILD)
constexpr bool kMemoryMeasurable = false;
#else
constexpr bool kMemoryMeasurable = true;
#endif

constexpr const char* kTimeoutBody = R"({"error":{"code":408,"text":"Request timeout"}})";

Server ServerWithTimeouts(const std::string& timeouts) {
  return Server(ServerOptions{.extra_yaml = "  timeouts:\n" + timeouts});
}

class EdgeTimeouts : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()); }

  // Sends `pieces` one after the other, `pause` apart, on `fd`, a descriptor of its own for
  // the connection (so that another thread may read meanwhile), which it closes; stops early
  // when the server closes.
  static void Trickle(int fd, const std::vector<std::string>& pieces, std::chrono::milliseconds pause) {
    for (const std::string& piece : pieces) {
      if (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(piece.size())) break;
      std::this_thread::sleep_for(pause);
    }
    ::close(fd);
  }

  // The 408 answer, then the end of the connection.
  static void ExpectTimedOut(Connection& c) {
    Response r = Unwrap(c.ReadResponse());
    EXPECT_EQ(r.status, 408) << r.body;
    EXPECT_EQ(r.body, kTimeoutBody);
    EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.Header("Connection"), "close");
    auto rest = c.ReadUntilClose();
    ASSERT_TRUE(rest) << rest.error();
    EXPECT_EQ(*rest, "");
  }

  Server server_ = ServerWithTimeouts("    header: 1s\n    body: 1s\n    idle: 1500ms\n");
};

TEST_F(EdgeTimeouts, HeaderBlockMustArriveWholeWithinTheLimit) {
  // Nothing at all, part of a request line, and a header sent a line every 300 ms: the limit
  // is for the whole block, so steady progress does not extend it.
  for (const std::vector<std::string>& pieces : std::vector<std::vector<std::string>>{
           {},
           {"GET /api/us"},
           {"GET /api/user/ HTTP/1.1\r\n", "Host: x\r\n", "X-A: 1\r\n", "X-B: 2\r\n", "X-C: 3\r\n", "X-D: 4\r\n",
            "X-E: 5\r\n"},
       }) {
    SCOPED_TRACE(pieces.size());
    auto c = server_.Connect();
    ASSERT_TRUE(c) << c.error();
    const auto start = std::chrono::steady_clock::now();
    std::thread sender([&, fd = ::dup(c->Fd())] { Trickle(fd, pieces, 300ms); });
    ExpectTimedOut(*c);
    sender.join();
    EXPECT_GE(SecondsSince(start), 0.9);
    EXPECT_LT(SecondsSince(start), 10);
  }
  EXPECT_EQ(Unwrap(server_.Request("GET", "/api/user/")).status, 200);
}

TEST_F(EdgeTimeouts, BodyMayNotStallButMayTrickle) {
  const std::string body = R"({"username":"nobody","password":"secret1"})";
  const std::string head =
      "POST /api/user/login HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";

  // A body that stops coming: 408.
  auto stalled = server_.Connect();
  ASSERT_TRUE(stalled);
  ASSERT_TRUE(stalled->SendRaw(head + body.substr(0, 10)));
  ExpectTimedOut(*stalled);

  // A chunked body whose next chunk never comes: 408.
  auto chunked = server_.Connect();
  ASSERT_TRUE(chunked);
  ASSERT_TRUE(chunked->SendRaw("POST /api/user/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"use"));
  ExpectTimedOut(*chunked);

  // Every byte within the limit of the one before: served, however long it takes in all.
  auto slow = server_.Connect();
  ASSERT_TRUE(slow);
  std::vector<std::string> pieces = {head};
  for (std::size_t i = 0; i < body.size(); i += 8) pieces.push_back(body.substr(i, 8));
  const auto start = std::chrono::steady_clock::now();
  Trickle(::dup(slow->Fd()), pieces, 400ms);
  Response r = Unwrap(slow->ReadResponse());
  EXPECT_GT(SecondsSince(start), 2);
  EXPECT_EQ(r.status, 403) << r.body;  // the login's own refusal: no such user
}

TEST_F(EdgeTimeouts, IdleKeepAliveConnectionIsClosedWithoutAnswer) {
  auto c = server_.Connect();
  ASSERT_TRUE(c);
  ASSERT_EQ(Unwrap(c->Request("GET", "/api/user/")).status, 200);
  // Within the limit the connection serves again, and waiting starts anew after each answer.
  std::this_thread::sleep_for(900ms);
  ASSERT_EQ(Unwrap(c->Request("GET", "/api/user/")).status, 200);
  std::this_thread::sleep_for(900ms);
  ASSERT_EQ(Unwrap(c->Request("GET", "/api/user/")).status, 200);
  const auto start = std::chrono::steady_clock::now();
  auto rest = c->ReadUntilClose();
  ASSERT_TRUE(rest) << rest.error();
  EXPECT_EQ(*rest, "");
  EXPECT_GE(SecondsSince(start), 1.3);
  EXPECT_LT(SecondsSince(start), 10);
}

TEST(EdgeWriteTimeout, UnreadAnswersAreDroppedWithTheirMemory) {
  Server server = ServerWithTimeouts("    write: 2s\n");
  ASSERT_TRUE(server.Start());
  const std::string login = json{{"username", "reader"}, {"password", "secret12"}}.dump();
  ASSERT_EQ(Unwrap(server.Request("POST", "/api/user/register", login)).status, 200);
  CookieJar jar;
  jar.Update(Unwrap(server.Request("POST", "/api/user/login", login)));
  Response created =
      Unwrap(server.Request("POST", "/api/activity/", json{{"name", std::string(13 << 20, 'n')}}.dump(), jar.With()));
  ASSERT_EQ(created.status, 200) << created.body.substr(0, 200);
  const std::string id = Parse(created)["activity"]["id"];
  {
    Response one = Unwrap(server.Request("GET", "/api/activity/" + id, "", jar.With()));  // the whole answer
    ASSERT_EQ(one.status, 200);
    ASSERT_GT(one.body.size(), 13u << 20);
  }
  if (kMemoryMeasurable) {
    ASSERT_TRUE(WaitFor([&] { return edge::ResidentBytes(server.Pid()) < (200ll << 20); }, 10s));
  }
  const long long before = edge::ResidentBytes(server.Pid());
  const int descriptors = edge::OpenDescriptorCount(server.Pid());

  // Twenty clients ask for it and never read a byte of the answer.
  std::vector<Connection> readers;
  const std::string cookie = "Cookie: tidewren_sessid=" + jar.Session() + "\r\n";
  for (int i = 0; i < 20; ++i) {
    auto c = server.Connect();
    ASSERT_TRUE(c) << c.error();
    ASSERT_TRUE(c->SendRaw("GET /api/activity/" + id + " HTTP/1.1\r\nHost: x\r\n" + cookie + "\r\n"));
    readers.push_back(std::move(*c));
  }
  // Every answer has started to come (nothing of it is read, so its writing stalls).
  EXPECT_TRUE(WaitFor(
      [&] {
        for (const Connection& c : readers) {
          pollfd ready{c.Fd(), POLLIN, 0};
          if (::poll(&ready, 1, 0) != 1) return false;
        }
        return true;
      },
      60s));
  if (kMemoryMeasurable) {
    long long peak = 0;
    const bool held = WaitFor(
        [&] {
          peak = std::max(peak, edge::ResidentBytes(server.Pid()));
          return peak > before + (150ll << 20);
        },
        20s);
    EXPECT_TRUE(held) << "the answers never took memory: " << before << " then " << peak;

    // No progress for the write limit: the connections close and the answers go.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitFor([&] { return edge::ResidentBytes(server.Pid()) < before + (60ll << 20); }, 20s))
        << "resident " << edge::ResidentBytes(server.Pid()) << " bytes, " << before << " before";
    std::cout << "resident: " << (before >> 20) << " MiB before, " << (peak >> 20) << " MiB with 20 unread answers, "
              << (edge::ResidentBytes(server.Pid()) >> 20) << " MiB " << SecondsSince(start) << " s later\n";
  }
  // The server lets go of the connections (reading from them first would let the writes
  // progress), and each client finds its own closed after what was in flight.
  EXPECT_TRUE(WaitFor([&] { return edge::OpenDescriptorCount(server.Pid()) <= descriptors; }, 60s));
  for (Connection& c : readers) {
    auto got = c.ReadUntilClose();
    ASSERT_TRUE(got) << got.error();
    EXPECT_LT(got->size(), 13u << 20);
  }
  EXPECT_EQ(Unwrap(server.Request("GET", "/api/user/", "", jar.With())).status, 200);
}

}  // namespace
}  // namespace tidewren::e2e
