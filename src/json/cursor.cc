/*
 * Walks a value's text with one forward pointer, handing out views into that text instead of
 * copies. After taking a token the methods also skip the white space behind it, so the next call
 * can look straight at a meaningful character. Syntax is not checked again here: the text must
 * already be valid JSON, and the caller must take, enter or skip each value before asking for the
 * next.
 */
#include "json/cursor.h"

#include "json/internal/number_text.h"
#include "json/internal/text.h"

namespace tidewren::json {

Cursor::Cursor(const Value& v) : p_(v.Text().data()), end_(v.Text().data() + v.Text().size()) {}

Value::Kind Cursor::Peek() const { return p_ < end_ ? internal::KindOf(*p_) : Value::Kind::kNull; }

void Cursor::Space() { p_ = internal::SkipSpace(p_, end_); }

twerrors::Result<Value> Cursor::Take() {
  // The value is consumed before its numbers are checked, so the cursor has moved past it even
  // when this fails.
  Value v = TakeAsIs();
  std::string_view beyond;
  switch (v.kind()) {
    case Value::Kind::kNumber:
      if (internal::BeyondDouble(v.Text())) beyond = v.Text();
      break;
    case Value::Kind::kArray:
    case Value::Kind::kObject:
      beyond = internal::FirstNumberBeyondDouble(v.Text());
      break;
    default:
      break;
  }
  if (!beyond.empty()) return twerrors::Fail(internal::NumberBeyondDouble(beyond));
  return v;
}

Value Cursor::TakeAsIs() {
  const Value::Kind kind = Peek();
  const char* start = p_;
  p_ = internal::SkipValue(p_, end_);
  const Value v(kind, std::string_view(start, static_cast<std::size_t>(p_ - start)));
  Space();
  return v;
}

void Cursor::Skip() {
  p_ = internal::SkipValue(p_, end_);
  Space();
}

// Works on a copy of the position, scanning past the '['. For [1,[2,3],4] it gives 3, since a
// nested array is skipped as one value; with `most` at 2 it stops at 2.
std::size_t Cursor::CountElements(std::size_t most) const {
  const char* q = internal::SkipSpace(p_ + 1, end_);
  if (q >= end_ || *q == ']') return 0;
  std::size_t n = 0;
  while (q < end_ && n < most) {
    q = internal::SkipSpace(internal::SkipValue(q, end_), end_);
    ++n;
    if (q >= end_ || *q != ',') break;
    q = internal::SkipSpace(q + 1, end_);
  }
  return n;
}

void Cursor::EnterObject() {
  ++p_;
  Space();
}

bool Cursor::NextMember(std::string_view& key) {
  if (p_ >= end_) return false;
  if (*p_ == '}') {
    ++p_;
    Space();
    return false;
  }
  // Absent before the first key, present before later ones.
  if (*p_ == ',') {
    ++p_;
    Space();
  }
  const char* start = p_ + 1;
  p_ = internal::SkipStringRest(start, end_);
  const std::string_view between(start, static_cast<std::size_t>(p_ - 1 - start));
  // A key without a backslash is a view into the body. One with escapes is decoded into key_,
  // which the next such key overwrites, so callers must copy a key they want to keep.
  if (between.find('\\') == std::string_view::npos) {
    key = between;
  } else {
    key_.clear();
    internal::AppendDecoded(key_, between);
    key = key_;
  }
  Space();
  ++p_;  // the ':'
  Space();
  return true;
}

void Cursor::EnterArray() {
  ++p_;
  Space();
}

bool Cursor::NextElement() {
  if (p_ >= end_) return false;
  if (*p_ == ']') {
    ++p_;
    Space();
    return false;
  }
  if (*p_ == ',') {
    ++p_;
    Space();
  }
  return true;
}

}  // namespace tidewren::json
