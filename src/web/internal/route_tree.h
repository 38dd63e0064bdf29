// The routes of one method, as a tree of path segments.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "web/web.h"

namespace tidewren::web::internal {

// One registered route. Made at start-up and never changed afterwards.
struct Route {
  std::string method;
  std::string path;                      // full pattern, e.g. "/api/activity/:id"
  std::string name;                      // for diagnostics
  std::vector<std::string> param_names;  // names of the ":" segments, in path order
  std::vector<std::shared_ptr<const HandlerFunc>> header_chain;  // the filters run on the header alone
  std::vector<std::shared_ptr<const HandlerFunc>> chain;         // filters, then the handler
};

// Patterns are split at '/': "/a/:id" is the segments "a" and ":id"; a trailing slash is
// one more, empty, segment. ":name" matches any one non-empty segment; a literal segment
// wins over a parameter where both would match.
class RouteTree {
 public:
  RouteTree();
  ~RouteTree();
  RouteTree(RouteTree&&) noexcept;
  RouteTree& operator=(RouteTree&&) noexcept;

  // Adds `route` under `route->path`; false (and nothing added) when the same pattern
  // (parameter names aside) is already there. `route` must outlive the tree.
  bool Add(const Route* route);

  // The route for a cleaned path, with the values of its parameters in path order; null
  // when none matches.
  const Route* Match(std::string_view path, std::vector<std::string_view>* values) const;

 private:
  struct Node;
  std::unique_ptr<Node> root_;
};

}  // namespace tidewren::web::internal
