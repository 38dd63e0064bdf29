// Activities: identifiers, sub-activity lookup, updates and ordering.
#include "models/activity.h"

#include <algorithm>

#include "internal/generate/id.h"

namespace tidewren::models {

void Activity::GenerateIDs() {
  ID = generate::ID("A", 12);
  // A null list stays null and is not turned into an empty one.
  if (!SubActivities) return;
  for (auto& sub : *SubActivities) sub.ID = generate::ID("AS", 16);
}

// The pointer goes stale once the list grows or loses an element, so use it before the next AddSub
// or RemoveSub.
models::SubActivity* Activity::SubActivity(std::string_view id) {
  if (!SubActivities) return nullptr;
  auto it = std::ranges::find(*SubActivities, id, &models::SubActivity::ID);
  return it == SubActivities->end() ? nullptr : &*it;
}

const models::SubActivity* Activity::SubActivity(std::string_view id) const {
  // The cast lets both overloads share one search, which changes nothing.
  return const_cast<Activity*>(this)->SubActivity(id);
}

// Steps run as set, add, edit, remove, and ActivityEdit::Apply mirrors them, so change both
// together. An error does not undo earlier steps: SetName with an unknown EditSub ID returns
// NotFound, but the new name stays. Setting a field to the value it already has still counts as a
// change.
twerrors::Result<bool> Activity::ApplyUpdate(const ActivityUpdate& update) {
  if (update.SetName) Name = *update.SetName;
  if (update.SetIcon) Icon = *update.SetIcon;
  if (update.SetDailyBonus) DailyBonus = *update.SetDailyBonus;
  bool changed = update.SetName || update.SetIcon || update.SetDailyBonus;

  if (update.AddSub) {
    models::SubActivity sub = *update.AddSub;
    sub.ID = generate::ID("SA", 16);
    if (!SubActivities) SubActivities.emplace();
    SubActivities->push_back(std::move(sub));
    changed = true;
  }

  if (update.EditSub) {
    models::SubActivity* sub = SubActivity(update.EditSub->ID);
    if (sub == nullptr) return twerrors::Fail(twerrors::NotFound("Sub-activity you're trying to edit"));
    sub->Name = update.EditSub->Name;
    sub->UnitName = update.EditSub->UnitName;
    sub->Value = update.EditSub->Value;
    changed = true;
  }

  if (update.RemoveSub) {
    models::SubActivity* sub = SubActivity(*update.RemoveSub);
    if (sub == nullptr) return twerrors::Fail(twerrors::NotFound("Sub-activity you're trying to remove"));
    // The pointer difference gives the index to erase. Later elements keep their order, and
    // removing the last one leaves an empty list, not null.
    SubActivities->erase(SubActivities->begin() + (sub - SubActivities->data()));
    changed = true;
  }

  return changed;
}

// Activities with the same name are equivalent here, so std::sort may leave them in either order.
bool ActivitiesByName(const Activity& a, const Activity& b) {
  // std::string compares through char_traits<char>, which orders as unsigned char.
  return a.Name < b.Name;
}

}  // namespace tidewren::models
