// A list of updates applied to an activity at once, in time linear in the activity and the updates.
#include <cstddef>

#include "internal/generate/id.h"
#include "models/activity.h"
#include "models/internal/list_edit.h"
#include "models/internal/positions.h"
#include "twerrors/try.h"

namespace tidewren::models {
namespace {

using internal::ListEdit;
using internal::Positions;

// Up to two updates go through ApplyUpdate one after another: their searches cost less than
// indexing the list, as measured for periods (bench/micro_models.cc).
constexpr std::size_t kDirectUpdates = 2;

// An activity under a run of updates: its sub-activities indexed once, only by the IDs the
// updates look up; each step then is as ApplyUpdate's, in O(1).
// REQUIRES: the activity and the updates outlive it; nothing else changes the activity meanwhile.
class ActivityEdit {
 public:
  ActivityEdit(Activity& activity, std::span<const ActivityUpdate> updates)
      : activity_(activity), subs_(activity.SubActivities) {
    for (const ActivityUpdate& u : updates) {
      if (u.EditSub) subAt_.Want(u.EditSub->ID);
      if (u.RemoveSub) subAt_.Want(*u.RemoveSub);
    }
    if (!subAt_.Idle()) {
      for (std::size_t pos = 0; pos < subs_.Size(); ++pos) subAt_.Add(subs_.At(pos).ID, pos);
    }
  }

  // The steps of ApplyUpdate for one update.
  twerrors::Result<bool> Apply(const ActivityUpdate& update);

  // Writes the list back. Nothing may be used after.
  void Finish() { subs_.Finish(); }

 private:
  Activity& activity_;
  ListEdit<models::SubActivity> subs_;
  Positions subAt_;  // by sub-activity ID
};

twerrors::Result<bool> ActivityEdit::Apply(const ActivityUpdate& update) {
  if (update.SetName) activity_.Name = *update.SetName;
  if (update.SetIcon) activity_.Icon = *update.SetIcon;
  if (update.SetDailyBonus) activity_.DailyBonus = *update.SetDailyBonus;
  bool changed = update.SetName || update.SetIcon || update.SetDailyBonus;

  if (update.AddSub) {
    models::SubActivity sub = *update.AddSub;
    sub.ID = generate::ID("SA", 16);
    const std::size_t pos = subs_.Append(std::move(sub));
    subAt_.Add(subs_.At(pos).ID, pos);
    changed = true;
  }

  if (update.EditSub) {
    const std::size_t pos = subAt_.First(update.EditSub->ID);
    if (pos == Positions::kNone) return twerrors::Fail(twerrors::NotFound("Sub-activity you're trying to edit"));
    models::SubActivity& sub = subs_.At(pos);
    sub.Name = update.EditSub->Name;
    sub.UnitName = update.EditSub->UnitName;
    sub.Value = update.EditSub->Value;
    changed = true;
  }

  if (update.RemoveSub) {
    const std::size_t pos = subAt_.First(*update.RemoveSub);
    if (pos == Positions::kNone) return twerrors::Fail(twerrors::NotFound("Sub-activity you're trying to remove"));
    subs_.Remove(pos);
    subAt_.DropFirst(*update.RemoveSub);
    changed = true;
  }

  return changed;
}

}  // namespace

twerrors::Result<bool> Activity::ApplyUpdates(std::span<const ActivityUpdate> updates) {
  bool changed = false;
  if (updates.size() <= kDirectUpdates) {
    for (const ActivityUpdate& u : updates) {
      TW_ASSIGN(const bool applied, ApplyUpdate(u));
      changed = changed || applied;
    }
    return changed;
  }
  ActivityEdit edit(*this, updates);
  for (const ActivityUpdate& u : updates) {
    TW_ASSIGN(const bool applied, edit.Apply(u));
    changed = changed || applied;
  }
  edit.Finish();
  return changed;
}

}  // namespace tidewren::models
