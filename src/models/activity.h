// Activities, their sub-activities and the updates that change them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "twerrors/twerrors.h"

namespace tidewren::models {

struct SubActivity {
  std::string ID;  // "AS..." when made with the activity, "SA..." when added later
  std::string Name;
  std::string UnitName;
  double Value = 0;  // points per unit

  bool operator==(const SubActivity&) const = default;
};

struct ActivityUpdate {
  std::optional<models::SubActivity> AddSub;
  std::optional<models::SubActivity> EditSub;
  std::optional<std::string> RemoveSub;
  std::optional<std::string> SetName;
  std::optional<std::string> SetIcon;
  std::optional<std::int64_t> SetDailyBonus;
};

struct Activity {
  std::string ID;  // "A" + 11
  std::string UserID;
  std::string Name;
  std::string Icon;
  std::int64_t DailyBonus = 0;
  std::optional<std::vector<models::SubActivity>> SubActivities;  // null or a list

  // Fresh "A" ID for the activity, fresh "AS" IDs for every sub-activity.
  void GenerateIDs();
  // The first sub-activity with that ID, as a pointer into the list, or null.
  models::SubActivity* SubActivity(std::string_view id);
  const models::SubActivity* SubActivity(std::string_view id) const;
  // Applies one update in the fixed step order; gives whether it changed anything.
  twerrors::Result<bool> ApplyUpdate(const ActivityUpdate& update);
  // Applies `updates` in order, as ApplyUpdate one after another would, in time linear in the
  // activity and the updates. Gives whether any changed the activity; on an error the activity
  // is left valid but unspecified.
  [[nodiscard]] twerrors::Result<bool> ApplyUpdates(std::span<const ActivityUpdate> updates);

  bool operator==(const Activity&) const = default;
};

// Ordering by Name in unsigned byte order (for std::sort).
bool ActivitiesByName(const Activity& a, const Activity& b);

}  // namespace tidewren::models
