// Requests whose handler returns before the answer is ready (Context::Defer): served by the
// real server with one worker, and without a server through FinishDeferred.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "web/internal/asio.h"
#include "web/internal/server.h"
#include "web/web.h"

namespace tidewren::web {
namespace {

namespace asio = internal::asio;
namespace beast = internal::beast;
namespace http = internal::http;
using internal::asio::ip::tcp;

// A blocking client on one connection.
class Client {
 public:
  explicit Client(unsigned short port) : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }
  void Send(const std::string& path) {
    const std::string raw = "GET " + path + " HTTP/1.1\r\nHost: t\r\n\r\n";
    asio::write(socket_, asio::buffer(raw));
  }
  // The next answer, or nullopt when the connection ends first.
  std::optional<http::response<http::string_body>> Read() {
    http::response<http::string_body> res;
    boost::system::error_code ec;
    http::read(socket_, buffer_, res, ec);
    if (ec) return std::nullopt;
    return res;
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
};

// Completions the handlers left behind, for the test to finish.
class Parked {
 public:
  void Put(Completion c) {
    std::lock_guard lock(mu_);
    parked_.emplace(std::move(c));
    arrived_.notify_all();
  }
  // The completion parked next (waits for it).
  Completion Take() {
    std::unique_lock lock(mu_);
    arrived_.wait(lock, [&] { return parked_.has_value(); });
    Completion c = std::move(*parked_);
    parked_.reset();
    return c;
  }

 private:
  std::mutex mu_;
  std::condition_variable arrived_;
  std::optional<Completion> parked_;
};

class DeferredServerTest : public ::testing::Test {
 protected:
  DeferredServerTest() {
    RouterGroup& g = router_.Group("/t");
    g.GET("/later", [this](Context& c) { parked_.Put(c.Defer()); });
    g.GET("/now", [](Context& c) {
      // Resumed before the server waits for it.
      Completion done = c.Defer();
      std::thread([&done] { done.Resume([](Context& c) { c.Data(200, "text/plain", "resumed early"); }); }).join();
    });
    g.GET("/echo", [](Context& c) { c.Data(200, "text/plain", "echo"); });

    ServerOptions options;
    options.io_threads = 1;
    options.worker_threads = 1;  // a request that held its worker would stall every other one
    server_ = std::make_unique<internal::Server>(router_, options);
    EXPECT_TRUE(server_->Listen("127.0.0.1:0").has_value());
    serving_ = std::thread([this] { (void)server_->Serve(); });
  }
  ~DeferredServerTest() override { StopServer(); }

  void StopServer() {
    if (!server_) return;
    server_->Stop();
    serving_.join();
    server_.reset();
  }
  unsigned short Port() const { return server_->Port(); }

  Router router_;
  Parked parked_;
  std::unique_ptr<internal::Server> server_;
  std::thread serving_;
};

TEST_F(DeferredServerTest, AWaitingRequestHoldsNoWorkerAndItsContinuationRunsOnOne) {
  Client waiting(Port());
  waiting.Send("/t/later");
  Completion done = parked_.Take();

  // The only worker is free while the request waits.
  Client other(Port());
  other.Send("/t/echo");
  auto echo = other.Read();
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->body(), "echo");

  // The continuation may defer again; each step runs off the resuming thread.
  const std::thread::id test_thread = std::this_thread::get_id();
  done.Resume([this, test_thread](Context& c) {
    EXPECT_NE(std::this_thread::get_id(), test_thread);
    c.AddHeader("X-Step", "1");
    parked_.Put(c.Defer());
  });
  parked_.Take().Resume([test_thread](Context& c) {
    EXPECT_NE(std::this_thread::get_id(), test_thread);
    c.Data(201, "text/plain", "finished");
  });
  auto res = waiting.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 201);
  EXPECT_EQ(res->body(), "finished");
  EXPECT_EQ((*res)["X-Step"], "1");

  // The connection goes on serving.
  waiting.Send("/t/now");
  auto early = waiting.Read();
  ASSERT_TRUE(early);
  EXPECT_EQ(early->body(), "resumed early");
}

// A continuation that throws, and a completion dropped unresumed, fail their request as a
// throwing handler does: logged, connection dropped, serving goes on.
TEST_F(DeferredServerTest, FailedContinuationsDropTheirConnection) {
  for (bool dropped : {false, true}) {
    SCOPED_TRACE(dropped ? "dropped" : "throwing");
    ::testing::internal::CaptureStderr();
    Client client(Port());
    client.Send("/t/later");
    Completion done = parked_.Take();
    if (dropped) {
      { Completion gone = std::move(done); }
    } else {
      done.Resume([](Context&) -> void { throw std::runtime_error("boom in continuation"); });
    }
    EXPECT_FALSE(client.Read());
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(dropped ? "dropped unfinished" : "boom in continuation"), std::string::npos) << log;
  }
  Client next(Port());
  next.Send("/t/echo");
  auto res = next.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body(), "echo");
}

TEST_F(DeferredServerTest, StoppingWithARequestWaitingRunsNothingLater) {
  Client client(Port());
  client.Send("/t/later");
  Completion done = parked_.Take();
  StopServer();
  bool ran = false;
  done.Resume([&ran](Context&) { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_FALSE(client.Read());
}

TEST(FinishDeferred, RunsTheContinuationOnTheCallingThreadOnceResumed) {
  Context c(Request{});
  std::optional<Completion> done(c.Defer());
  EXPECT_TRUE(c.IsAborted());
  EXPECT_TRUE(c.Deferred());
  const std::thread::id caller = std::this_thread::get_id();
  std::thread resumer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    done->Resume([caller](Context& c) {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      c.Data(200, "text/plain", "later");
    });
  });
  FinishDeferred(c);
  resumer.join();
  EXPECT_EQ(c.Body(), "later");
  EXPECT_FALSE(c.Deferred());

  Context plain(Request{});
  FinishDeferred(plain);  // not deferred: nothing to do
  EXPECT_EQ(plain.Status(), 200);

  Context failing(Request{});
  { Completion dropped = failing.Defer(); }
  EXPECT_THROW(FinishDeferred(failing), std::logic_error);
}

}  // namespace
}  // namespace tidewren::web
