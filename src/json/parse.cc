#include <string>
#include <unordered_map>
#include <vector>

#include "json/reader.h"

namespace tidewren::json {

namespace {

// Longest parser message passed on to the client.
constexpr std::size_t kMessageLimit = 200;
// Objects with more members than this index their keys to find repeats.
constexpr std::size_t kLinearKeys = 16;

using Members = Value::object_t::Container;

// Builds a Value from the parser's events, with a depth limit and linear-time repeated keys.
class Builder {
 public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  bool null() { return Put(Value()); }
  bool boolean(bool v) { return Put(Value(v)); }
  bool number_integer(number_integer_t v) { return Put(Value(v)); }
  bool number_unsigned(number_unsigned_t v) { return Put(Value(v)); }
  bool number_float(number_float_t v, const string_t&) { return Put(Value(v)); }
  bool string(string_t& v) { return Put(Value(std::move(v))); }
  bool binary(binary_t& v) { return Put(Value::binary(std::move(v))); }

  bool start_object(std::size_t) { return Open(Value::object()); }
  bool start_array(std::size_t) { return Open(Value::array()); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }

  bool key(string_t& k) {
    Frame& f = frames_.back();
    Members& members = f.container->get_ref<Value::object_t&>();
    if (members.size() == kLinearKeys && f.index.empty()) {
      for (std::size_t i = 0; i < members.size(); ++i) f.index.emplace(members[i].first, i);
    }
    std::size_t at = members.size();
    if (members.size() < kLinearKeys) {
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].first == k) at = i;
      }
    } else if (auto it = f.index.find(k); it != f.index.end()) {
      at = it->second;
    }
    if (at == members.size()) {
      if (members.size() >= kLinearKeys) f.index.emplace(k, at);
      members.emplace_back(std::move(k), Value());
    }
    f.pending = &members[at].second;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    message_ = ex.what();
    return false;
  }

  Value& Root() { return root_; }
  bool TooDeep() const { return too_deep_; }
  const std::string& Message() const { return message_; }

 private:
  struct Frame {
    Value* container;
    Value* pending = nullptr;  // the member slot of the last key, for objects
    std::unordered_map<std::string, std::size_t> index;
  };

  // Stores a value where the document puts it; gives where it went.
  Value* Place(Value&& v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& f = frames_.back();
    if (f.container->is_array()) {
      auto& elements = f.container->get_ref<Value::array_t&>();
      elements.push_back(std::move(v));
      return &elements.back();
    }
    *f.pending = std::move(v);
    return f.pending;
  }

  bool Put(Value&& v) {
    Place(std::move(v));
    return true;
  }

  bool Open(Value&& v) {
    if (static_cast<int>(frames_.size()) >= kMaxDepth) {
      too_deep_ = true;
      return false;
    }
    frames_.push_back(Frame{Place(std::move(v))});
    return true;
  }

  bool Close() {
    frames_.pop_back();
    return true;
  }

  Value root_;
  std::vector<Frame> frames_;
  bool too_deep_ = false;
  std::string message_;
};

bool OnlyWhiteSpace(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

// The parser's message without its "[json.exception...]" tag, cut to a readable length.
std::string Describe(const std::string& what) {
  if (what.find("unexpected end of input") != std::string::npos) return "unexpected end of JSON input";
  std::string text = what;
  if (!text.empty() && text.front() == '[') {
    if (auto end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
  }
  if (text.size() > kMessageLimit) {
    std::size_t cut = kMessageLimit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    text.append("...");
  }
  return "invalid JSON: " + text;
}

twerrors::TWErrorRef BadBody(std::string text) { return twerrors::New(400, std::move(text)); }

}  // namespace

twerrors::Result<Value> ParseBody(std::string_view body) {
  if (OnlyWhiteSpace(body)) return twerrors::Fail(BadBody("EOF"));
  try {
    Builder b;
    const bool ok = Value::sax_parse(body.begin(), body.end(), &b, Value::input_format_t::json,
                                     /*strict=*/false);
    if (b.TooDeep()) {
      return twerrors::Fail(BadBody("invalid JSON: nesting deeper than " + std::to_string(kMaxDepth) + " levels"));
    }
    if (!ok) return twerrors::Fail(BadBody(Describe(b.Message())));
    return std::move(b.Root());
  } catch (const std::exception& e) {
    return twerrors::Fail(BadBody(Describe(e.what())));
  } catch (...) {
    return twerrors::Fail(BadBody("invalid JSON"));
  }
}

}  // namespace tidewren::json
