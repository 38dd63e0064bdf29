/*
 * Builds a node tree from the events of the yaml-cpp parser. ParseFirstDocument runs one document
 * through TreeBuilder, which creates nodes in the Document, keeps unfinished collections on a
 * stack and hangs each finished node on the innermost one. The Document owns the nodes and the
 * links between them are plain pointers, so the tree is valid only as long as the Document or the
 * one it was moved into.
 */
#include "config/document.h"

#include <map>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

namespace tidewren::config::internal {
namespace {

// Builds the node tree from the parser's events.
class TreeBuilder : public YAML::EventHandler {
 public:
  explicit TreeBuilder(Document& doc) : doc_(doc) {}

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    Node* n = make(Node::Kind::kNull, mark, "?", anchor);
    attach(n);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto it = anchors_.find(anchor);
    if (it != anchors_.end()) {
      // The alias shares the anchored node, so a fault about it names the line of the anchor.
      attach(it->second);
    } else {
      // An unknown anchor becomes null, because a mapping still needs a node here to keep its keys
      // and values in step.
      attach(make(Node::Kind::kNull, mark, "?", 0));
    }
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    Node* n = make(Node::Kind::kScalar, mark, tag, anchor);
    n->value = value;
    attach(n);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    // The collection waits on the stack while its children attach to it, and reaches its own
    // parent only at its end event.
    open_.push_back({make(Node::Kind::kSequence, mark, tag, anchor), nullptr});
  }
  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open_.push_back({make(Node::Kind::kMapping, mark, tag, anchor), nullptr});
  }
  void OnMapEnd() override { close(); }

 private:
  struct Open {
    Node* node;
    const Node* pending_key;  // a mapping's key still waiting for its value
  };

  Node* make(Node::Kind kind, const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor) {
    auto n = std::make_unique<Node>();
    n->kind = kind;
    // The parser counts lines from zero.
    n->line = mark.line + 1;
    n->tag = tag;
    Node* raw = n.get();
    // The list may grow freely: that moves the owning pointers, not the nodes, so `raw` stays
    // valid.
    doc_.nodes.push_back(std::move(n));
    // Anchor 0 means that the node has none.
    if (anchor != 0) anchors_[anchor] = raw;
    return raw;
  }

  // Hands a finished node to the innermost open collection, or makes it the root.
  void attach(const Node* n) {
    if (open_.empty()) {
      if (doc_.root == nullptr) doc_.root = n;
      return;
    }
    Open& top = open_.back();
    if (top.node->kind == Node::Kind::kSequence) {
      top.node->items.push_back(n);
    } else if (top.pending_key == nullptr) {
      // In a mapping, nodes arrive as key, value, key, value. For "a: 1" the first call stores "a"
      // here and the second adds the pair and frees the slot.
      top.pending_key = n;
    } else {
      top.node->entries.emplace_back(top.pending_key, n);
      top.pending_key = nullptr;
    }
  }

  void close() {
    if (open_.empty()) return;
    const Node* n = open_.back().node;
    // Must come before attach, or the collection would be added to itself.
    open_.pop_back();
    attach(n);
  }

  Document& doc_;
  std::vector<Open> open_;
  std::map<YAML::anchor_t, const Node*> anchors_;
};

}  // namespace

twerrors::Result<std::optional<Document>> ParseFirstDocument(std::istream& in) {
  Document doc;
  try {
    YAML::Parser parser(in);
    TreeBuilder builder(doc);
    if (!parser.HandleNextDocument(builder)) return std::optional<Document>();
  } catch (const YAML::Exception& e) {
    std::string text = "yaml: ";
    // Some parser errors have no position, and then the line part is left out.
    if (!e.mark.is_null()) text += "line " + std::to_string(e.mark.line + 1) + ": ";
    text += e.msg;
    return twerrors::Fault(std::move(text));
  } catch (const std::exception& e) {
    return twerrors::Fault(std::string("yaml: ") + e.what());
  }
  if (doc.root == nullptr) {
    // A document without content reads as null.
    auto n = std::make_unique<Node>();
    n->line = 1;
    n->tag = "?";
    doc.root = n.get();
    doc.nodes.push_back(std::move(n));
  }
  return std::optional<Document>(std::move(doc));
}

}  // namespace tidewren::config::internal
