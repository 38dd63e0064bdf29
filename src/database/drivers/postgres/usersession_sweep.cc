// Sweeping dead sessions out of the table user_sessions.
#include <cstdint>
#include <string>
#include <vector>

#include "database/drivers/postgres/records.h"
#include "database/drivers/postgres/usersession.h"

namespace tidewren::postgres {

namespace {

constexpr Statement kSweepScan{"tw_session_sweep_scan",
                               "SELECT id, data FROM user_sessions WHERE id > $1 ORDER BY id LIMIT $2"};
// Removes each listed session only while its payload is still the one that was found dead.
constexpr Statement kSweepRemove{"tw_session_sweep_remove",
                                 "DELETE FROM user_sessions AS s "
                                 "USING unnest($1::bytea[], $2::bytea[]) AS d(id, data) "
                                 "WHERE s.id = d.id AND s.data = d.data"};

}  // namespace

Result<repositories::UserSessionRepository::SweepStep> userSessionRepository::RemoveExpired(
    const ctx::Context&, const chrono::Time& now, std::string_view after, std::size_t limit) {
  SweepStep step;
  if (limit == 0) return step;
  std::vector<std::string> ids, payloads;
  auto seen = db->Run(Mode::kStatement, [&](Conn& conn) -> Status {
    ids.clear();
    payloads.clear();
    step.next.reset();
    auto rows = conn.Exec(kSweepScan, {after, int8Param(limit)});
    if (!rows) return twerrors::Fail(rows.error());
    for (int i = 0; i < rows->Count(); ++i) {
      models::UserSession session;
      if (recordcodec::Decode(rows->Bytes(i, 1), session) && !session.IsLive(now)) {
        ids.emplace_back(rows->Bytes(i, 0));
        payloads.emplace_back(rows->Bytes(i, 1));
      }
    }
    if (static_cast<std::size_t>(rows->Count()) == limit) step.next = std::string(rows->Bytes(rows->Count() - 1, 0));
    return {};
  });
  if (!seen) return twerrors::Fail(seen.error());
  if (ids.empty()) return step;

  auto removed = db->Run(Mode::kStatement, [&](Conn& conn) -> Status {
    auto r = conn.Exec(kSweepRemove, {ByteaArray(ids), ByteaArray(payloads)});
    if (!r) return twerrors::Fail(r.error());
    step.removed = static_cast<std::size_t>(r->Affected());
    return {};
  });
  if (!removed) return twerrors::Fail(removed.error());
  return step;
}

}  // namespace tidewren::postgres
