#include "admin/kinds.h"

#include <unordered_set>

#include "models/activity.h"
#include "models/period.h"
#include "models/token.h"
#include "models/user.h"
#include "recordcodec/codec.h"

namespace tidewren::admin {

namespace {

// The owner of a record of a model with a UserID.
template <class Model>
twerrors::Status ownerOf(std::string_view bytes, IndexKeys& out) {
  Model m;
  if (auto st = recordcodec::Decode(bytes, m); !st) return st;
  out.Owner = std::move(m.UserID);
  return {};
}

twerrors::Status periodKeys(std::string_view bytes, IndexKeys& out) {
  models::Period p;
  if (auto st = recordcodec::Decode(bytes, p); !st) return st;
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
twerrors::Status ownerAndLookupOf(std::string_view bytes, IndexKeys& out) {
  Model m;
  if (auto st = recordcodec::Decode(bytes, m); !st) return st;
  out.Owner = std::move(m.UserID);
  out.Lookup = std::move(m.*Key);
  return {};
}

// Personal access tokens carry a lookup key: the hash of their secret.
constexpr Kind kKinds[] = {
    {"users", "User", "users", nullptr},
    {"sessions", "UserSession", "user_sessions", &ownerOf<models::UserSession>},
    {"activities", "Activity", "activities", &ownerOf<models::Activity>},
    {"periods", "Period", "periods", &periodKeys, true},
    {"tokens", "Token", "tokens", &ownerAndLookupOf<models::Token, &models::Token::Hash>, false, "TokenHash", "hash"},
};

}  // namespace

std::span<const Kind> Kinds() { return kKinds; }

}  // namespace tidewren::admin
