#include "wire/bind.h"
#include "wire/records.h"

namespace tidewren::wire {

namespace {

using json::Value;
using twerrors::Status;

Status activityUpdateFields(const Value& o, const Path& at, models::ActivityUpdate& out) {
  using namespace internal;
  if (auto st = Optional(o, at, "addSub", out.AddSub, SubActivity); !st) return st;
  if (auto st = Optional(o, at, "editSub", out.EditSub, SubActivity); !st) return st;
  if (auto st = Optional(o, at, "removeSub", out.RemoveSub, String); !st) return st;
  if (auto st = Optional(o, at, "setName", out.SetName, String); !st) return st;
  if (auto st = Optional(o, at, "setIcon", out.SetIcon, String); !st) return st;
  return Optional(o, at, "setDailyBonus", out.SetDailyBonus, Int);
}

Status periodUpdateFields(const Value& o, const Path& at, models::PeriodUpdate& out) {
  using namespace internal;
  if (auto st = Optional(o, at, "setFrom", out.SetFrom, Time); !st) return st;
  if (auto st = Optional(o, at, "setTo", out.SetTo, Time); !st) return st;
  if (auto st = Optional(o, at, "setName", out.SetName, String); !st) return st;
  if (auto st = Optional(o, at, "addLog", out.AddLog, PeriodLog); !st) return st;
  if (auto st = Optional(o, at, "removeLog", out.RemoveLog, String); !st) return st;
  if (auto st = Optional(o, at, "addGoal", out.AddGoal, PeriodGoal); !st) return st;
  if (auto st = Optional(o, at, "replaceGoal", out.ReplaceGoal, PeriodGoal); !st) return st;
  if (auto st = Optional(o, at, "removeGoal", out.RemoveGoal, String); !st) return st;
  if (auto st = Optional(o, at, "addTag", out.AddTag, String); !st) return st;
  return Optional(o, at, "removeTag", out.RemoveTag, String);
}

Status activityUpdate(const Value& v, const Path& at, models::ActivityUpdate& out) {
  return internal::Record(v, at, out, "ActivityUpdate", activityUpdateFields);
}

Status periodUpdate(const Value& v, const Path& at, models::PeriodUpdate& out) {
  return internal::Record(v, at, out, "PeriodUpdate", periodUpdateFields);
}

// The longest update list one request may carry. Each update is applied inside the store's one
// write transaction, and some cost time in proportion to the record's lists (a tag is looked
// for among the tags), so an unbounded list would hold every other writer up.
constexpr std::size_t kMaxUpdates = 1000;

// A list of updates: null is the empty list; an element that is null has no meaning and is refused.
template <class T>
twerrors::Result<std::vector<T>> updateList(const Value& v, std::string_view type_name, internal::ReadFn<T> read) {
  std::vector<T> out;
  if (v.is_null()) return out;
  if (!v.is_array()) return twerrors::Fail(json::TypeFault(v, "", "list of " + std::string(type_name)));
  if (v.size() > kMaxUpdates) {
    return twerrors::Fail(
        twerrors::New(400, "json: a list of updates holds at most " + std::to_string(kMaxUpdates) + " updates"));
  }
  out.reserve(v.size());
  const Path root = Path::Root();
  std::size_t i = 0;
  for (const Value& element : v) {
    if (element.is_null()) {
      return twerrors::Fail(twerrors::New(400, "json: update [" + std::to_string(i) + "] of the list is null"));
    }
    T update{};
    if (auto st = read(element, root.Element(i), update); !st) return twerrors::Fail(st.error());
    out.push_back(std::move(update));
    ++i;
  }
  return out;
}

}  // namespace

twerrors::Status Read(const json::Value& v, models::ActivityUpdate& out) {
  return activityUpdate(v, Path::Root(), out);
}

twerrors::Status Read(const json::Value& v, models::PeriodUpdate& out) { return periodUpdate(v, Path::Root(), out); }

twerrors::Result<std::vector<models::ActivityUpdate>> ReadActivityUpdates(const json::Value& v) {
  return updateList<models::ActivityUpdate>(v, "ActivityUpdate", activityUpdate);
}

twerrors::Result<std::vector<models::PeriodUpdate>> ReadPeriodUpdates(const json::Value& v) {
  return updateList<models::PeriodUpdate>(v, "PeriodUpdate", periodUpdate);
}

}  // namespace tidewren::wire
