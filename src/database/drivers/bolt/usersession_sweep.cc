// Sweeping dead sessions out of the bucket "UserSession" and its index.
#include <string>
#include <vector>

#include "database/drivers/bolt/errors.h"
#include "database/drivers/bolt/records.h"
#include "database/drivers/bolt/usersession.h"
#include "recordcodec/codec.h"
#include "twerrors/try.h"

namespace tidewren::bolt {

namespace {

// A session found dead, with its stored bytes as they were seen.
struct deadSession {
  std::string id;
  std::string raw;
};

}  // namespace

Result<repositories::UserSessionRepository::SweepStep> userSessionRepository::RemoveExpired(
    const chrono::Time& now, std::string_view after, std::size_t limit) {
  SweepStep step;
  if (limit == 0) return step;
  // Looked at in a read snapshot, so the decoding keeps off the writer.
  std::vector<deadSession> dead;
  TW_TRY(db->View([&](kv::Tx& tx) -> Status {
    TW_ASSIGN(step.next, sweepStep(tx, kUserSessionBucket, after, limit, [&](const kv::Entry& e) {
      models::UserSession session;
      if (recordcodec::Decode(e.Value, session) && !session.IsLive(now)) {
        dead.push_back({std::string(e.Key), std::string(e.Value)});
      }
    }));
    return {};
  }));
  if (dead.empty()) return step;

  TW_TRY(db->Update([&](kv::Tx& tx) -> Status {
    TW_ASSIGN(const kv::Bucket b, recordBucket(tx, kUserSessionBucket));
    std::vector<std::string> gone;
    for (const deadSession& d : dead) {
      TW_ASSIGN(const std::optional<std::string_view> raw, b.Get(d.id));
      // Changed since (extended, saved again) or gone already: not this sweep's to remove.
      if (raw && *raw == d.raw) gone.push_back(d.id);
    }
    TW_ASSIGN(const kv::Bucket epochs, recordBucket(tx, kSessionAccountBucket));
    for (const std::string& id : gone) {
      TW_TRY(b.Delete(id));
      TW_TRY(epochs.Delete(id));
    }
    TW_ASSIGN(const indexTx itx, userIdIdx.WithTx(tx));
    TW_TRY(itx.RemoveAll(gone));
    step.removed = gone.size();
    return {};
  }));
  return step;
}

}  // namespace tidewren::bolt
