// How each kind of record is read for its index keys.
#include "admin/kinds.h"

#include <unordered_set>

#include "models/activity.h"
#include "models/period.h"
#include "models/token.h"
#include "models/user.h"
#include "recordcodec/codec.h"
#include "twerrors/try.h"

namespace tidewren::admin {

namespace {

// The owner of a record of a model with a UserID.
template <class Model>
twerrors::Status ownerOf(std::string_view bytes, database::IndexKeys& out) {
  Model m;
  TW_TRY(recordcodec::Decode(bytes, m));
  out.Owner = std::move(m.UserID);
  return {};
}

twerrors::Status periodKeys(std::string_view bytes, database::IndexKeys& out) {
  models::Period p;
  TW_TRY(recordcodec::Decode(bytes, p));
  out.Owner = std::move(p.UserID);
  if (!p.Goals) return {};
  std::unordered_set<std::string> seen;
  for (models::PeriodGoal& g : *p.Goals) {
    if (seen.insert(g.ActivityID).second) out.GoalActivities.push_back(std::move(g.ActivityID));
  }
  return {};
}

// The owner and the unique lookup key of a record of a model with a UserID and that key.
template <class Model, std::string Model::*Key>
twerrors::Status ownerAndLookupOf(std::string_view bytes, database::IndexKeys& out) {
  Model m;
  TW_TRY(recordcodec::Decode(bytes, m));
  out.Owner = std::move(m.UserID);
  out.Lookup = std::move(m.*Key);
  return {};
}

constexpr Kind kKinds[] = {
    {"users", database::RecordKind::kUsers, nullptr},
    {"sessions", database::RecordKind::kSessions, &ownerOf<models::UserSession>},
    {"activities", database::RecordKind::kActivities, &ownerOf<models::Activity>},
    {"periods", database::RecordKind::kPeriods, &periodKeys},
    // Personal access tokens carry a lookup key: the hash of their secret.
    {"tokens", database::RecordKind::kTokens, &ownerAndLookupOf<models::Token, &models::Token::Hash>},
    // The state beside the records, after the sessions and tokens its stamps belong to.
    {"account states", database::RecordKind::kAccounts, nullptr},
    {"session stamps", database::RecordKind::kSessionStamps, nullptr},
    {"token stamps", database::RecordKind::kTokenStamps, nullptr},
    {"invites", database::RecordKind::kInvites, nullptr},
};

}  // namespace

std::span<const Kind> Kinds() { return kKinds; }

}  // namespace tidewren::admin
