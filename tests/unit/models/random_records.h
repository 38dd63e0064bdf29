// Small random periods, activities and update lists for equivalence tests. Keys come from tiny
// alphabets, so duplicates (as older stored data may hold) and collisions are frequent.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "models/activity.h"
#include "models/period.h"

namespace tidewren::models::testing {

class RandomRecords {
 public:
  explicit RandomRecords(std::uint64_t seed) : rng_(seed) {}

  bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  std::size_t Below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  std::int64_t Int() { return std::uniform_int_distribution<std::int64_t>(-5, 5)(rng_); }
  // The risk of one case: most fail early, some run long.
  double Risk() { return Pick(std::vector<double>{1.0, 0.3, 0.1}); }
  template <class T>
  const T& Pick(const std::vector<T>& from) { return from[Below(from.size())]; }

  // A list of 0..max-1 elements, or null one time in ten.
  template <class F>
  auto List(std::size_t max, F make) -> std::optional<std::vector<decltype(make())>> {
    if (Chance(0.1)) return std::nullopt;
    std::vector<decltype(make())> list(Below(max));
    for (auto& e : list) e = make();
    return list;
  }

  std::string Tag() { return Pick(kTags); }
  std::string GoalID() { return Pick(kGoalIDs); }
  std::string ActivityID() { return Pick(kActivityIDs); }
  std::string LogID() { return Pick(kLogIDs); }

  PeriodGoal Goal() {
    return PeriodGoal{.ID = GoalID(), .ActivityID = ActivityID(), .PointCount = Int(), .SubGoals = List(4, [this] {
                        return PeriodSubGoal{.ID = Pick(kSubGoalIDs), .Name = "s", .Multiplier = 1.5};
                      })};
  }

  PeriodLog Log() {
    return PeriodLog{.Date = chrono::Time(Int(), 0), .ID = LogID(), .SubActivityID = "AS1", .GoalID = GoalID(),
                     .SubGoalID = Pick(kSubGoalIDs), .Amount = Int()};
  }

  Period MakePeriod() {
    return Period{.ID = "P1", .Name = "p", .Tags = List(7, [this] { return Tag(); }),
                  .Goals = List(6, [this] { return Goal(); }), .Logs = List(7, [this] { return Log(); })};
  }

  // One update holding each operation with some chance; the operations that can fail come
  // with `risk` times their usual chance, and activity IDs of added goals are mostly fresh,
  // so that long lists succeed too.
  PeriodUpdate MakePeriodUpdate(double risk) {
    PeriodUpdate u;
    if (Chance(0.05)) u.SetFrom = chrono::Time(Int(), 0, 60);
    if (Chance(0.05)) u.SetTo = chrono::Time(Int(), 0);
    if (Chance(0.05)) u.SetName = "n" + std::to_string(Below(3));
    if (Chance(0.3 * risk)) u.AddLog = PeriodLog{.ID = "client", .GoalID = Chance(0.3) ? std::string(kNewGoalID) : GoalID(),
                                                 .SubmitTime = chrono::Time(7, 0), .Amount = Int()};
    if (Chance(0.2 * risk)) u.RemoveLog = LogID();
    if (Chance(0.25)) {
      u.AddGoal = Goal();
      if (Chance(1 - 0.4 * risk)) u.AddGoal->ActivityID = "fresh" + std::to_string(fresh_++);
    }
    if (Chance(0.15 * risk)) u.ReplaceGoal = Goal();
    if (Chance(0.15 * risk)) u.RemoveGoal = GoalID();
    if (Chance(0.3)) u.AddTag = Tag();
    if (Chance(0.3)) u.RemoveTag = Tag();
    return u;
  }

  Activity MakeActivity() {
    return Activity{.ID = "A1", .Name = "a", .SubActivities = List(6, [this] { return Sub(); })};
  }

  ActivityUpdate MakeActivityUpdate(double risk) {
    ActivityUpdate u;
    if (Chance(0.3)) u.AddSub = Sub();
    if (Chance(0.3 * risk)) u.EditSub = SubActivity{.ID = Pick(kSubIDs), .Name = "e" + std::to_string(Below(3)),
                                                    .UnitName = "u", .Value = static_cast<double>(Int())};
    if (Chance(0.3 * risk)) u.RemoveSub = Pick(kSubIDs);
    if (Chance(0.1)) u.SetName = "n";
    if (Chance(0.05)) u.SetIcon = "i";
    if (Chance(0.05)) u.SetDailyBonus = Int();
    return u;
  }

  // A list of 0..max-1 updates.
  template <class F>
  auto Updates(std::size_t max, F make) {
    std::vector<decltype(make())> list(Below(max));
    for (auto& u : list) u = make();
    return list;
  }

 private:
  SubActivity Sub() { return SubActivity{.ID = Pick(kSubIDs), .Name = "s", .UnitName = "km", .Value = 1}; }

  // "" is a key like any other; "NEW" is also a stored goal ID now and then.
  inline static const std::vector<std::string> kTags = {"a", "b", "c", "", "A"};
  inline static const std::vector<std::string> kGoalIDs = {"G1", "G2", "G3", "", std::string(kNewGoalID)};
  inline static const std::vector<std::string> kActivityIDs = {"A1", "A2", "A3", ""};
  inline static const std::vector<std::string> kSubGoalIDs = {"S1", "S2", ""};
  inline static const std::vector<std::string> kLogIDs = {"L1", "L2", "L3", "", "client"};
  inline static const std::vector<std::string> kSubIDs = {"AS1", "AS2", "SA3", "", "client"};

  std::mt19937_64 rng_;
  std::size_t fresh_ = 0;
};

// Replaces each generated ID (all are longer than the keys of RandomRecords) by "#n", n
// counting first appearances in list order, so that records made by separate runs compare by
// structure: which goal a log's GoalID names stays visible.
class IDNames {
 public:
  void Apply(Period& p) {
    if (p.Goals) {
      for (auto& g : *p.Goals) {
        Name(g.ID);
        if (g.SubGoals) {
          for (auto& s : *g.SubGoals) Name(s.ID);
        }
      }
    }
    if (p.Logs) {
      for (auto& l : *p.Logs) {
        Name(l.ID);
        Name(l.GoalID);
      }
    }
  }
  void Apply(Activity& a) {
    if (a.SubActivities) {
      for (auto& s : *a.SubActivities) Name(s.ID);
    }
  }

 private:
  void Name(std::string& id) {
    if (id.size() < 10) return;
    auto [it, added] = names_.try_emplace(id, "#" + std::to_string(names_.size()));
    id = it->second;
  }
  std::map<std::string, std::string> names_;
};

template <class Record>
Record WithIDNames(Record r) {
  IDNames().Apply(r);
  return r;
}

}  // namespace tidewren::models::testing
