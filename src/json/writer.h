// The JSON wire writer: compact text, keys in the order written, the service's number,
// time and escaping rules.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "chrono/time.h"

namespace tidewren::json {

// An object key written into the program. Whether it needs escaping is worked out when the
// program is built, so the writer copies a plain key as it is.
class Name {
 public:
  template <std::size_t N>
  consteval Name(const char (&text)[N]) : text_(text, N - 1), plain_(IsPlain(text_)) {}  // NOLINT: implicit on purpose

  std::string_view Text() const { return text_; }
  bool Plain() const { return plain_; }

 private:
  static consteval bool IsPlain(std::string_view s) {
    for (char c : s) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x20 || b >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') return false;
    }
    return true;
  }
  std::string_view text_;
  bool plain_;
};

// Writes into `out`, which holds exactly the text written so far whenever no container is open
// and once the writer is gone; while one is open, `out` may run on past the text (room for what
// comes next) and is not to be read.
class Writer {
 public:
  // Appends to `out`.
  explicit Writer(std::string& out) : out_(out), len_(out.size()) {}
  ~Writer() {
    if (out_.size() != len_) out_.resize(len_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // An object key; the next value call writes its value. Inline, so that a plain key's bytes
  // are copied as the constant they are.
  [[gnu::always_inline]] void Key(Name key) {
    if (!key.Plain()) return QuotedKey(key.Text());
    Separate();
    const std::string_view text = key.Text();
    char* p = Room(text.size() + 3);
    p[0] = '"';
    std::memcpy(p + 1, text.data(), text.size());
    p[text.size() + 1] = '"';
    p[text.size() + 2] = ':';
    len_ += text.size() + 3;
    after_key_ = true;
  }

  void String(std::string_view s);
  void Int(std::int64_t v);
  // Shortest round-trip form; plain for 1e-6 <= |x| < 1e21, else exponent form ("1e+21", "1e-7").
  // A non-finite value marks the writer failed and writes null.
  void Double(double v);
  void Bool(bool v);
  void Null();
  // RFC 3339 with trimmed fraction, in the zone the time carries; when the year there lies outside
  // 0..9999 the same instant in UTC; a year outside 0..9999 in UTC too marks the writer failed
  // and writes null.
  void Time(const chrono::Time& t);

  // False when some value could not be written as JSON; Fault() says which.
  bool Ok() const { return fault_.empty(); }
  const std::string& Fault() const { return fault_; }

 private:
  // Room for `n` more bytes at the end of the text: write there, then Advance past them.
  char* Room(std::size_t n) {
    if (out_.size() - len_ < n) [[unlikely]] Grow(n);
    return out_.data() + len_;
  }
  void Grow(std::size_t n);
  void Advance(const char* end) { len_ = static_cast<std::size_t>(end - out_.data()); }
  void Byte(char c) {
    *Room(1) = c;
    ++len_;
  }
  void Raw(std::string_view text);
  // Cuts `out` back to the text once no container is open.
  void Settle() {
    if (first_.empty() && out_.size() != len_) out_.resize(len_);
  }
  // The comma before a value or key when the open container already holds an element.
  void Separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (first_.empty()) {
      len_ = out_.size();  // between values `out` is the caller's, who may have added to it
      return;
    }
    if (!first_.back()) Byte(',');
    first_.back() = 0;
  }
  // A key that needs escaping.
  void QuotedKey(std::string_view text);

  std::string& out_;
  std::size_t len_;    // the end of the text in out_
  std::string first_;  // one byte per open container: 1 while it holds no element yet
  bool after_key_ = false;
  std::string fault_;
};

// Appends `s` as a quoted JSON string with the service's escaping
// (\u003c \u003e \u0026 \u2028 \u2029, \ufffd for bytes that are not valid UTF-8).
void AppendQuoted(std::string& out, std::string_view s);
// The most bytes that quoting `n` bytes can take: each may become a six-byte escape.
constexpr std::size_t MaxQuoted(std::size_t n) { return 6 * n + 2; }
// Writes the same at `p` (room for MaxQuoted(s.size()) bytes); gives the end.
char* PutQuoted(char* p, std::string_view s);
// Appends the number in the service's float form.
void AppendDouble(std::string& out, double v);

}  // namespace tidewren::json
