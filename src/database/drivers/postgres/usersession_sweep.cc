// Sweeping dead sessions out of the table user_sessions.
#include <cstdint>
#include <string>
#include <vector>

#include "database/drivers/postgres/records.h"
#include "database/drivers/postgres/usersession.h"

namespace tidewren::postgres {

namespace {

// Continues from the last ID seen instead of using an offset, so rows deleted by earlier steps do
// not shift later ones out of view.
constexpr Statement kSweepScan{"tw_session_sweep_scan",
                               "SELECT id, data FROM user_sessions WHERE id > $1 ORDER BY id LIMIT $2"};
// Removes each listed session only while its payload is still the one that was found dead.
constexpr Statement kSweepRemove{"tw_session_sweep_remove",
                                 "DELETE FROM user_sessions AS s "
                                 "USING unnest($1::bytea[], $2::bytea[]) AS d(id, data) "
                                 "WHERE s.id = d.id AND s.data = d.data"};

}  // namespace

Result<repositories::UserSessionRepository::SweepStep> userSessionRepository::RemoveExpired(
    const chrono::Time& now, std::string_view after, std::size_t limit) {
  SweepStep step;
  if (limit == 0) return step;
  std::vector<std::string> ids, payloads;
  TW_TRY(db->Run(Mode::kStatement, [&](Conn& conn) -> Status {
    ids.clear();
    payloads.clear();
    step.next.reset();
    TW_ASSIGN(auto rows, conn.Exec(kSweepScan, {after, int8Param(limit)}));
    for (int i = 0; i < rows.Count(); ++i) {
      models::UserSession session;
      if (recordcodec::Decode(rows.Bytes(i, 1), session) && !session.IsLive(now)) {
        ids.emplace_back(rows.Bytes(i, 0));
        payloads.emplace_back(rows.Bytes(i, 1));
      }
    }
    if (static_cast<std::size_t>(rows.Count()) == limit) step.next = std::string(rows.Bytes(rows.Count() - 1, 0));
    return {};
  }));
  if (ids.empty()) return step;

  TW_TRY(db->Run(Mode::kStatement, [&](Conn& conn) -> Status {
    TW_ASSIGN(auto r, conn.Exec(kSweepRemove, {ByteaArray(ids), ByteaArray(payloads)}));
    step.removed = static_cast<std::size_t>(r.Affected());
    return {};
  }));
  return step;
}

}  // namespace tidewren::postgres
