#include "web/internal/route_tree.h"

namespace tidewren::web::internal {
namespace {

// The segments of a path that begins with '/'.
std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::size_t pos = 0;
  while (true) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) {
      out.push_back(path.substr(pos));
      return out;
    }
    out.push_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
}

bool IsParam(std::string_view segment) { return !segment.empty() && segment.front() == ':'; }

}  // namespace

struct RouteTree::Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
  std::unique_ptr<Node> param;
  const Route* route = nullptr;

  const Route* Find(const std::vector<std::string_view>& segments, std::size_t i,
                    std::vector<std::string_view>* values) const {
    if (i == segments.size()) return route;
    if (auto it = literals.find(segments[i]); it != literals.end()) {
      if (const Route* r = it->second->Find(segments, i + 1, values)) return r;
    }
    if (param && !segments[i].empty()) {
      if (values) values->push_back(segments[i]);
      if (const Route* r = param->Find(segments, i + 1, values)) return r;
      if (values) values->pop_back();
    }
    return nullptr;
  }
};

RouteTree::RouteTree() : root_(std::make_unique<Node>()) {}
RouteTree::~RouteTree() = default;
RouteTree::RouteTree(RouteTree&&) noexcept = default;
RouteTree& RouteTree::operator=(RouteTree&&) noexcept = default;

bool RouteTree::Add(const Route* route) {
  Node* node = root_.get();
  for (std::string_view seg : Segments(route->path)) {
    std::unique_ptr<Node>* next;
    if (IsParam(seg)) {
      next = &node->param;
    } else {
      auto it = node->literals.find(seg);
      if (it == node->literals.end()) it = node->literals.emplace(std::string(seg), nullptr).first;
      next = &it->second;
    }
    if (!*next) *next = std::make_unique<Node>();
    node = next->get();
  }
  if (node->route) return false;
  node->route = route;
  return true;
}

const Route* RouteTree::Match(std::string_view path, std::vector<std::string_view>* values) const {
  return root_->Find(Segments(path), 0, values);
}

}  // namespace tidewren::web::internal
