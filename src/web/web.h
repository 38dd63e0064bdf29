// The HTTP engine: requests, the per-request handler context, route groups and the server.
#pragma once

#include <any>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/values.h"
#include "metrics/registry.h"
#include "twerrors/twerrors.h"

namespace tidewren::web {

// A request as the handlers see it. Header names compare case-insensitively.
class Request {
 public:
  std::string method;
  std::string target;    // as received: path and query
  std::string path;      // percent-decoded and cleaned
  std::string raw_query;  // after '?', undecoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string remote_address;  // "ip:port" of the peer
  std::string client_address;  // the client's IP: the peer's, or the forwarded one from a trusted proxy

  // The first header of that name, or empty.
  std::string_view Header(std::string_view name) const;
  // The value of the first query parameter of that name, decoded as a query component (one
  // that does not decode is given as it stands); nullopt when the query has none.
  std::optional<std::string> Query(std::string_view name) const;
  // The first cookie of that name, percent-decoded as a query component (a value that does
  // not decode counts as empty); nullopt when the request has no such cookie.
  std::optional<std::string> Cookie(std::string_view name) const;
};

struct Cookie {
  std::string name;
  std::string value;  // percent-encoded as a query component when written
  std::string path;
  int max_age = 0;  // > 0: Max-Age=<n>; 0: no Max-Age; < 0: Max-Age=0
  bool http_only = false;
  std::string same_site;  // "" (none), "Lax", "Strict"

  // The Set-Cookie header value.
  std::string String() const;
};

namespace internal {
class BodyBudget;
class Pending;
class Server;
struct Route;
}

class Context;

// The rest of a request whose handler returned before its answer was ready (Context::Defer).
// Move-only. Thread contract: Resume may be called from any thread, once.
class Completion {
 public:
  using Finish = std::move_only_function<void(Context&)>;

  Completion(Completion&&) noexcept = default;
  Completion& operator=(Completion&&) = delete;
  Completion(const Completion&) = delete;
  // A completion dropped without Resume fails its request as a throwing handler does.
  ~Completion();

  // Has `finish` run with the request's context on a thread that may block (a worker of the
  // server); what it leaves in the context is the answer, and it may defer again. An exception
  // from `finish` fails the request as one from a handler does. Does nothing when moved from.
  void Resume(Finish finish);

 private:
  friend class Context;
  explicit Completion(std::shared_ptr<internal::Pending> pending) : pending_(std::move(pending)) {}
  std::shared_ptr<internal::Pending> pending_;
};

// Per-request state handed to filters and handlers.
class Context {
 public:
  // `in_place`: served on a socket thread, see MoveToWorker.
  explicit Context(Request request, bool in_place = false)
      : request_(std::move(request)), in_place_(in_place) {}

  const Request& Req() const { return request_; }
  // Hands the request's body over, leaving it empty: for a handler that is done with the text
  // before it is done with the request (what it read from it can then outlive it).
  std::string TakeRequestBody() { return std::move(request_.body); }
  // A path parameter (":id"), or empty.
  std::string_view Param(std::string_view name) const;
  void SetParam(std::string name, std::string value) { params_.emplace_back(std::move(name), std::move(value)); }

  // The value of type T that the filters and handlers keep for the rest of the request, one
  // per type (value-initialised on first use): how an upper layer hands what it learnt (who
  // the request acts for) down the chain, typed by a type of its own rather than a text key.
  // The header stage hands them on (AdoptHeaderStage).
  template <class T>
  T& State() {
    for (std::any& s : state_) {
      if (T* v = std::any_cast<T>(&s)) return *v;
    }
    return *std::any_cast<T>(&state_.emplace_back(std::in_place_type<T>));
  }
  // The value of type T, or null when none was kept.
  template <class T>
  const T* FindState() const {
    for (const std::any& s : state_) {
      if (const T* v = std::any_cast<T>(&s)) return v;
    }
    return nullptr;
  }

  // Sets the answer: status, "application/json; charset=utf-8", and the body.
  void JSON(int status, std::string body);
  // Sets the answer with a content type of its own.
  void Data(int status, std::string content_type, std::string body);
  // Adds one header (earlier ones of the same name stay).
  void AddHeader(std::string name, std::string value) { headers_.emplace_back(std::move(name), std::move(value)); }
  void SetCookie(const Cookie& c) { AddHeader("Set-Cookie", c.String()); }

  // Stops the chain: no later filter or handler runs.
  void Abort() { aborted_ = true; }
  bool IsAborted() const { return aborted_; }

  // For a request served on a socket thread: stops the chain, drops the answer so far and has
  // the server run the request again from the start on a worker thread, where it may block;
  // gives true, and the caller returns at once. On a worker thread: gives false and does nothing.
  // Only handlers that have changed nothing yet may call it.
  bool MoveToWorker() {
    if (!in_place_) return false;
    moved_ = aborted_ = true;
    return true;
  }
  bool MovedToWorker() const { return moved_; }

  // Lets the handler return before its answer is ready, so that its thread goes free: stops
  // the chain (as Abort does) and gives the completion through which the request ends later.
  // Only the last step of a chain may call it, once per run.
  [[nodiscard]] Completion Defer();
  // Whether the request waits for its completion.
  bool Deferred() const { return pending_ != nullptr; }
  // Hands the state of the completion the request waits for to whoever serves it; null when
  // the request is not deferred.
  std::shared_ptr<internal::Pending> TakeDeferred() { return std::move(pending_); }
  // Whether the request is being served on a socket thread.
  bool InPlace() const { return in_place_; }
  // Hands the request back (to the server, for running it again).
  Request ReleaseRequest() { return std::move(request_); }
  // For the server: takes on what the filters run on the request's header
  // (RouterGroup::UseBeforeBody) left in `header_stage` (the request context, the kept
  // values of State and the answer headers), so that Router::Serve runs only the rest of the chain.
  void AdoptHeaderStage(const Context& header_stage);
  // Whether the filters run on the header have been taken on so.
  bool HeaderStageDone() const { return header_stage_done_; }

  // Makes the answer a body written piece by piece (chunked transfer encoding): the server
  // calls `producer` on a worker thread, one call at a time, each call appending the next
  // piece to its argument (which comes empty), until it gives false after its last piece.
  // An error ends the answer unfinished and closes the connection. A HEAD request gets the
  // header alone and never calls it. Thread contract: the producer is used by one thread at a time.
  using BodyProducer = std::move_only_function<twerrors::Result<bool>(std::string& out)>;
  void Stream(int status, std::string content_type, BodyProducer producer) {
    Data(status, std::move(content_type), {});
    producer_ = std::make_shared<BodyProducer>(std::move(producer));
  }
  // The producer of a streamed answer, or null (handed over to the server writing it).
  std::shared_ptr<BodyProducer> TakeProducer() { return std::move(producer_); }
  bool Streams() const { return producer_ != nullptr; }

  int Status() const { return status_; }
  // The pattern of the route that served the request ("/api/period/:id"), or empty when no
  // route matched.
  std::string_view RoutePattern() const { return route_ ? std::string_view(*route_) : std::string_view(); }
  const std::string& ContentType() const { return content_type_; }
  const std::string& Body() const { return body_; }
  // Hands the answer's body over (to the server writing it), leaving it empty.
  std::string TakeBody() { return std::move(body_); }
  const std::vector<std::pair<std::string, std::string>>& Headers() const { return headers_; }

 private:
  friend class Router;  // fills in the decoded path before routing
  Request request_;
  std::vector<std::pair<std::string, std::string>> params_;
  std::vector<std::any> state_;  // State: at most one of each type
  std::vector<std::pair<std::string, std::string>> headers_;
  int status_ = 200;
  std::string content_type_;
  std::string body_;
  bool aborted_ = false;
  bool in_place_ = false;
  bool moved_ = false;
  bool header_stage_done_ = false;
  std::shared_ptr<internal::Pending> pending_;  // set by Defer until the server takes it
  std::shared_ptr<BodyProducer> producer_;      // set by Stream until the server takes it
  const std::string* route_ = nullptr;          // the matched route's pattern (set by the router)
};

// Ends a deferred request on this thread: waits until its completion is resumed and runs the
// continuation here (again while it defers anew); an exception from it passes through. Does
// nothing for a request that is not deferred. For code that serves contexts itself (tests).
void FinishDeferred(Context& c);

using HandlerFunc = std::function<void(Context&)>;

class Router;

// Routes under one path prefix, behind the group's filters (run in the order added).
class RouterGroup {
 public:
  void Use(HandlerFunc filter);
  // A filter run on the request's header alone (its body empty), before any byte of the
  // body is read or "100 Continue" is sent, for the routes added after it (as Use); these
  // run ahead of the Use filters. A filter that aborts has its answer sent at once and the
  // connection closed, the body unread; otherwise what it leaves in the context (the request
  // context, answer headers) goes on with the request. Such a filter reads only the header,
  // may move to a worker (Context::MoveToWorker) and must not defer. A request without a
  // body runs these filters with the rest, as Use filters.
  void UseBeforeBody(HandlerFunc filter);
  void GET(std::string_view path, HandlerFunc handler, std::string name = "");
  void POST(std::string_view path, HandlerFunc handler, std::string name = "");
  void PATCH(std::string_view path, HandlerFunc handler, std::string name = "");
  void DELETE(std::string_view path, HandlerFunc handler, std::string name = "");
  void Handle(std::string_view method, std::string_view path, HandlerFunc handler, std::string name = "");
  const std::string& BasePath() const { return prefix_; }
  // Request bodies above `bytes` on any path under the group's prefix are refused with 413
  // before they are read (the server's own limit applies as well). Set at start-up.
  void LimitBodies(std::size_t bytes);
  // The same for the paths under `path` below the group's prefix ("/import"). Where several
  // limits cover a path, the one set for the longest prefix holds (the smallest of equals).
  void LimitBodies(std::string_view path, std::size_t bytes);
  // The bodies of requests to the paths under `path` below the group's prefix ("/login") may
  // take the reserve that the server keeps inside its body budget
  // (ServerOptions::body_budget_reserve), which other bodies never reach. Set at start-up.
  void ReserveBodyBudget(std::string_view path);
  // The bodies of requests to the paths under `path` below the group's prefix ("/import") may
  // be up to `max_bytes`, in place of the server's limit and of any LimitBodies over them, and
  // are held in a budget of their own of `budget_bytes` (all such bodies together, from any
  // client address) instead of the server's body budget, which they never reach. Where such
  // paths nest, the longest holds. Set at start-up.
  void BodiesApart(std::string_view path, std::size_t max_bytes, std::size_t budget_bytes);

 private:
  friend class Router;
  RouterGroup(Router* router, std::string prefix) : router_(router), prefix_(std::move(prefix)) {}
  Router* router_;
  std::string prefix_;
  std::vector<std::shared_ptr<const HandlerFunc>> filters_;
  std::vector<std::shared_ptr<const HandlerFunc>> header_filters_;  // UseBeforeBody
};

// The route table. Matching: the path is percent-decoded and cleaned; a miss that matches with
// one trailing slash added or removed is redirected (301 GET, 307 others, query kept,
// X-Forwarded-Prefix honoured); any other miss is 404 "404 page not found" as text/plain.
class Router {
 public:
  explicit Router(bool debug = false);
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // A new group bound to `prefix` (made once at start-up; the reference stays valid).
  RouterGroup& Group(std::string prefix);

  // Runs `handler` for every request that no route takes and no trailing-slash redirect
  // serves, in place of the plain 404; it sets the answer itself (the path is cleaned, and
  // the request may be a HEAD). Set at start-up, at most once.
  void Fallback(HandlerFunc handler);

  // Routes the request and runs its filters and handler; fills the context's answer.
  // Exceptions from handlers pass through to the caller (the server).
  void Serve(Context& c) const;

  // Routes a request whose body has not been read and runs the filters of its route that
  // read the header alone (RouterGroup::UseBeforeBody); gives false, running nothing, when
  // no route takes it or its route has none. The context then holds what they left (an
  // answer when one aborted). Exceptions pass through to the caller.
  bool ServeHeader(Context& c) const;

  // The body limit that a group set for the path of a request target (as received), or
  // nullopt when none did; that of the longest prefix where limits nest. Cheap: a few prefix
  // comparisons.
  std::optional<std::size_t> BodyLimit(std::string_view target) const;
  // Whether a group let the bodies of a request target (as received) take the reserve of the
  // body budget (RouterGroup::ReserveBodyBudget).
  bool BodyReserved(std::string_view target) const;
  // The limit and the budget of their own that a group gave the bodies of a request target
  // (as received; RouterGroup::BodiesApart), or nullopt when none did.
  struct ApartBodies {
    std::size_t max_bytes;
    internal::BodyBudget* budget;  // thread-safe; lives as long as the router
  };
  std::optional<ApartBodies> BodiesApart(std::string_view target) const;

 private:
  friend class RouterGroup;
  struct Impl;
  // Fills in the request's decoded path and query from its target; false when it has none.
  bool parse(Context& c) const;
  // The route of the request's method and path, with its parameters set in the context.
  const internal::Route* match(Context& c) const;
  std::shared_ptr<Impl> impl_;
  std::vector<std::unique_ptr<RouterGroup>> groups_;
  HandlerFunc fallback_;
  bool debug_;
};

// Cleans a URL path: a leading '/', repeated slashes folded, "." and ".." resolved,
// a trailing slash kept.
std::string CleanPath(std::string_view path);

// How long a connection may take over each step; a limit that runs out closes it.
struct ServerTimeouts {
  std::chrono::nanoseconds header = std::chrono::seconds(60);  // the whole header block (then 408)
  std::chrono::nanoseconds body = std::chrono::seconds(60);    // between two reads of body bytes (then 408)
  std::chrono::nanoseconds write = std::chrono::seconds(60);   // between two writes of an answer
  std::chrono::nanoseconds idle = std::chrono::seconds(75);    // awaiting the next request on a connection
  // A body whose average rate since its reading began falls below `body_min_rate` bytes a
  // second, once `body_min_rate_after` has passed, is answered 408 as a stalled one; 0: no
  // minimum.
  std::size_t body_min_rate = 1024;
  std::chrono::nanoseconds body_min_rate_after = std::chrono::seconds(10);
};

struct ServerOptions {
  std::size_t max_body_bytes = 16u << 20;    // larger bodies get 413
  std::size_t max_header_bytes = 64u << 10;  // larger header blocks get 431
  std::size_t io_threads = 0;                // socket threads; 0: one per core
  std::size_t worker_threads = 0;            // 0: a default from the core count
  // GET and HEAD requests are served on the socket thread that read them, without the hand-off
  // to a worker; a handler that is about to block or to do much work moves the request to a
  // worker itself (Context::MoveToWorker). Only for handlers whose reads never wait.
  bool inline_reads = false;
  bool debug = false;                        // verbose HTTP-layer diagnostics on standard error
  // JSON answers of 1 KiB or more, and streamed JSON answers, are sent compressed (brotli, else
  // gzip) when the request's Accept-Encoding allows, with Vary: Accept-Encoding whether or not;
  // the encoding runs on worker threads. Off: every answer as the handler left it.
  bool compress = false;
  ServerTimeouts timeouts;
  // Request bodies being read or served, all connections together; a body that would pass
  // this gets 503 unread.
  std::size_t body_budget_bytes = 256u << 20;
  // Of that budget, what the bodies of one client address (an IPv6 one by its /64) may hold
  // together; 0: an eighth of the budget.
  std::size_t body_budget_per_address = 0;
  // Of that budget, what is kept for the bodies of the routes that may take it
  // (RouterGroup::ReserveBodyBudget) and other bodies never reach; 0: an eighth of the budget.
  std::size_t body_budget_reserve = 0;
  // Peers whose X-Forwarded-For (the client address) and X-Forwarded-Host (the host a
  // browser's Origin is compared with) are believed.
  std::vector<config::Network> trusted_proxies;
  // Where the server counts the requests it answers (by route pattern, method and status),
  // their latency and those in flight; null: nothing is counted. Must outlive the server.
  metrics::Registry* metrics = nullptr;
};

// Listens on `listen` ("host:port" or ":port"; empty means ":80") and serves until
// listening or serving fails; gives that error.
twerrors::Status ListenAndServe(const std::string& listen, const Router& router, const ServerOptions& options);

// One listener and the connections it serves, which can be stopped gracefully. Several may run
// side by side, each with a thread of its own in Serve. Thread contract: Listen, then Serve
// (once), on one thread; Port, Shutdown and ConnectionsCut from any thread.
class Server {
 public:
  // Makes the server's threads and worker pool; serves nothing until Listen and Serve. The
  // router and options must outlive it.
  static twerrors::Result<std::unique_ptr<Server>> Make(const Router& router, const ServerOptions& options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens on `listen` ("host:port" or ":port"; empty means ":80").
  twerrors::Status Listen(const std::string& listen);
  // The port listened on (the one chosen for port 0); 0 before Listen.
  unsigned short Port() const;
  // Serves until listening fails (that error) or a Shutdown has ended (success).
  twerrors::Status Serve();
  // Stops serving gracefully, and returns at once: accepts no more connections, closes those
  // waiting for a request, answers the requests begun (with "Connection: close") and closes
  // each connection after its answer; once `deadline` has passed, closes every connection
  // left. Serve then returns, after the handlers still running have ended. Only the first
  // call counts; also before Serve.
  void Shutdown(std::chrono::nanoseconds deadline);
  // How many connections the deadline closed with a request unfinished (final once Serve has
  // returned).
  std::size_t ConnectionsCut() const;

 private:
  Server(std::unique_ptr<internal::Server> impl, bool debug);
  std::unique_ptr<internal::Server> impl_;
  bool debug_;
};

}  // namespace tidewren::web
