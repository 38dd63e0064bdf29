/*
 * Runs the HTTP server on loopback sockets and checks what a client receives. A blocking client
 * sends raw request text, so malformed and half-finished input can be produced, and parses the
 * answers with Beast. The parameterized fixture starts a server on a port picked by the system,
 * runs Serve on a second thread, and stops and joins it after each test. Handlers and tests meet
 * through promises and atomic counters, which fix the order of events across threads. The later
 * tests build their own servers for the write limit, the graceful stop and its deadline, and the
 * forms of listening address.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <utility>
#include <stdexcept>
#include <string>
#include <thread>

#include "web/internal/asio.h"
#include "web/internal/server.h"
#include "web/web.h"

namespace tidewren::web {
namespace {

using internal::asio::ip::tcp;
namespace asio = internal::asio;
namespace beast = internal::beast;
namespace http = internal::http;

// A blocking client on one connection.
class Client {
 public:
  // Uses the throwing form of connect, so a refused connection fails the test here and not at some
  // later read.
  explicit Client(unsigned short port) : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }

  void Send(const std::string& raw) {
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(raw), ec);  // the server may close early on hostile input
  }

  // The next answer, or nullopt when the connection ends first.
  std::optional<http::response<http::string_body>> Read() {
    http::response_parser<http::string_body> parser;
    // 1 MiB, well above the largest streamed answer expected, 300 pieces of 1000 bytes.
    parser.body_limit(1 << 20);
    boost::system::error_code ec;
    // The buffer is a member because a read may take in bytes beyond the end of this message. The
    // next Read starts from those, where a local buffer would lose them.
    http::read(socket_, buffer_, parser, ec);
    if (ec) return std::nullopt;
    return parser.release();
  }

  // Sends and then waits for one answer. The text need not be a whole request: one test passes
  // just the body that completes an earlier header.
  std::optional<http::response<http::string_body>> Request(const std::string& raw) {
    Send(raw);
    return Read();
  }

  tcp::socket& Socket() { return socket_; }

  // True when the server has closed the connection (no further bytes arrive).
  bool Closed() {
    // Bytes left over from the last read mean the server sent more than the answer, so that is not
    // a clean end.
    if (buffer_.size() > 0) return false;
    char byte;
    boost::system::error_code ec;
    // Blocks until a byte, the end or an error arrives, so call this where the server is due to
    // close the connection.
    socket_.read_some(asio::buffer(&byte, 1), ec);
    // A reset counts as closed too: TCP may send one in place of an orderly end when a socket is
    // closed with input still unread.
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  }

 private:
  // Must stay ahead of the socket, which is built from it and has to be destroyed before it.
  asio::io_context io_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
};

// HTTP/1.1 with no Connection header, so the connection stays open by default.
std::string Get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: t\r\n\r\n"; }

// Every case runs twice: with each request on a worker, and with reads served in place on a
// single socket thread (handlers that block move to a worker first).
class ServerTest : public ::testing::TestWithParam<bool> {
 protected:
  // Routes are registered before the server is made and before the serving thread starts, so the
  // table does not change while requests are being served.
  ServerTest() {
    RouterGroup& g = router_.Group("/t");
    g.GET("/echo/:id", [](Context& c) {
      c.SetCookie({"a", "1", "/", 0, false, ""});
      c.SetCookie({"b", "2", "/", 0, false, ""});
      c.JSON(200, "{\"id\":\"" + std::string(c.Param("id")) + "\"}");
    });
    g.POST("/body", [](Context& c) { c.Data(200, "text/plain", std::to_string(c.Req().body.size())); });
    g.GET("/slow", [this](Context& c) {
      // With in-place reads the first run is on the socket thread. A true result means that run
      // must return at once, and the handler is run again on a worker, where the result is false.
      // The return has to come before the promises below: fulfilling one twice, or taking its
      // future twice, throws.
      if (c.MoveToWorker()) {
        c.Data(200, "text/plain", "answered in place");  // dropped: the worker's answer counts
        return;
      }
      slow_started_.set_value();
      // The wait ends when "/fast" is served. The limit turns a lost release into a wrong body
      // instead of a test that hangs. Since the future can be taken once, a test can request this
      // route once.
      bool released = release_.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
      c.Data(200, "text/plain", released ? "released" : "never released");
    });
    g.GET("/fast", [this](Context& c) {
      release_.set_value();
      c.Data(200, "text/plain", "fast");
    });
    g.GET("/throw", [](Context&) -> void { throw std::runtime_error("boom in handler"); });
    // Pieces "0," .. "<n-1>," of 1000 bytes each, then an empty last call; fails instead of
    // piece `fail` when one is given (?fail=3).
    auto stream = [this](Context& c) {
      const int n = std::stoi(std::string(c.Param("n")));
      // -1 stands for no failure, since the piece counter starts at 0 and never equals it.
      const int fail = c.Req().raw_query.starts_with("fail=") ? std::stoi(c.Req().raw_query.substr(5)) : -1;
      // The counter lives in the closure, hence `mutable`, and carries over from call to call. For
      // "/stream/10?fail=3" the calls with i = 0, 1 and 2 give pieces and the fourth returns the
      // fault. For n = 0 the first call already ends the answer.
      c.Stream(200, "text/plain", [this, n, fail, i = 0](std::string& out) mutable -> twerrors::Result<bool> {
        // Counted ahead of any result, so even a call that gives no piece would be noticed by the
        // HEAD test.
        ++stream_calls_;
        if (i == fail) return twerrors::Fault("stream broke");
        if (i == n) return false;
        // Each piece is one letter repeated 1000 times: piece 0 is "a", piece 25 is "z" and piece
        // 26 is "a" again. Pieces that were lost or swapped would change the body.
        out.assign(1000, static_cast<char>('a' + i % 26));
        ++i;
        return true;
      });
    };
    g.GET("/stream/:n", stream);
    // HEAD is given the same handler, so it gets as far as calling Stream and the test can see
    // that the producer stays unused.
    g.Handle("HEAD", "/stream/:n", stream);

    ServerOptions options;
    // The limits are small so that tests can exceed them cheaply: 5000 body bytes and an 8000-byte
    // header value are already too much.
    options.max_body_bytes = 1000;
    options.max_header_bytes = 4096;
    options.inline_reads = GetParam();
    // With one socket thread, a handler blocking in place would hold up the other connections,
    // which is what the slow-handler test looks for.
    options.io_threads = GetParam() ? 1 : 2;
    options.worker_threads = 4;
    server_ = std::make_unique<internal::Server>(router_, options);
    // Port 0 lets the system choose a free port, so the number is known from Port() only after
    // Listen.
    auto listening = server_->Listen("127.0.0.1:0");
    EXPECT_TRUE(listening.has_value()) << listening.error().Text();
    port_ = server_->Port();
    serving_ = std::thread([this] { (void)server_->Serve(); });
  }

  ~ServerTest() override {
    // Serve has to be told to end before the join, or the join would wait for good. Joining here
    // also keeps the serving thread from outliving the members it uses.
    server_->Stop();
    serving_.join();
  }

  Router router_;
  std::atomic<int> stream_calls_{0};
  std::promise<void> slow_started_;
  std::promise<void> release_;
  // Declared after the router and the promises, so it is destroyed before them. Handlers refer to
  // those members.
  std::unique_ptr<internal::Server> server_;
  unsigned short port_ = 0;
  std::thread serving_;
};

TEST_P(ServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  Client client(port_);
  for (const char* id : {"one", "two"}) {
    auto res = client.Request(Get(std::string("/t/echo/") + id));
    ASSERT_TRUE(res) << id;
    EXPECT_EQ(res->result_int(), 200);
    EXPECT_EQ(res->body(), std::string("{\"id\":\"") + id + "\"}");
    EXPECT_EQ((*res)[http::field::content_type], "application/json; charset=utf-8");
    EXPECT_EQ((*res)[http::field::content_length], std::to_string(res->body().size()));
    std::vector<std::string> cookies;
    // Both cookies share one field name, so a plain lookup would give a single value. The range
    // shows that each has its own header line, in the order they were set.
    for (auto [it, end] = res->equal_range(http::field::set_cookie); it != end; ++it) {
      cookies.emplace_back(it->value());
    }
    EXPECT_EQ(cookies, (std::vector<std::string>{"a=1; Path=/", "b=2; Path=/"}));
  }
  // An unknown path is an ordinary answer, so the connection must go on to serve the request after
  // it.
  auto missing = client.Request(Get("/nowhere"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->result_int(), 404);
  EXPECT_EQ(missing->body(), "404 page not found");
  auto again = client.Request(Get("/t/echo/three"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->result_int(), 200);
}

TEST_P(ServerTest, ClosesWhenTheClientAsksTo) {
  Client client(port_);
  auto res = client.Request("GET /t/echo/x HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 200);
  EXPECT_TRUE(client.Closed());

  // HTTP/1.0 closes by default, so no Connection header is needed here.
  Client old(port_);
  ASSERT_TRUE(old.Request("GET /t/echo/x HTTP/1.0\r\n\r\n"));
  EXPECT_TRUE(old.Closed());
}

TEST_P(ServerTest, ReadsChunkedBodiesAndAnswersExpectContinue) {
  Client client(port_);
  // Chunks of 3 and 2 bytes are joined, and the handler sees 5 body bytes without the chunk
  // framing.
  auto chunked = client.Request(
      "POST /t/body HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->body(), "5");

  // The header is sent alone. The server must give the interim 100 before any body arrives, and
  // Read returns it as an answer of its own because a 1xx answer has no body.
  client.Send("POST /t/body HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
  auto interim = client.Read();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->result_int(), 100);
  // These four bytes are the body that was announced, not a new request, so the answer read here
  // is the final one.
  auto res = client.Request("wxyz");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 200);
  EXPECT_EQ(res->body(), "4");
}

TEST_P(ServerTest, SlowHandlerDoesNotBlockAnotherConnection) {
  Client slow(port_);
  slow.Send(Get("/t/slow"));
  // Ensures the slow handler is already waiting. Otherwise the fast request might be served first
  // and prove nothing.
  slow_started_.get_future().wait();

  Client fast(port_);
  auto fast_res = fast.Request(Get("/t/fast"));
  ASSERT_TRUE(fast_res);
  EXPECT_EQ(fast_res->body(), "fast");

  auto slow_res = slow.Read();
  ASSERT_TRUE(slow_res);
  EXPECT_EQ(slow_res->body(), "released");
}

TEST_P(ServerTest, OversizedBodyIs413AndCloses) {
  // The first request announces 5000 bytes, so its length alone is too much. The second gives no
  // length: its chunk of 0x400 = 1024 bytes passes the limit of 1000 while being read.
  for (std::string request : {
           std::string("POST /t/body HTTP/1.1\r\nHost: t\r\nContent-Length: 5000\r\n\r\n") + std::string(5000, 'x'),
           std::string("POST /t/body HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n") +
               "400\r\n" + std::string(1024, 'x') + "\r\n0\r\n\r\n",
       }) {
    // A new connection for each case, since the refusal closes the old one.
    Client client(port_);
    auto res = client.Request(request);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), 413);
    EXPECT_EQ(res->body(), R"({"error":{"code":413,"text":"Request body too large"}})");
    EXPECT_EQ((*res)[http::field::content_type], "application/json; charset=utf-8");
    EXPECT_TRUE(client.Closed());
  }
  Client within(port_);
  // Exactly the limit is still accepted.
  auto ok = within.Request("POST /t/body HTTP/1.1\r\nHost: t\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'y'));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body(), "1000");
}

TEST_P(ServerTest, GiantHeaderIsRefusedAndCloses) {
  Client client(port_);
  auto res = client.Request("GET /t/echo/x HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(8000, 'a') + "\r\n\r\n");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 431);
  EXPECT_TRUE(client.Closed());
}

TEST_P(ServerTest, MalformedRequestsAre400AndClose) {
  // In turn: no proper request line, an unsupported version, a header line without a colon, and
  // two lengths that contradict each other.
  for (const char* raw : {"GARBAGE\r\n\r\n", "GET /t/echo/x HTTP/9\r\n\r\n", "GET /t/echo/x HTTP/1.1\r\nBad Header\r\n\r\n",
                          "POST /t/body HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab"}) {
    Client client(port_);
    auto res = client.Request(raw);
    ASSERT_TRUE(res) << raw;
    EXPECT_EQ(res->result_int(), 400) << raw;
    EXPECT_TRUE(client.Closed()) << raw;
  }
}

TEST_P(ServerTest, ThrowingHandlerDropsItsConnectionAndServingGoesOn) {
  ::testing::internal::CaptureStderr();
  Client client(port_);
  // The exception leaves no answer to send, so the read ends with the connection and gives
  // nothing.
  EXPECT_FALSE(client.Request(Get("/t/throw")));
  std::string log = ::testing::internal::GetCapturedStderr();
  // The client's address is logged, and its port follows the colon, so the text is matched up to
  // there.
  EXPECT_NE(log.find("127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find("boom in handler"), std::string::npos) << log;

  Client next(port_);
  auto res = next.Request(Get("/t/echo/after"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 200);
}

TEST_P(ServerTest, StreamedAnswerComesInChunksAndTheConnectionServesOn) {
  Client client(port_);
  // Zero pieces gives an empty body that is still chunked, and 300 gives 300,000 bytes. All share
  // one connection, so an answer that lacked its closing chunk would stall or spoil the next one.
  for (int n : {0, 1, 300}) {
    auto res = client.Request(Get("/t/stream/" + std::to_string(n)));
    ASSERT_TRUE(res) << n;
    EXPECT_EQ(res->result_int(), 200);
    EXPECT_TRUE(res->chunked());
    EXPECT_EQ((*res)[http::field::content_type], "text/plain");
    std::string want;
    for (int i = 0; i < n; ++i) want.append(1000, static_cast<char>('a' + i % 26));
    EXPECT_EQ(res->body(), want);
  }
  auto after = client.Request(Get("/t/echo/after"));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->result_int(), 200);
}

TEST_P(ServerTest, HeadOfAStreamedAnswerNeverRunsTheProducer) {
  Client client(port_);
  client.Send("HEAD /t/stream/5 HTTP/1.1\r\nHost: t\r\n\r\n");
  http::response_parser<http::empty_body> parser;
  // Tells the parser that no body follows, although the header of a HEAD answer may describe one.
  // Without it the parser would expect chunks.
  parser.skip(true);
  beast::flat_buffer buffer;
  boost::system::error_code ec;
  // The Client's own reader expects a body; read the header alone here.
  tcp::socket& socket = client.Socket();
  http::read_header(socket, buffer, parser, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(parser.get().result_int(), 200);
  EXPECT_EQ(stream_calls_.load(), 0);
}

TEST_P(ServerTest, ProducerFaultCutsTheAnswerShortAndCloses) {
  ::testing::internal::CaptureStderr();
  Client client(port_);
  // The status and three pieces had already gone out, so the failure can't become an error status.
  // The missing final chunk is what tells the client that the answer is incomplete, and its read
  // fails.
  EXPECT_FALSE(client.Request(Get("/t/stream/10?fail=3")));  // three chunks, then no end
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("answer stream failed"), std::string::npos) << log;
  EXPECT_NE(log.find("stream broke"), std::string::npos) << log;
  Client next(port_);
  auto res = next.Request(Get("/t/echo/after"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 200);
}

TEST_P(ServerTest, ListenErrorsAreReturnedWithTheirText) {
  Router router;
  ServerOptions options;
  struct Case {
    std::string address;
    std::string want;
  } cases[] = {
      {"8080", "listen tcp: address 8080: missing port in address"},
      {"[::1", "listen tcp: address [::1: missing ']' in address"},
      {"a:b:1", "listen tcp: address a:b:1: too many colons in address"},
      {":99999", "listen tcp: address :99999: invalid port"},
      {"127.0.0.1:" + std::to_string(port_),
       "listen tcp 127.0.0.1:" + std::to_string(port_) + ": bind: address already in use"},
  };
  for (const auto& c : cases) {
    auto st = ListenAndServe(c.address, router, options);
    ASSERT_FALSE(st.has_value()) << c.address;
    EXPECT_EQ(st.error().Text(), c.want);
  }
}

// Runs each test with false and with true, and the suffix of its name tells the mode.
INSTANTIATE_TEST_SUITE_P(Modes, ServerTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "InPlace" : "Workers"; });

// A client that stops reading a streamed answer loses the connection once a piece has waited
// for the write limit, and the producer is called no more.
TEST(ServerStream, WriteLimitEndsAStreamTheClientStopsReading) {
  Router router;
  // Atomic because the producer runs on a server thread while the test reads the count.
  std::atomic<int> calls{0};
  router.Group("/t").GET("/endless", [&calls](Context& c) {
    c.Stream(200, "text/plain", [&calls](std::string& out) -> twerrors::Result<bool> {
      ++calls;
      out.assign(64 << 10, 'x');
      return calls.load() < 200000;  // 12 GiB: far more than any socket buffers hold
    });
  });
  ServerOptions options;
  options.worker_threads = 2;
  options.io_threads = 1;
  options.timeouts.write = std::chrono::milliseconds(300);
  internal::Server server(router, options);
  ASSERT_TRUE(server.Listen("127.0.0.1:0").has_value());
  // The checks from here to the join are EXPECT, not ASSERT: leaving the test early would destroy
  // a joinable thread, which ends the program.
  std::thread serving([&server] { (void)server.Serve(); });

  Client client(server.Port());
  client.Send(Get("/t/endless"));
  // Not reading: the buffers fill, and the next piece waits ten times the limit.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  // Taken once the limit is long past. An equal count a second later shows that the producer has
  // stopped for good and is not merely slow.
  const int stalled = calls.load();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(calls.load(), stalled);  // the connection is gone, so is its producer
  // Shows that the stream was cut and did not reach its own end.
  EXPECT_LT(stalled, 200000);
  // What was sent before the limit ran out arrives, then the end of the connection.
  std::size_t received = 0;
  char buf[1 << 16];
  boost::system::error_code ec;
  // Looked at between reads, so it bounds a connection that keeps delivering data.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ec && std::chrono::steady_clock::now() < deadline) received += client.Socket().read_some(asio::buffer(buf), ec);
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
  EXPECT_LT(received, static_cast<std::size_t>(200000) * (64 << 10));
  server.Stop();
  serving.join();
}

// A server of the public type serving on a thread of its own, for the graceful stop.
class Serving {
 public:
  // The router must outlive this object, since its handlers are used while the server runs.
  Serving(const Router& router, const ServerOptions& options) {
    auto made = Server::Make(router, options);
    EXPECT_TRUE(made.has_value());
    server_ = std::move(*made);
    auto listening = server_->Listen("127.0.0.1:0");
    EXPECT_TRUE(listening.has_value()) << listening.error().Text();
    // The async policy forces a thread at once; a deferred one would not serve until someone
    // waited. The future also keeps the status that Serve returns.
    served_ = std::async(std::launch::async, [this] { return server_->Serve(); });
  }
  ~Serving() {
    // A zero limit ends what is left without waiting. If Served has already taken the status, the
    // future is no longer valid and there is nothing to wait for.
    server_->Shutdown(std::chrono::seconds(0));
    if (served_.valid()) served_.wait();
  }
  Server& operator*() { return *server_; }
  // What Serve gave, waiting for it at most `limit` (a liveness bound).
  std::optional<twerrors::Status> Served(std::chrono::seconds limit) {
    // On a timeout the future stays usable, but a status that has been handed out can't be fetched
    // again.
    if (served_.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return served_.get();
  }

 private:
  std::unique_ptr<Server> server_;
  std::future<twerrors::Status> served_;
};

// The stop closes the listener, the connections waiting for a request and those that have
// sent nothing, and answers the requests begun (a blocked handler, a deferred one) with
// "Connection: close" before their connections close; then Serve succeeds, none cut.
TEST(ServerShutdown, AnswersWhatHasBegunAndClosesTheRest) {
  Router router;
  std::promise<void> slow_started, release;
  std::shared_future<void> released = release.get_future().share();
  // Guards `deferred`, which a server thread fills and the test thread resumes.
  std::mutex mu;
  std::optional<Completion> deferred;
  std::promise<void> deferred_started;
  RouterGroup& g = router.Group("/t");
  g.GET("/fast", [](Context& c) { c.Data(200, "text/plain", "fast"); });
  g.GET("/slow", [&](Context& c) {
    slow_started.set_value();
    released.wait();
    c.Data(200, "text/plain", "slow");
  });
  g.GET("/deferred", [&](Context& c) {
    std::lock_guard lock(mu);
    // The handler returns without an answer. The Completion kept here lets the test supply one
    // later, from its own thread.
    deferred.emplace(c.Defer());
    deferred_started.set_value();
  });
  ServerOptions options;
  options.io_threads = 2;
  options.worker_threads = 2;
  Serving serving(router, options);
  const unsigned short port = (*serving).Port();

  Client idle(port);
  // After this answer the connection is open and between requests, unlike `fresh`, which has sent
  // nothing.
  ASSERT_TRUE(idle.Request(Get("/t/fast")).has_value());
  Client fresh(port);
  Client slow(port);
  slow.Send(Get("/t/slow"));
  Client waiting(port);
  waiting.Send(Get("/t/deferred"));
  // Both requests must have reached their handlers before the stop, since it treats requests begun
  // differently from idle connections.
  slow_started.get_future().wait();
  deferred_started.get_future().wait();

  (*serving).Shutdown(std::chrono::seconds(60));
  // Checked while the two begun requests are still held back, so these closings can't have waited
  // for them.
  EXPECT_TRUE(idle.Closed());
  EXPECT_TRUE(fresh.Closed());
  // A probe that connects means the port is still open. About 100 tries, 20 ms apart, give the
  // listener two seconds or so.
  for (int i = 0;; ++i) {  // the listener closes soon after the call
    boost::system::error_code ec;
    asio::io_context io;
    tcp::socket probe(io);
    probe.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) break;
    ASSERT_LT(i, 100) << "still accepting";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  release.set_value();
  {
    std::lock_guard lock(mu);
    deferred->Resume([](Context& c) { c.Data(200, "text/plain", "deferred"); });
  }
  for (auto [client, body] : {std::pair{&slow, "slow"}, std::pair{&waiting, "deferred"}}) {
    auto answer = client->Read();
    ASSERT_TRUE(answer.has_value()) << body;
    EXPECT_EQ(answer->body(), body);
    EXPECT_EQ((*answer)[http::field::connection], "close") << body;
    EXPECT_TRUE(client->Closed()) << body;
  }
  // The time limit turns a Serve that does not end into a failure with a message.
  auto served = serving.Served(std::chrono::seconds(20));
  ASSERT_TRUE(served.has_value()) << "Serve did not return";
  EXPECT_TRUE(served->has_value()) << served->error().Text();
  EXPECT_EQ((*serving).ConnectionsCut(), 0u);
}

// At the deadline the connections still busy are closed and counted: a body that stops
// halfway, an answer streamed to a client that does not read it.
TEST(ServerShutdown, DeadlineClosesWhatIsLeftAndCountsIt) {
  Router router;
  RouterGroup& g = router.Group("/t");
  g.POST("/body", [](Context& c) { c.Data(200, "text/plain", "read"); });
  g.GET("/endless", [](Context& c) {
    // The producer has no end of its own, so the stream lasts until the server gives it up.
    c.Stream(200, "text/plain", [](std::string& out) -> twerrors::Result<bool> {
      out.assign(64 << 10, 'x');
      return true;
    });
  });
  ServerOptions options;
  options.io_threads = 1;
  options.worker_threads = 2;
  Serving serving(router, options);

  Client half((*serving).Port());
  // Announces 100 bytes and sends 8, so the server is left waiting for the other 92.
  half.Send("POST /t/body HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n{\"half\":");
  Client stalled((*serving).Port());
  stalled.Send(Get("/t/endless"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // both are under way

  (*serving).Shutdown(std::chrono::milliseconds(300));
  auto served = serving.Served(std::chrono::seconds(20));
  ASSERT_TRUE(served.has_value()) << "Serve did not return";
  EXPECT_TRUE(served->has_value()) << served->error().Text();
  // One for the unfinished body and one for the unread stream.
  EXPECT_EQ((*serving).ConnectionsCut(), 2u);
  EXPECT_FALSE(half.Read().has_value());  // closed without an answer
}

TEST(ServerListen, AcceptsNamesAndIPv6Literals) {
  Router router;
  internal::Server by_name(router, ServerOptions{});
  auto st = by_name.Listen("localhost:0");
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  EXPECT_NE(by_name.Port(), 0);

  // The brackets keep the colons of the address apart from the one before the port. A machine
  // without IPv6 loopback skips the rest and does not fail.
  internal::Server v6(router, ServerOptions{});
  auto st6 = v6.Listen("[::1]:0");
  if (!st6) GTEST_SKIP() << "no IPv6 loopback here: " << st6.error().Text();
  EXPECT_NE(v6.Port(), 0);
}

}  // namespace
}  // namespace tidewren::web
