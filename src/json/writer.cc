#include <charconv>
#include <cmath>
#include <cstring>

#include "json/writer.h"

namespace tidewren::json {

// Writes the comma before a value or key when the open container already holds an element.
void Writer::Separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (first_.empty()) return;
  if (!first_.back()) out_.push_back(',');
  first_.back() = 0;
}

void Writer::BeginObject() {
  Separate();
  out_.push_back('{');
  first_.push_back(1);
}

void Writer::EndObject() {
  out_.push_back('}');
  if (!first_.empty()) first_.pop_back();
}

void Writer::BeginArray() {
  Separate();
  out_.push_back('[');
  first_.push_back(1);
}

void Writer::EndArray() {
  out_.push_back(']');
  if (!first_.empty()) first_.pop_back();
}

void Writer::Key(Name key) {
  Separate();
  if (key.Plain()) {
    const std::string_view text = key.Text();
    const std::size_t at = out_.size();
    out_.resize(at + text.size() + 3);
    char* p = out_.data() + at;
    *p++ = '"';
    std::memcpy(p, text.data(), text.size());
    p += text.size();
    *p++ = '"';
    *p = ':';
  } else {
    AppendQuoted(out_, key.Text());
    out_.push_back(':');
  }
  after_key_ = true;
}

void Writer::String(std::string_view s) {
  Separate();
  AppendQuoted(out_, s);
}

void Writer::Int(std::int64_t v) {
  Separate();
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

void Writer::Double(double v) {
  Separate();
  if (!std::isfinite(v)) {
    if (fault_.empty()) {
      fault_ = std::isnan(v) ? "json: unsupported value: NaN" : (v > 0 ? "json: unsupported value: +Inf"
                                                                        : "json: unsupported value: -Inf");
    }
    out_.append("null");
    return;
  }
  AppendDouble(out_, v);
}

void Writer::Bool(bool v) {
  Separate();
  out_.append(v ? "true" : "false");
}

void Writer::Null() {
  Separate();
  out_.append("null");
}

void Writer::Time(const chrono::Time& t) {
  Separate();
  out_.push_back('"');
  // A time whose year in its own zone lies outside 0..9999 is written as the same instant in
  // UTC, so that every time taken in (years 0001 to 9999 in UTC) can be answered.
  if (!chrono::AppendRFC3339(out_, t) && !chrono::AppendRFC3339(out_, t.UTC())) {
    out_.pop_back();
    if (fault_.empty()) fault_ = "json: time cannot be written: year outside of range [0,9999]";
    out_.append("null");
    return;
  }
  out_.push_back('"');
}

}  // namespace tidewren::json
