#include "database/drivers/bolt/usersession.h"

#include <algorithm>

#include "database/drivers/bolt/errors.h"
#include "database/drivers/bolt/prepared.h"
#include "database/drivers/bolt/records.h"
#include "recordcodec/account.h"
#include "recordcodec/codec.h"
#include "twerrors/try.h"

namespace tidewren::bolt {

Result<std::unique_ptr<userSessionRepository>> newUserSessionRepository(std::shared_ptr<kv::Store> db) {
  TW_TRY(createRecordBucket(*db, kUserSessionBucket));
  TW_TRY(createRecordBucket(*db, kSessionAccountBucket));
  TW_ASSIGN(auto idx, newModelIndex(*db, kUserSessionBucket, "UserID"));
  return std::make_unique<userSessionRepository>(std::move(db), std::move(idx));
}

Result<models::UserSession> userSessionRepository::FindID(std::string_view id) {
  models::UserSession session;
  bool found = false;
  TW_TRY(db->View([&](kv::Tx& tx) -> Status {
    TW_ASSIGN(auto f, findInto(tx, kUserSessionBucket, id, session));
    found = f;
    return {};
  }));
  if (!found) return twerrors::Fail(twerrors::NotFound("Session"));
  return session;
}

Result<std::vector<models::UserSession>> userSessionRepository::List() {
  std::vector<models::UserSession> out;
  TW_TRY(db->View([&](kv::Tx& tx) -> Status {
    TW_ASSIGN(auto list, listAll<models::UserSession>(tx, kUserSessionBucket));
    out = std::move(list);
    return {};
  }));
  return out;
}

Result<std::vector<models::UserSession>> userSessionRepository::ListUser(const models::User& user) {
  std::vector<models::UserSession> out;
  TW_TRY(db->View([&](kv::Tx& tx) -> Status {
    TW_ASSIGN(auto itx, userIdIdx.WithTx(tx));
    TW_ASSIGN(auto ids, itx.Get(user.ID));
    // Every listed session must be there: a missing one fails the call.
    TW_ASSIGN(auto list, listIDs<models::UserSession>(tx, kUserSessionBucket, ids, false));
    out = std::move(list);
    return {};
  }));
  return out;
}

Status userSessionRepository::removeIn(kv::Tx& tx, const indexTx& itx, std::string_view id) const {
  TW_ASSIGN(auto b, recordBucket(tx, kUserSessionBucket));
  TW_TRY(b.Delete(id));
  TW_ASSIGN(auto epochs, recordBucket(tx, kSessionAccountBucket));
  TW_TRY(epochs.Delete(id));
  return itx.Set(id, {});
}

Status userSessionRepository::Remove(const models::UserSession& session) {
  return db->Update([&](kv::Tx& tx) -> Status {
    TW_ASSIGN(auto itx, userIdIdx.WithTx(tx));
    return removeIn(tx, itx, session.ID);
  });
}

Status userSessionRepository::RemoveUser(const models::User& user) {
  return db->Update([&](kv::Tx& tx) -> Status {
    TW_ASSIGN(auto itx, userIdIdx.WithTx(tx));
    TW_ASSIGN(auto ids, itx.Get(user.ID));
    for (const std::string& id : ids) {
      TW_TRY(removeIn(tx, itx, id));
    }
    return {};
  });
}

Status userSessionRepository::Save(const models::UserSession& session) {
  TW_ASSIGN(auto data, recordcodec::Encode(session));
  return db->Update([&](kv::Tx& tx) -> Status {
    TW_ASSIGN(auto b, recordBucket(tx, kUserSessionBucket));
    TW_TRY(b.Put(session.ID, data));
    TW_ASSIGN(auto itx, userIdIdx.WithTx(tx));
    return itx.Set(session.ID, {session.UserID});
  });
}

Status userSessionRepository::Create(const models::UserSession& session, std::size_t keep,
                                     std::optional<models::Stamp> stamp) {
  TW_ASSIGN(const std::string data, recordcodec::Encode(session));
  keep = std::max<std::size_t>(keep, 1);
  return RunPrepared(*db, [&](kv::Tx& tx) -> Result<std::optional<preparedWrite>> {
    preparedWrite write;
    TW_ASSIGN(const indexTx itx, userIdIdx.WithTx(tx));
    std::vector<indexRecord> records{{session.ID, {session.UserID}}};
    // The list is in first-saved order: the oldest sessions lead it.
    TW_ASSIGN(std::vector<std::string> held, itx.Get(session.UserID));
    std::erase(held, session.ID);
    for (std::size_t i = 0; i + keep <= held.size(); ++i) {
      records.push_back({held[i], {}});
      write.Put(kUserSessionBucket, held[i], std::nullopt);
      write.Put(kSessionAccountBucket, held[i], std::nullopt);
    }
    TW_ASSIGN(indexRewrite rewrite, itx.PrepareAll(records));
    write.Rewrite(userIdIdx, std::move(rewrite));
    write.Put(kUserSessionBucket, session.ID, data);
    // A session saved again under its ID keeps no epoch of its earlier life.
    write.Put(kSessionAccountBucket, session.ID,
              stamp ? std::optional<std::string>(recordcodec::EncodeStamp(*stamp)) : std::nullopt);
    return write;
  });
}

Result<bool> userSessionRepository::SaveIfPresent(const models::UserSession& session) {
  TW_ASSIGN(auto data, recordcodec::Encode(session));
  bool saved = false;
  auto st = db->Update([&](kv::Tx& tx) -> Status {
    TW_ASSIGN(auto b, recordBucket(tx, kUserSessionBucket));
    TW_ASSIGN(auto existing, b.Get(session.ID));
    if (!existing) return twerrors::Fail(errUnchanged);
    TW_TRY(b.Put(session.ID, data));
    TW_ASSIGN(auto itx, userIdIdx.WithTx(tx));
    TW_TRY(itx.Set(session.ID, {session.UserID}));
    saved = true;
    return {};
  });
  if (!st && !st.error().SameAs(errUnchanged)) return twerrors::Fail(st.error());
  return saved;
}

}  // namespace tidewren::bolt
