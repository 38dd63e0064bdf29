#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "json/writer.h"

namespace tidewren::json {

// Takes the room reserved in `out` first; the bytes past the text are left unset, to be written.
void Writer::Grow(std::size_t n) {
  const std::size_t size = std::max({2 * out_.size(), len_ + n, out_.capacity(), std::size_t{256}});
  out_.resize_and_overwrite(size, [](char*, std::size_t k) { return k; });
}

void Writer::Raw(std::string_view text) {
  char* p = Room(text.size());
  std::memcpy(p, text.data(), text.size());
  Advance(p + text.size());
}

void Writer::BeginObject() {
  Separate();
  Byte('{');
  first_.push_back(1);
}

void Writer::EndObject() {
  Byte('}');
  if (!first_.empty()) first_.pop_back();
  Settle();
}

void Writer::BeginArray() {
  Separate();
  Byte('[');
  first_.push_back(1);
}

void Writer::EndArray() {
  Byte(']');
  if (!first_.empty()) first_.pop_back();
  Settle();
}

void Writer::QuotedKey(std::string_view text) {
  Separate();
  char* p = PutQuoted(Room(MaxQuoted(text.size()) + 1), text);
  *p++ = ':';
  Advance(p);
  after_key_ = true;
}

void Writer::String(std::string_view s) {
  Separate();
  Advance(PutQuoted(Room(MaxQuoted(s.size())), s));
  Settle();
}

void Writer::Int(std::int64_t v) {
  Separate();
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars always has room.
  char* p = Room(24);
  Advance(std::to_chars(p, p + 24, v).ptr);
  Settle();
}

void Writer::Double(double v) {
  Separate();
  if (!std::isfinite(v)) {
    if (fault_.empty()) {
      fault_ = std::isnan(v) ? "json: unsupported value: NaN" : (v > 0 ? "json: unsupported value: +Inf"
                                                                        : "json: unsupported value: -Inf");
    }
    Raw("null");
  } else {
    std::string text;  // short: held in place
    AppendDouble(text, v);
    Raw(text);
  }
  Settle();
}

void Writer::Bool(bool v) {
  Separate();
  Raw(v ? "true" : "false");
  Settle();
}

void Writer::Null() {
  Separate();
  Raw("null");
  Settle();
}

void Writer::Time(const chrono::Time& t) {
  Separate();
  char* p = Room(chrono::kMaxRFC3339 + 2);
  *p = '"';
  // A time whose year in its own zone lies outside 0..9999 is written as the same instant in
  // UTC, so that every time taken in (years 0001 to 9999 in UTC) can be answered.
  char* end = chrono::PutRFC3339(p + 1, t);
  if (end == nullptr) end = chrono::PutRFC3339(p + 1, t.UTC());
  if (end == nullptr) {
    if (fault_.empty()) fault_ = "json: time cannot be written: year outside of range [0,9999]";
    // Advance has not run, so len_ still stands before the opening quote and null overwrites it.
    Raw("null");
  } else {
    *end++ = '"';
    Advance(end);
  }
  Settle();
}

}  // namespace tidewren::json
