#include "twerrors/try.h"
#include "wire/bind.h"
#include "wire/records.h"

namespace tidewren::wire {

namespace {

using json::Value;
using twerrors::Status;
using namespace internal;

constexpr FieldOf<models::ActivityUpdate> kActivityUpdateFields[] = {
    {"addSub", Into<&models::ActivityUpdate::AddSub, Optional<models::SubActivity, SubActivity>>},
    {"editSub", Into<&models::ActivityUpdate::EditSub, Optional<models::SubActivity, SubActivity>>},
    {"removeSub", Into<&models::ActivityUpdate::RemoveSub, Optional<std::string, String>>},
    {"setName", Into<&models::ActivityUpdate::SetName, Optional<std::string, String>>},
    {"setIcon", Into<&models::ActivityUpdate::SetIcon, Optional<std::string, String>>},
    {"setDailyBonus", Into<&models::ActivityUpdate::SetDailyBonus, Optional<std::int64_t, Int>>},
};

constexpr FieldOf<models::PeriodUpdate> kPeriodUpdateFields[] = {
    {"setFrom", Into<&models::PeriodUpdate::SetFrom, Optional<chrono::Time, Time>>},
    {"setTo", Into<&models::PeriodUpdate::SetTo, Optional<chrono::Time, Time>>},
    {"setName", Into<&models::PeriodUpdate::SetName, Optional<std::string, String>>},
    {"addLog", Into<&models::PeriodUpdate::AddLog, Optional<models::PeriodLog, PeriodLog>>},
    {"removeLog", Into<&models::PeriodUpdate::RemoveLog, Optional<std::string, String>>},
    {"addGoal", Into<&models::PeriodUpdate::AddGoal, Optional<models::PeriodGoal, PeriodGoal>>},
    {"replaceGoal", Into<&models::PeriodUpdate::ReplaceGoal, Optional<models::PeriodGoal, PeriodGoal>>},
    {"removeGoal", Into<&models::PeriodUpdate::RemoveGoal, Optional<std::string, String>>},
    {"addTag", Into<&models::PeriodUpdate::AddTag, Optional<std::string, String>>},
    {"removeTag", Into<&models::PeriodUpdate::RemoveTag, Optional<std::string, String>>},
};

Status activityUpdate(Reader& r, const Path& at, models::ActivityUpdate& out) {
  return Record(r, at, out, "ActivityUpdate", kActivityUpdateFields);
}

Status periodUpdate(Reader& r, const Path& at, models::PeriodUpdate& out) {
  return Record(r, at, out, "PeriodUpdate", kPeriodUpdateFields);
}

// The longest update list one request may carry. Each update is applied inside the store's one
// write transaction, and some cost time in proportion to the record's lists (a tag is looked
// for among the tags), so an unbounded list would hold every other writer up.
constexpr std::size_t kMaxUpdates = 1000;

// A list of updates: null is the empty list; an element that is null has no meaning and is
// refused. A list that is too long is refused before any update is read.
template <class T, ReadFn<T> kRead>
twerrors::Result<std::vector<T>> updateList(const Value& v, std::string_view type_name) {
  std::vector<T> out;
  if (v.is_null()) return out;
  if (!v.is_array()) return twerrors::Fail(json::TypeFault(v, "", "list of " + std::string(type_name)));
  Reader r(v);
  json::Cursor& in = r.In();
  const std::size_t n = in.CountElements(kMaxUpdates + 1);
  if (n > kMaxUpdates) {
    return twerrors::Fail(
        twerrors::New(400, "json: a list of updates holds at most " + std::to_string(kMaxUpdates) + " updates"));
  }
  out.reserve(n);
  const Path root = Path::Root();
  Status fault;
  in.EnterArray();
  for (std::size_t i = 0; in.NextElement(); ++i) {
    if (!fault.has_value()) {  // past the first fault, only checked for numbers out of range
      TW_TRY(r.Take());
      continue;
    }
    if (in.Peek() == Value::Kind::kNull) {
      in.Skip();
      fault = twerrors::Fail(twerrors::New(400, "json: update [" + std::to_string(i) + "] of the list is null"));
      continue;
    }
    T update{};
    fault = kRead(r, root.Element(i), update);
    if (r.Stopped()) return twerrors::Fail(fault.error());
    if (fault.has_value()) out.push_back(std::move(update));
  }
  TW_TRY(fault);
  return out;
}

}  // namespace

twerrors::Status Read(const json::Value& v, models::ActivityUpdate& out) {
  Reader r(v);
  return activityUpdate(r, Path::Root(), out);
}

twerrors::Status Read(const json::Value& v, models::PeriodUpdate& out) {
  Reader r(v);
  return periodUpdate(r, Path::Root(), out);
}

twerrors::Result<std::vector<models::ActivityUpdate>> ReadActivityUpdates(const json::Value& v) {
  return updateList<models::ActivityUpdate, activityUpdate>(v, "ActivityUpdate");
}

twerrors::Result<std::vector<models::PeriodUpdate>> ReadPeriodUpdates(const json::Value& v) {
  return updateList<models::PeriodUpdate, periodUpdate>(v, "PeriodUpdate");
}

}  // namespace tidewren::wire
