/*
 * Walks a body once with one cursor and decides whether its first JSON value is well formed,
 * building nothing from it. Run is the driver: it reads a scalar or opens a container, then closes
 * containers until a comma calls for another value, while its helpers move the same cursor. A
 * helper that returns false may leave the cursor partway through a token, because Run gives up at
 * once. Nesting is held in a vector and not in recursion, so depth takes no call stack.
 */
#include <array>
#include <vector>

#include "json/internal/check.h"
#include "json/internal/text.h"

namespace tidewren::json::internal {

namespace {

using Byte = unsigned char;

// Bytes that stand for themselves inside a string: printable ASCII but the quote and backslash.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  // 0x7F counts as plain; bytes from 0x80 up stay false so that String stops to check them as
  // UTF-8.
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

bool IsDigit(Byte c) { return c >= '0' && c <= '9'; }

int HexDigit(Byte c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of four hex digits at p, or -1.
int Hex4(const Byte* p, const Byte* end) {
  if (end - p < 4) return -1;
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = HexDigit(p[i]);
    if (d < 0) return -1;
    // "00e9" builds 0, 0, 14, 233; four digits reach at most 0xFFFF, so -1 cannot be mistaken for
    // a unit.
    v = v << 4 | d;
  }
  return v;
}

bool InRange(const Byte* p, const Byte* end, Byte lo, Byte hi) { return p < end && *p >= lo && *p <= hi; }

// The length of the well-formed UTF-8 sequence at p (a byte >= 0x80), or 0.
std::size_t SequenceLength(const Byte* p, const Byte* end) {
  const Byte c = *p;
  // 0xC0 and 0xC1 could only start overlong forms of ASCII, and 0x80 to 0xBF only continue a
  // sequence; both fall through to 0.
  if (c >= 0xC2 && c <= 0xDF) return InRange(p + 1, end, 0x80, 0xBF) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    // After 0xE0 a lower second byte would be an overlong form; after 0xED a higher one would
    // encode a surrogate, 0xD800 to 0xDFFF.
    const Byte lo = c == 0xE0 ? 0xA0 : 0x80;
    const Byte hi = c == 0xED ? 0x9F : 0xBF;
    return InRange(p + 1, end, lo, hi) && InRange(p + 2, end, 0x80, 0xBF) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // These bounds keep the code point between U+10000 and U+10FFFF.
    const Byte lo = c == 0xF0 ? 0x90 : 0x80;
    const Byte hi = c == 0xF4 ? 0x8F : 0xBF;
    return InRange(p + 1, end, lo, hi) && InRange(p + 2, end, 0x80, 0xBF) && InRange(p + 3, end, 0x80, 0xBF) ? 4
                                                                                                              : 0;
  }
  return 0;
}

// The checker: one state machine over the body, with the kind of each open container.
class Checker {
 public:
  Checker(std::string_view body, int max_depth)
      : begin_(reinterpret_cast<const Byte*>(body.data())), p_(begin_), end_(begin_ + body.size()),
        max_depth_(static_cast<std::size_t>(max_depth)) {}

  Checked Run() {
    if (p_ < end_ && *p_ == 0xEF) {
      // No value starts with 0xEF, so a partial mark is a fault.
      if (end_ - p_ < 3 || p_[1] != 0xBB || p_[2] != 0xBF) return Malformed();
      p_ += 3;
    }
    Space();
    Checked out;
    // Offsets count the mark and leading spaces: a mark, one space and 1 give begin 4 and end 5.
    out.begin = Offset();
    // One value, then what follows it in the container it closes or continues.
    while (true) {
      if (p_ == end_) return Malformed();
      switch (*p_) {
        case '{':
          // Tested before looking for the closing brace, so an empty container counts too: with
          // max_depth 1, [{}] is too deep and {} is not.
          if (open_.size() >= max_depth_) return TooDeep();
          ++p_;
          Space();
          if (p_ < end_ && *p_ == '}') {
            ++p_;
            // An empty container was never pushed, so it goes on as a complete value, like a
            // scalar.
            break;
          }
          open_.push_back(false);
          if (!Key()) return Malformed();
          continue;
        case '[':
          if (open_.size() >= max_depth_) return TooDeep();
          ++p_;
          Space();
          if (p_ < end_ && *p_ == ']') {
            ++p_;
            break;
          }
          open_.push_back(true);
          continue;
        case '"':
          ++p_;
          if (!String()) return Malformed();
          break;
        case 't':
          if (!Literal("true")) return Malformed();
          break;
        case 'f':
          if (!Literal("false")) return Malformed();
          break;
        case 'n':
          if (!Literal("null")) return Malformed();
          break;
        default:
          if (!Number()) return Malformed();
          break;
      }
      // A value is complete: close containers until one continues.
      while (true) {
        // Returning before Space keeps trailing blanks out of the range, and whatever follows the
        // value is not looked at.
        if (open_.empty()) {
          out.outcome = Checked::Outcome::kValue;
          out.end = Offset();
          return out;
        }
        Space();
        if (p_ == end_) return Malformed();
        if (*p_ == ',') {
          ++p_;
          Space();
          // A comma must lead to another key or value: in [1,] the bracket reaches Number, which
          // refuses it.
          if (!open_.back() && !Key()) return Malformed();
          break;
        }
        if (*p_ != (open_.back() ? ']' : '}')) return Malformed();
        ++p_;
        open_.pop_back();
      }
    }
  }

 private:
  static Checked Malformed() { return Checked{Checked::Outcome::kMalformed}; }
  static Checked TooDeep() { return Checked{Checked::Outcome::kTooDeep}; }
  std::size_t Offset() const { return static_cast<std::size_t>(p_ - begin_); }

  void Space() {
    while (p_ < end_ && IsSpace(static_cast<char>(*p_))) ++p_;
  }

  // A member's key and its ':', leaving the cursor at the value.
  bool Key() {
    if (p_ == end_ || *p_ != '"') return false;
    ++p_;
    if (!String()) return false;
    Space();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    Space();
    return true;
  }

  // The rest of a string after its opening quote.
  bool String() {
    while (true) {
      // Eight plain bytes at a time while there are: no control, quote, backslash or non-ASCII byte.
      while (end_ - p_ >= 8) {
        const std::uint64_t w = LoadWord(p_);
        // Only zero or nonzero matters here, so marks that are inexact after the first do no harm;
        // the table loop below finds the byte itself.
        if ((w & kHighBits) | BytesBelow(w, 0x20) | BytesEqual(w, '"') | BytesEqual(w, '\\')) break;
        p_ += 8;
      }
      while (p_ < end_ && kPlain[*p_]) ++p_;
      if (p_ == end_) return false;
      const Byte c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        if (!Escape()) return false;
      } else if (c < 0x80) {
        return false;  // a control character
      } else {
        const std::size_t n = SequenceLength(p_, end_);
        if (n == 0) return false;
        p_ += n;
      }
    }
  }

  bool Escape() {
    if (end_ - p_ < 2) return false;
    switch (p_[1]) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        p_ += 2;
        return true;
      case 'u': {
        const int unit = Hex4(p_ + 2, end_);
        if (unit < 0) return false;
        p_ += 6;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
        if (unit < 0xD800 || unit > 0xDBFF) return true;
        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
        const int low = Hex4(p_ + 2, end_);
        // A failed Hex4 gives -1, which the lower bound refuses as well.
        if (low < 0xDC00 || low > 0xDFFF) return false;
        p_ += 6;
        return true;
      }
      default:
        return false;
    }
  }

  bool Digits() {
    if (p_ == end_ || !IsDigit(*p_)) return false;
    while (p_ < end_ && IsDigit(*p_)) ++p_;
    return true;
  }

  // Needs a byte at the cursor, which Run has made sure of. A leading zero ends the integer part:
  // of 01 only the 0 is taken, so [01] fails back in Run, where the 1 is neither comma nor
  // bracket.
  bool Number() {
    if (*p_ == '-') ++p_;
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (!Digits()) {
      return false;
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (!Digits()) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!Digits()) return false;
    }
    return true;
  }

  bool Literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size()) return false;
    for (char c : word) {
      if (*p_++ != static_cast<Byte>(c)) return false;
    }
    return true;
  }

  const Byte* const begin_;
  const Byte* p_;
  const Byte* const end_;
  const std::size_t max_depth_;
  std::vector<bool> open_;  // per open container: true for an array
};

}  // namespace

Checked Check(std::string_view body, int max_depth) { return Checker(body, max_depth).Run(); }

}  // namespace tidewren::json::internal
