// Route registration and request routing.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>

#include "web/internal/body_budget.h"
#include "web/internal/debug.h"
#include "web/internal/escape.h"
#include "web/internal/route_tree.h"
#include "web/internal/target.h"
#include "web/web.h"

namespace tidewren::web {

struct Router::Impl {
  std::deque<internal::Route> routes;  // stable addresses for the trees
  std::map<std::string, internal::RouteTree, std::less<>> trees;  // by method
  std::vector<std::pair<std::string, std::size_t>> body_limits;  // cleaned path prefix, bytes
  std::vector<std::string> reserved_bodies;                       // cleaned path prefixes
  struct apart {
    std::string prefix;  // cleaned
    std::size_t max_bytes;
    std::unique_ptr<internal::BodyBudget> budget;
  };
  std::vector<apart> apart_bodies;
};

namespace {

// Registration mistakes are programming errors found on the first start: stop loudly.
[[noreturn]] void RegistrationFault(const std::string& what) {
  std::fprintf(stderr, "web: %s\n", what.c_str());
  std::abort();
}

std::string PadRight(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// Whether the cleaned `path` is `prefix` or lies below it ("/a/b" is under "/a", "/ab" is not).
bool IsUnder(std::string_view path, std::string_view prefix) {
  // Turns "/" into an empty prefix, which covers every cleaned path, and makes "/a/" cover "/a"
  // itself.
  if (prefix.ends_with('/')) prefix.remove_suffix(1);
  return path.starts_with(prefix) && (path.size() == prefix.size() || path[prefix.size()] == '/');
}

// The same path with one trailing slash removed, or added when it has none.
std::string ToggleTrailingSlash(const std::string& path) {
  // "/" is left out here because removing its slash would leave an empty path; Serve does not ask
  // for its counterpart.
  if (path.size() > 1 && path.back() == '/') return path.substr(0, path.size() - 1);
  return path + "/";
}

// Runs `chain` until a step aborts; gives whether none did.
bool RunChain(const std::vector<std::shared_ptr<const HandlerFunc>>& chain, Context& c) {
  for (const auto& step : chain) {
    (*step)(c);
    if (c.IsAborted()) return false;
  }
  return true;
}

}  // namespace

Router::Router(bool debug) : impl_(std::make_shared<Impl>()), debug_(debug) {
  if (debug_) {
    internal::DebugPrint(
        "[WARNING] Running in \"debug\" mode: the HTTP layer writes diagnostics. "
        "Set server.debug to false in production.");
  }
}

RouterGroup& Router::Group(std::string prefix) {
  // The constructor is private to RouterGroup and its friends, so make_unique cannot reach it.
  // Each group has its own allocation, which keeps returned references valid when the vector
  // grows.
  groups_.push_back(std::unique_ptr<RouterGroup>(new RouterGroup(this, internal::JoinPaths("/", prefix))));
  return *groups_.back();
}

void Router::Fallback(HandlerFunc handler) {
  if (fallback_) RegistrationFault("a fallback handler is already set");
  fallback_ = std::move(handler);
}

void RouterGroup::Use(HandlerFunc filter) {
  // An empty filter is skipped, since calling it would throw. Sharing the function lets every
  // later route of the group hold it without a copy.
  if (filter) filters_.push_back(std::make_shared<const HandlerFunc>(std::move(filter)));
}

void RouterGroup::UseBeforeBody(HandlerFunc filter) {
  if (filter) header_filters_.push_back(std::make_shared<const HandlerFunc>(std::move(filter)));
}

void RouterGroup::ReserveBodyBudget(std::string_view path) {
  router_->impl_->reserved_bodies.push_back(CleanPath(prefix_ + "/" + std::string(path)));
}

void RouterGroup::BodiesApart(std::string_view path, std::size_t max_bytes, std::size_t budget_bytes) {
  const internal::BodyLimits limits{.total = budget_bytes, .per_address = budget_bytes, .reserve = 0};
  router_->impl_->apart_bodies.push_back(
      {CleanPath(prefix_ + "/" + std::string(path)), max_bytes, std::make_unique<internal::BodyBudget>(limits)});
}

void RouterGroup::LimitBodies(std::size_t bytes) {
  router_->impl_->body_limits.emplace_back(prefix_, bytes);
}

void RouterGroup::LimitBodies(std::string_view path, std::size_t bytes) {
  router_->impl_->body_limits.emplace_back(CleanPath(prefix_ + "/" + std::string(path)), bytes);
}

void RouterGroup::GET(std::string_view path, HandlerFunc handler, std::string name) {
  Handle("GET", path, std::move(handler), std::move(name));
}
void RouterGroup::POST(std::string_view path, HandlerFunc handler, std::string name) {
  Handle("POST", path, std::move(handler), std::move(name));
}
void RouterGroup::PATCH(std::string_view path, HandlerFunc handler, std::string name) {
  Handle("PATCH", path, std::move(handler), std::move(name));
}
void RouterGroup::DELETE(std::string_view path, HandlerFunc handler, std::string name) {
  Handle("DELETE", path, std::move(handler), std::move(name));
}

void RouterGroup::Handle(std::string_view method, std::string_view path, HandlerFunc handler, std::string name) {
  internal::Route route;
  route.method = std::string(method);
  route.path = internal::JoinPaths(prefix_, path);
  route.name = name.empty() ? "<unnamed>" : std::move(name);
  if (route.method.empty()) RegistrationFault("empty method for path " + route.path);
  if (!handler) RegistrationFault("no handler for " + route.method + " " + route.path);
  for (std::size_t pos = 0; (pos = route.path.find("/:", pos)) != std::string::npos; ++pos) {
    std::size_t start = pos + 2;
    std::size_t end = route.path.find('/', start);
    route.param_names.push_back(route.path.substr(start, end == std::string::npos ? end : end - start));
  }
  route.header_chain = header_filters_;
  route.chain = filters_;
  route.chain.push_back(std::make_shared<const HandlerFunc>(std::move(handler)));

  Router::Impl& impl = *router_->impl_;
  const internal::Route& stored = impl.routes.emplace_back(std::move(route));
  auto tree = impl.trees.find(stored.method);
  if (tree == impl.trees.end()) tree = impl.trees.emplace(stored.method, internal::RouteTree()).first;
  if (!tree->second.Add(&stored)) {
    RegistrationFault("handlers are already registered for " + stored.method + " " + stored.path);
  }
  if (router_->debug_) {
    internal::DebugPrint(PadRight(stored.method, 7) + PadRight(stored.path, 26) + " --> " + stored.name + " (" +
                         std::to_string(stored.chain.size()) + " handlers)");
  }
}

std::optional<std::size_t> Router::BodyLimit(std::string_view target) const {
  if (impl_->body_limits.empty()) return std::nullopt;
  std::optional<internal::Target> parsed = internal::ParseTarget(target);
  if (!parsed) return std::nullopt;  // answered 400 unread by Serve
  std::optional<std::size_t> limit;
  std::size_t longest = 0;
  for (const auto& [prefix, bytes] : impl_->body_limits) {
    if (!IsUnder(parsed->path, prefix)) continue;
    // Measured without the trailing slash, so that "/a" and "/a/" tie and the smaller limit wins.
    const std::size_t length = prefix.ends_with('/') ? prefix.size() - 1 : prefix.size();
    // With "/api" at 100 and "/api/import" at 500, "/api/import/x" gets 500, as 11 is longer than
    // 4. The !limit test lets in the prefix "/", whose length of 0 does not exceed the initial
    // `longest`.
    if (!limit || length > longest) {
      limit = bytes;
      longest = length;
    } else if (length == longest) {
      limit = std::min(*limit, bytes);
    }
  }
  return limit;
}

bool Router::BodyReserved(std::string_view target) const {
  if (impl_->reserved_bodies.empty()) return false;
  std::optional<internal::Target> parsed = internal::ParseTarget(target);
  if (!parsed) return false;
  return std::ranges::any_of(impl_->reserved_bodies,
                             [&](const std::string& prefix) { return IsUnder(parsed->path, prefix); });
}

std::optional<Router::ApartBodies> Router::BodiesApart(std::string_view target) const {
  if (impl_->apart_bodies.empty()) return std::nullopt;
  std::optional<internal::Target> parsed = internal::ParseTarget(target);
  if (!parsed) return std::nullopt;
  const Impl::apart* found = nullptr;
  for (const Impl::apart& a : impl_->apart_bodies) {
    if (IsUnder(parsed->path, a.prefix) && (!found || a.prefix.size() > found->prefix.size())) found = &a;
  }
  if (!found) return std::nullopt;
  return ApartBodies{found->max_bytes, found->budget.get()};
}

bool Router::parse(Context& c) const {
  Request& req = c.request_;
  if (req.target.empty()) {
    req.path = CleanPath(req.path);
    return true;
  }
  std::optional<internal::Target> target = internal::ParseTarget(req.target);
  if (!target) return false;
  req.path = std::move(target->path);
  req.raw_query = std::move(target->raw_query);
  return true;
}

const internal::Route* Router::match(Context& c) const {
  const Request& req = c.request_;
  auto tree = impl_->trees.find(req.method);
  if (tree == impl_->trees.end()) return nullptr;
  std::vector<std::string_view> values;
  const internal::Route* route = tree->second.Match(req.path, &values);
  if (route == nullptr) return nullptr;
  c.route_ = &route->path;
  for (std::size_t i = 0; i < values.size() && i < route->param_names.size(); ++i) {
    c.SetParam(route->param_names[i], std::string(values[i]));
  }
  return route;
}

bool Router::ServeHeader(Context& c) const {
  if (!parse(c)) return false;  // answered 400 by Serve
  const internal::Route* route = match(c);
  if (route == nullptr || route->header_chain.empty()) return false;
  RunChain(route->header_chain, c);
  return true;
}

void Router::Serve(Context& c) const {
  Request& req = c.request_;
  if (!parse(c)) {
    c.Data(400, "text/plain; charset=utf-8", "400 Bad Request");
    return;
  }

  auto tree = impl_->trees.find(req.method);
  if (tree != impl_->trees.end()) {
    if (const internal::Route* route = match(c)) {
      if (!c.HeaderStageDone() && !RunChain(route->header_chain, c)) return;
      RunChain(route->chain, c);
      return;
    }

    if (req.path != "/") {
      std::string other = ToggleTrailingSlash(req.path);
      if (tree->second.Match(other, nullptr)) {
        int status = req.method == "GET" ? 301 : 307;
        std::string location = other;
        if (std::string_view prefix = req.Header("X-Forwarded-Prefix"); !prefix.empty()) {
          location = CleanPath(CleanPath(prefix) + location);
        }
        std::string url = internal::PathEscape(location);
        if (!req.raw_query.empty()) url += "?" + req.raw_query;
        if (debug_) {
          internal::DebugPrint("redirecting request " + std::to_string(status) + ": " + req.path + " --> " + url);
        }
        c.AddHeader("Location", std::move(url));
        c.Data(status, "", "");
        return;
      }
    }
  }
  if (fallback_) {
    fallback_(c);
    return;
  }
  c.Data(404, "text/plain", "404 page not found");
}

}  // namespace tidewren::web
