// The request context: an immutable chain of keyed values, cheap to copy and derive.
#pragma once

#include <any>
#include <memory>
#include <string>
#include <typeindex>

namespace tidewren::ctx {

class Context {
 public:
  Context() = default;

  // A new context that holds `value` under the key `key` of type K, on top of this one.
  // Keys of different types never collide, even with equal text.
  template <class K>
  Context WithValue(const K& key, std::any value) const {
    return Context(std::make_shared<const Node>(Node{std::type_index(typeid(K)), std::string(key.Text()),
                                                     std::move(value), node_}));
  }

  // The nearest value under the key, or null.
  template <class K>
  const std::any* Value(const K& key) const {
    std::type_index type(typeid(K));
    for (const Node* n = node_.get(); n; n = n->parent.get()) {
      if (n->type == type && n->key == key.Text()) return &n->value;
    }
    return nullptr;
  }

 private:
  struct Node {
    std::type_index type;
    std::string key;
    std::any value;
    std::shared_ptr<const Node> parent;
  };
  explicit Context(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  std::shared_ptr<const Node> node_;
};

}  // namespace tidewren::ctx
