#include "database/drivers/postgres/user.h"

#include "database/drivers/postgres/records.h"
#include "twerrors/try.h"

namespace tidewren::postgres {

namespace {

constexpr Statement kFind{"tw_user_find", "SELECT data FROM users WHERE id = $1"};
constexpr Statement kList{"tw_user_list", "SELECT data FROM users ORDER BY id"};
constexpr Statement kRemove{"tw_user_remove", "DELETE FROM users WHERE id = $1"};
// Sending this twice with the same values leaves the same row, so Save gets by with a plain
// statement where SaveIfAbsent needs a transaction.
constexpr Statement kSave{"tw_user_save",
                          "INSERT INTO users (id, data) VALUES ($1, $2) "
                          "ON CONFLICT (id) DO UPDATE SET data = EXCLUDED.data"};
constexpr Statement kSaveIfAbsent{"tw_user_save_if_absent",
                                  "INSERT INTO users (id, data) VALUES ($1, $2) ON CONFLICT (id) DO NOTHING"};

}  // namespace

Result<models::User> userRepository::FindID(std::string_view id) {
  return findRecord<models::User>(*db, kFind, id, "User");
}

Result<std::vector<models::User>> userRepository::List() {
  std::vector<models::User> out;
  TW_TRY(db->Run(Mode::kStatement, [&](Conn& conn) -> Status {
    TW_ASSIGN(const Rows rows, conn.Exec(kList, {}));
    TW_ASSIGN(out, decodeAll<models::User>(rows));
    return {};
  }));
  return out;
}

Status userRepository::Remove(const models::User& user) {
  return db->Run(Mode::kStatement, [&](Conn& conn) -> Status {
    return done(conn.Exec(kRemove, {user.ID}));
  });
}

Status userRepository::Save(const models::User& user) {
  TW_TRY(checkKey(user.ID));
  TW_ASSIGN(const std::string data, recordcodec::Encode(user));
  return db->Run(Mode::kStatement, [&](Conn& conn) -> Status {
    return done(conn.Exec(kSave, {user.ID, data}));
  });
}

Result<bool> userRepository::SaveIfAbsent(const models::User& user) {
  TW_TRY(checkKey(user.ID));
  TW_ASSIGN(const std::string data, recordcodec::Encode(user));
  bool saved = false;
  // A transaction of its own: should the connection drop while the insert runs, the retry
  // cannot mistake the first attempt's row for someone else's.
  TW_TRY(db->Run(Mode::kTransaction, [&](Conn& conn) -> Status {
    TW_ASSIGN(const Rows r, conn.Exec(kSaveIfAbsent, {user.ID, data}));
    saved = r.Affected() == 1;
    return {};
  }));
  return saved;
}

}  // namespace tidewren::postgres
