// Binding a JSON body to record fields while reading it: the shared readers behind the record
// and update readers. A value under a key that matches no field is passed over unkept.
//
// Which fault a body with several gives is fixed: a number beyond the range of a double in a
// value that is read ends the read at once; otherwise a record gives the fault of its first
// field in declared order that has one, a list that of its first element that has one (the
// rest of the list is then only checked for such numbers).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/cursor.h"
#include "json/reader.h"
#include "models/activity.h"
#include "models/period.h"
#include "twerrors/try.h"
#include "twerrors/twerrors.h"
#include "wire/path.h"

namespace tidewren::wire::internal {

// The list elements one body may hold, all its lists together. A record takes far more memory
// than the text of an empty one (`{}` as a log: 3 bytes of body, 256 of memory), so this, not
// the body's size, bounds what reading a body can cost.
inline constexpr std::size_t kMaxListElements = 100000;

// What reading one body may take: the list elements of all its lists together (kMaxListElements
// for a request body) and the memory of the records it fills (their lists' elements, and each
// text longer than a string holds in place), unbounded for a request body. A body whose records
// are bounded by their memory instead (an import) may have any number of elements.
struct ReadLimits {
  std::size_t elements = kMaxListElements;
  std::size_t memory = SIZE_MAX;
};

// The reading of one body: where it is, and whether a fault has ended it.
// Thread contract: one thread at a time.
class Reader {
 public:
  explicit Reader(const json::Value& body, ReadLimits limits = {})
      : in_(body), elementsLeft_(limits.elements), memoryLeft_(limits.memory), limits_(limits) {}

  json::Cursor& In() { return in_; }
  // Takes the value at the cursor to read it; a number in it beyond the range of a double
  // ends the read with its fault.
  twerrors::Result<json::Value> Take();
  // True once a fault has ended the read: every reader then returns at once with it.
  bool Stopped() const { return stopped_; }
  // Counts the elements of the array at the cursor, each of `bytes` in memory, against what
  // the body may still hold (ReadLimits); past the elements it ends the read with a 400 fault,
  // past the memory with a 413 one. Gives the count.
  twerrors::Result<std::size_t> ClaimElements(std::size_t bytes);
  // Counts `bytes` more of the records' memory against what the body may still take (a 413
  // fault past it, which ends the read).
  twerrors::Status ClaimMemory(std::size_t bytes);

 private:
  json::Cursor in_;
  bool stopped_ = false;
  std::size_t elementsLeft_, memoryLeft_;
  const ReadLimits limits_;
};

// A reader of the value at the cursor into a target, at a path.
template <class T>
using ReadFn = twerrors::Status (*)(Reader& r, const Path& at, T& out);

// Scalar readers with the path spelled out in their fault texts.
twerrors::Status String(Reader& r, const Path& at, std::string& out);
twerrors::Status Int(Reader& r, const Path& at, std::int64_t& out);
twerrors::Status Double(Reader& r, const Path& at, double& out);
twerrors::Status Time(Reader& r, const Path& at, chrono::Time& out);

// The type fault of the value at the cursor, which is taken.
twerrors::Status Mismatch(Reader& r, const Path& at, std::string_view want);

// One field of a record: its JSON key and the reader of its value into the record.
template <class R>
struct FieldOf {
  std::string_view key;
  ReadFn<R> read;
};

template <class M>
struct MemberOf;
template <class R, class F>
struct MemberOf<F R::*> {
  using Record = R;
  using Field = F;
};

// The ReadFn of a record that reads its member `kMember` with `kRead`.
template <auto kMember, ReadFn<typename MemberOf<decltype(kMember)>::Field> kRead>
twerrors::Status Into(Reader& r, const Path& at, typename MemberOf<decltype(kMember)>::Record& out) {
  return kRead(r, at, out.*kMember);
}

// What a record's reading knows of one field: which member gives its value, and that value's fault.
struct FieldState {
  json::MemberChoice choice;
  std::optional<twerrors::Error> fault;
};

// The field that a member with `key` is for: the first with that exact key, else the first
// whose key matches it ignoring case; N when none.
template <class R, std::size_t N>
std::size_t FieldFor(const FieldOf<R> (&fields)[N], std::string_view key, bool& exact) {
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].key == key) {
      exact = true;
      return i;
    }
  }
  exact = false;
  for (std::size_t i = 0; i < N; ++i) {
    if (json::EqualIgnoringCase(fields[i].key, key)) return i;
  }
  return N;
}

// A record value: null gives the empty record, an object is read by `fields` (a member that
// the object repeats, or that matches a field only ignoring case, as json::MemberChoice
// says), anything else is a type fault naming `type_name`. On a fault `out` is unchanged.
template <class R, std::size_t N>
twerrors::Status Record(Reader& r, const Path& at, R& out, std::string_view type_name,
                        const FieldOf<R> (&fields)[N]) {
  json::Cursor& in = r.In();
  if (in.Peek() == json::Value::Kind::kNull) {
    in.Skip();
    out = R{};
    return {};
  }
  if (in.Peek() != json::Value::Kind::kObject) return Mismatch(r, at, type_name);
  R fresh{};
  std::array<FieldState, N> state;
  in.EnterObject();
  std::string_view key;
  while (in.NextMember(key)) {
    bool exact = false;
    const std::size_t f = FieldFor(fields, key, exact);
    if (f == N) {
      in.Skip();
      continue;
    }
    if (!state[f].choice.Offer(key, exact)) {
      TW_TRY(r.Take());
      continue;
    }
    auto read = fields[f].read(r, at.Member(fields[f].key), fresh);
    if (r.Stopped()) return read;
    if (read) {
      state[f].fault.reset();
    } else {
      state[f].fault = std::move(read.error());
    }
  }
  for (FieldState& s : state) {
    if (s.fault) return twerrors::Fail(std::move(*s.fault));
  }
  out = std::move(fresh);
  return {};
}

// An optional value: null leaves it empty, anything else is read into a value.
template <class T, ReadFn<T> kRead>
twerrors::Status Optional(Reader& r, const Path& at, std::optional<T>& out) {
  if (r.In().Peek() == json::Value::Kind::kNull) {
    r.In().Skip();
    out.reset();
    return {};
  }
  T value{};
  TW_TRY(kRead(r, at, value));
  out = std::move(value);
  return {};
}

// A list that may be null: null leaves no list, an array is read element by element (a null
// element gives the element's empty value), anything else is a type fault.
template <class T, ReadFn<T> kRead>
twerrors::Status List(Reader& r, const Path& at, std::optional<std::vector<T>>& out) {
  json::Cursor& in = r.In();
  if (in.Peek() == json::Value::Kind::kNull) {
    in.Skip();
    out.reset();
    return {};
  }
  if (in.Peek() != json::Value::Kind::kArray) return Mismatch(r, at, "array");
  TW_ASSIGN(const std::size_t count, r.ClaimElements(sizeof(T)));
  std::vector<T> items;
  items.reserve(count);
  twerrors::Status fault;
  in.EnterArray();
  for (std::size_t i = 0; in.NextElement(); ++i) {
    if (!fault.has_value()) {  // past the first fault, only checked for numbers out of range
      TW_TRY(r.Take());
      continue;
    }
    T item{};
    fault = kRead(r, at.Element(i), item);
    if (r.Stopped()) return fault;
    if (fault.has_value()) items.push_back(std::move(item));
  }
  TW_TRY(fault);
  out = std::move(items);
  return {};
}

// Record readers at a path, for nesting.
twerrors::Status SubActivity(Reader& r, const Path& at, models::SubActivity& out);
twerrors::Status Activity(Reader& r, const Path& at, models::Activity& out);
twerrors::Status Score(Reader& r, const Path& at, models::Score& out);
twerrors::Status PeriodSubGoal(Reader& r, const Path& at, models::PeriodSubGoal& out);
twerrors::Status PeriodGoal(Reader& r, const Path& at, models::PeriodGoal& out);
twerrors::Status PeriodLog(Reader& r, const Path& at, models::PeriodLog& out);
twerrors::Status Period(Reader& r, const Path& at, models::Period& out);

}  // namespace tidewren::wire::internal
