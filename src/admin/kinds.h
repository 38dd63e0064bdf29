// The kinds of record a whole-store copy moves, and what each one's indexes need of it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "twerrors/twerrors.h"

namespace tidewren::admin {

// What the indexes of a store take from one record.
struct IndexKeys {
  std::string Owner;                        // the UserID, for kinds listed by user
  std::string Lookup;                       // kinds found by a unique key: that key
  std::vector<std::string> GoalActivities;  // periods: distinct goal activities, in goal order
};

// One kind of record: where each driver keeps it and how its index keys are read from its
// stored bytes (null for kinds without indexes).
struct Kind {
  std::string_view Name;    // for messages: "periods"
  std::string_view Bucket;  // the embedded store's root bucket: "Period"
  std::string_view Table;   // the PostgreSQL table: "periods"
  twerrors::Status (*Keys)(std::string_view bytes, IndexKeys& out);
  bool HasGoalActivities = false;  // periods: also indexed by their goals' activities
  // Kinds found by a unique key besides their ID: the embedded store's root bucket from that
  // key to the ID, and the PostgreSQL column beside the record that holds the key.
  std::string_view LookupBucket = {};
  std::string_view LookupColumn = {};
};

// Every kind, in the order they are copied. A kind whose bucket or table is missing from the
// source is left out; one missing from the target while the source has records is a fault.
std::span<const Kind> Kinds();

}  // namespace tidewren::admin
