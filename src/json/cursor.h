// Reading a checked JSON value token by token, so that a reader binds each part where it
// belongs as it goes, and passes over what it does not read without keeping it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "twerrors/twerrors.h"

namespace tidewren::json {

// A position in the text of one Value, always at the start of a value, a key or the end of a
// container. Each call takes exactly what it names; the reader calls them in the order of the
// text (after NextMember or NextElement gives true, one value must be taken or entered).
// Thread contract: one thread at a time; the body outlives the cursor.
class Cursor {
 public:
  explicit Cursor(const Value& v);

  // The kind of the value at the cursor.
  [[nodiscard]] Value::Kind Peek() const;

  // Takes the value at the cursor whole, as a value of its own. Fails with the number fault of
  // ReadDouble when a number in it lies beyond the range of a double: a value that is read
  // keeps that fault (only a value under a key that matches no field is passed over with Skip).
  twerrors::Result<Value> Take();
  // Takes the value at the cursor whole, whatever numbers it holds.
  [[nodiscard]] Value TakeAsIs();
  // Passes over the value at the cursor, whatever numbers it holds.
  void Skip();

  // The number of elements of the array at the cursor, counted up to `most`; the cursor stays
  // where it is.
  [[nodiscard]] std::size_t CountElements(std::size_t most = SIZE_MAX) const;

  // At an object: takes the '{'. Then NextMember gives each key in turn (decoded; valid until
  // the next call), its value being next at the cursor, and false once it has taken the '}'.
  void EnterObject();
  [[nodiscard]] bool NextMember(std::string_view& key);
  // At an array: takes the '['. Then NextElement gives true with each element next at the
  // cursor, and false once it has taken the ']'.
  void EnterArray();
  [[nodiscard]] bool NextElement();

 private:
  // Moves past white space.
  void Space();

  const char* p_;
  const char* end_;
  std::string key_;  // a key that held escapes, decoded
};

}  // namespace tidewren::json
