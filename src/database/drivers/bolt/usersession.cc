#include "database/drivers/bolt/usersession.h"

#include <algorithm>

#include "database/drivers/bolt/errors.h"
#include "database/drivers/bolt/prepared.h"
#include "database/drivers/bolt/records.h"
#include "recordcodec/codec.h"
#include "twerrors/try.h"

namespace tidewren::bolt {

Result<std::unique_ptr<userSessionRepository>> newUserSessionRepository(std::shared_ptr<kv::Store> db) {
  if (auto st = createRecordBucket(*db, kUserSessionBucket); !st) return twerrors::Fail(st.error());
  auto idx = newModelIndex(*db, kUserSessionBucket, "UserID");
  if (!idx) return twerrors::Fail(idx.error());
  return std::make_unique<userSessionRepository>(std::move(db), std::move(*idx));
}

Result<models::UserSession> userSessionRepository::FindID(const ctx::Context&, std::string_view id) {
  models::UserSession session;
  bool found = false;
  auto st = db->View([&](kv::Tx& tx) -> Status {
    auto f = findInto(tx, kUserSessionBucket, id, session);
    if (!f) return twerrors::Fail(f.error());
    found = *f;
    return {};
  });
  if (!st) return twerrors::Fail(st.error());
  if (!found) return twerrors::Fail(twerrors::NotFound("Session"));
  return session;
}

Result<std::vector<models::UserSession>> userSessionRepository::List(const ctx::Context&) {
  std::vector<models::UserSession> out;
  auto st = db->View([&](kv::Tx& tx) -> Status {
    auto list = listAll<models::UserSession>(tx, kUserSessionBucket);
    if (!list) return twerrors::Fail(list.error());
    out = std::move(*list);
    return {};
  });
  if (!st) return twerrors::Fail(st.error());
  return out;
}

Result<std::vector<models::UserSession>> userSessionRepository::ListUser(const ctx::Context&,
                                                                          const models::User& user) {
  std::vector<models::UserSession> out;
  auto st = db->View([&](kv::Tx& tx) -> Status {
    auto itx = userIdIdx.WithTx(tx);
    if (!itx) return twerrors::Fail(itx.error());
    auto ids = itx->Get(user.ID);
    if (!ids) return twerrors::Fail(ids.error());
    // Every listed session must be there: a missing one fails the call.
    auto list = listIDs<models::UserSession>(tx, kUserSessionBucket, *ids, false);
    if (!list) return twerrors::Fail(list.error());
    out = std::move(*list);
    return {};
  });
  if (!st) return twerrors::Fail(st.error());
  return out;
}

Status userSessionRepository::removeIn(kv::Tx& tx, const indexTx& itx, std::string_view id) const {
  auto b = recordBucket(tx, kUserSessionBucket);
  if (!b) return twerrors::Fail(b.error());
  if (auto st = b->Delete(id); !st) return st;
  return itx.Set(id, {});
}

Status userSessionRepository::Remove(const ctx::Context&, const models::UserSession& session) {
  return db->Update([&](kv::Tx& tx) -> Status {
    auto itx = userIdIdx.WithTx(tx);
    if (!itx) return twerrors::Fail(itx.error());
    return removeIn(tx, *itx, session.ID);
  });
}

Status userSessionRepository::RemoveUser(const ctx::Context&, const models::User& user) {
  return db->Update([&](kv::Tx& tx) -> Status {
    auto itx = userIdIdx.WithTx(tx);
    if (!itx) return twerrors::Fail(itx.error());
    auto ids = itx->Get(user.ID);
    if (!ids) return twerrors::Fail(ids.error());
    for (const std::string& id : *ids) {
      if (auto st = removeIn(tx, *itx, id); !st) return st;
    }
    return {};
  });
}

Status userSessionRepository::Save(const ctx::Context&, const models::UserSession& session) {
  auto data = recordcodec::Encode(session);
  if (!data) return twerrors::Fail(data.error());
  return db->Update([&](kv::Tx& tx) -> Status {
    auto b = recordBucket(tx, kUserSessionBucket);
    if (!b) return twerrors::Fail(b.error());
    if (auto st = b->Put(session.ID, *data); !st) return st;
    auto itx = userIdIdx.WithTx(tx);
    if (!itx) return twerrors::Fail(itx.error());
    return itx->Set(session.ID, {session.UserID});
  });
}

Status userSessionRepository::Create(const ctx::Context&, const models::UserSession& session, std::size_t keep) {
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
    }
    TW_ASSIGN(indexRewrite rewrite, itx.PrepareAll(records));
    write.Rewrite(userIdIdx, std::move(rewrite));
    write.Put(kUserSessionBucket, session.ID, data);
    return write;
  });
}

Result<bool> userSessionRepository::SaveIfPresent(const ctx::Context&, const models::UserSession& session) {
  auto data = recordcodec::Encode(session);
  if (!data) return twerrors::Fail(data.error());
  bool saved = false;
  auto st = db->Update([&](kv::Tx& tx) -> Status {
    auto b = recordBucket(tx, kUserSessionBucket);
    if (!b) return twerrors::Fail(b.error());
    auto existing = b->Get(session.ID);
    if (!existing) return twerrors::Fail(existing.error());
    if (!*existing) return twerrors::Fail(errUnchanged);
    if (auto put = b->Put(session.ID, *data); !put) return put;
    auto itx = userIdIdx.WithTx(tx);
    if (!itx) return twerrors::Fail(itx.error());
    if (auto set = itx->Set(session.ID, {session.UserID}); !set) return set;
    saved = true;
    return {};
  });
  if (!st && !st.error().SameAs(errUnchanged)) return twerrors::Fail(st.error());
  return saved;
}

}  // namespace tidewren::bolt
