// Binding JSON members to record fields: the shared readers behind the record and update readers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "models/activity.h"
#include "models/period.h"
#include "twerrors/twerrors.h"
#include "wire/path.h"

namespace tidewren::wire::internal {

// A reader of one value at a path into a target.
template <class T>
using ReadFn = twerrors::Status (*)(const json::Value& v, const Path& at, T& out);

// Scalar readers with the path spelled out in their fault texts.
twerrors::Status String(const json::Value& v, const Path& at, std::string& out);
twerrors::Status Int(const json::Value& v, const Path& at, std::int64_t& out);
twerrors::Status Double(const json::Value& v, const Path& at, double& out);
twerrors::Status Time(const json::Value& v, const Path& at, chrono::Time& out);

// A record value: null gives the empty record, an object is read by `fields`, anything else is
// a type fault naming `type_name`.
template <class T>
twerrors::Status Record(const json::Value& v, const Path& at, T& out, std::string_view type_name,
                        twerrors::Status (*fields)(const json::Value& object, const Path& at, T& out)) {
  if (v.is_null()) {
    out = T{};
    return {};
  }
  if (!v.is_object()) return twerrors::Fail(json::TypeFault(v, at.Render(), type_name));
  T fresh{};
  if (auto st = fields(v, at, fresh); !st) return st;
  out = std::move(fresh);
  return {};
}

// The member `key` of `object` read into `out`; an absent member leaves `out` as it is.
template <class T>
twerrors::Status Field(const json::Value& object, const Path& at, std::string_view key, T& out, ReadFn<T> read) {
  const json::Value* m = json::Member(object, key);
  if (m == nullptr) return {};
  return read(*m, at.Member(key), out);
}

// An optional member: absent or null leaves it empty, anything else is read into a value.
template <class T>
twerrors::Status Optional(const json::Value& object, const Path& at, std::string_view key, std::optional<T>& out,
                          ReadFn<T> read) {
  const json::Value* m = json::Member(object, key);
  if (m == nullptr || m->is_null()) {
    out.reset();
    return {};
  }
  T value{};
  if (auto st = read(*m, at.Member(key), value); !st) return st;
  out = std::move(value);
  return {};
}

// A list that may be null: null leaves no list, an array is read element by element (a null
// element gives the element's empty value), anything else is a type fault.
template <class T>
twerrors::Status List(const json::Value& v, const Path& at, std::optional<std::vector<T>>& out, ReadFn<T> read) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_array()) return twerrors::Fail(json::TypeFault(v, at.Render(), "array"));
  std::vector<T> items;
  items.reserve(v.size());
  std::size_t i = 0;
  for (const json::Value& element : v) {
    T item{};
    if (auto st = read(element, at.Element(i++), item); !st) return st;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

// A list member read with List; an absent member leaves `out` as it is.
template <class T>
twerrors::Status ListField(const json::Value& object, const Path& at, std::string_view key,
                           std::optional<std::vector<T>>& out, ReadFn<T> read) {
  const json::Value* m = json::Member(object, key);
  if (m == nullptr) return {};
  return List(*m, at.Member(key), out, read);
}

// Record readers at a path, for nesting.
twerrors::Status SubActivity(const json::Value& v, const Path& at, models::SubActivity& out);
twerrors::Status Activity(const json::Value& v, const Path& at, models::Activity& out);
twerrors::Status Score(const json::Value& v, const Path& at, models::Score& out);
twerrors::Status PeriodSubGoal(const json::Value& v, const Path& at, models::PeriodSubGoal& out);
twerrors::Status PeriodGoal(const json::Value& v, const Path& at, models::PeriodGoal& out);
twerrors::Status PeriodLog(const json::Value& v, const Path& at, models::PeriodLog& out);
twerrors::Status Period(const json::Value& v, const Path& at, models::Period& out);

}  // namespace tidewren::wire::internal
