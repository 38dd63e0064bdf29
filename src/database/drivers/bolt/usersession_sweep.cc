// Sweeping dead sessions out of the bucket "UserSession" and its index.
#include <string>
#include <vector>

#include "database/drivers/bolt/codec.h"
#include "database/drivers/bolt/errors.h"
#include "database/drivers/bolt/records.h"
#include "database/drivers/bolt/usersession.h"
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
    const ctx::Context&, const chrono::Time& now, std::string_view after, std::size_t limit) {
  SweepStep step;
  if (limit == 0) return step;
  // Looked at in a read snapshot, so the decoding keeps off the writer.
  std::vector<deadSession> dead;
  auto seen = db->View([&](kv::Tx& tx) -> Status {
    auto b = recordBucket(tx, kUserSessionBucket);
    if (!b) return twerrors::Fail(b.error());
    auto c = b->NewCursor();
    if (!c) return twerrors::Fail(c.error());
    auto e = after.empty() ? c->First() : c->Seek(after);
    if (e && *e && (*e)->Key == after) e = c->Next();
    for (std::size_t looked = 0;; e = c->Next()) {
      if (!e) return twerrors::Fail(e.error());
      if (!*e) return {};
      models::UserSession session;
      if (codec::Decode((*e)->Value, session) && !session.IsLive(now)) {
        dead.push_back({std::string((*e)->Key), std::string((*e)->Value)});
      }
      if (++looked == limit) {
        step.next = std::string((*e)->Key);
        return {};
      }
    }
  });
  if (!seen) return twerrors::Fail(seen.error());
  if (dead.empty()) return step;

  auto removed = db->Update([&](kv::Tx& tx) -> Status {
    auto b = recordBucket(tx, kUserSessionBucket);
    if (!b) return twerrors::Fail(b.error());
    std::vector<std::string> gone;
    for (const deadSession& d : dead) {
      auto raw = b->Get(d.id);
      if (!raw) return twerrors::Fail(raw.error());
      // Changed since (extended, saved again) or gone already: not this sweep's to remove.
      if (*raw && **raw == d.raw) gone.push_back(d.id);
    }
    for (const std::string& id : gone) {
      TW_TRY(b->Delete(id));
    }
    auto itx = userIdIdx.WithTx(tx);
    if (!itx) return twerrors::Fail(itx.error());
    TW_TRY(itx->RemoveAll(gone));
    step.removed = gone.size();
    return {};
  });
  if (!removed) return twerrors::Fail(removed.error());
  return step;
}

}  // namespace tidewren::bolt
