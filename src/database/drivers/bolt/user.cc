/*
 * Stores each user as one encoded record under its ID, with no index to keep in step, so a write
 * touches a single key. Reads decode inside a View and pass the result out through a local
 * variable; writes encode before they open their transaction. newUserRepository must have created
 * the bucket before the methods are used.
 */
#include "database/drivers/bolt/user.h"

#include "database/drivers/bolt/codec.h"
#include "database/drivers/bolt/errors.h"
#include "database/drivers/bolt/records.h"

namespace tidewren::bolt {

Result<std::unique_ptr<userRepository>> newUserRepository(std::shared_ptr<kv::Store> db) {
  if (auto st = createRecordBucket(*db, kUserBucket); !st) return twerrors::Fail(st.error());
  return std::make_unique<userRepository>(std::move(db));
}

Result<models::User> userRepository::FindID(const ctx::Context&, std::string_view id) {
  models::User user;
  bool found = false;
  auto st = db->View([&](kv::Tx& tx) -> Status {
    auto f = findInto(tx, kUserBucket, id, user);
    if (!f) return twerrors::Fail(f.error());
    found = *f;
    return {};
  });
  if (!st) return twerrors::Fail(st.error());
  // NotFound is raised outside the View, which keeps an absent user apart from a failed read.
  if (!found) return twerrors::Fail(twerrors::NotFound("User"));
  return user;
}

Result<std::vector<models::User>> userRepository::List(const ctx::Context&) {
  std::vector<models::User> out;
  auto st = db->View([&](kv::Tx& tx) -> Status {
    auto list = listAll<models::User>(tx, kUserBucket);
    if (!list) return twerrors::Fail(list.error());
    out = std::move(*list);
    return {};
  });
  if (!st) return twerrors::Fail(st.error());
  return out;
}

Status userRepository::Remove(const ctx::Context&, const models::User& user) {
  return db->Update([&](kv::Tx& tx) -> Status {
    auto b = recordBucket(tx, kUserBucket);
    if (!b) return twerrors::Fail(b.error());
    return b->Delete(user.ID);
  });
}

// Puts without looking for an existing record, so a user with the same ID is replaced;
// SaveIfAbsent is the method that refuses to.
Status userRepository::Save(const ctx::Context&, const models::User& user) {
  auto data = codec::Encode(user);
  if (!data) return twerrors::Fail(data.error());
  return db->Update([&](kv::Tx& tx) -> Status {
    auto b = recordBucket(tx, kUserBucket);
    if (!b) return twerrors::Fail(b.error());
    return b->Put(user.ID, *data);
  });
}

// The look-up and the write share one write transaction, so of two callers creating the same ID
// only one gets true. The other gets false, and the stored user stays as it was.
Result<bool> userRepository::SaveIfAbsent(const ctx::Context&, const models::User& user) {
  auto data = codec::Encode(user);
  if (!data) return twerrors::Fail(data.error());
  bool saved = false;
  auto st = db->Update([&](kv::Tx& tx) -> Status {
    auto b = recordBucket(tx, kUserBucket);
    if (!b) return twerrors::Fail(b.error());
    auto existing = b->Get(user.ID);
    if (!existing) return twerrors::Fail(existing.error());
    // Leaves the transaction with nothing written; after Update this marker becomes false, while
    // other errors are passed on.
    if (*existing) return twerrors::Fail(errUnchanged);
    if (auto put = b->Put(user.ID, *data); !put) return put;
    saved = true;
    return {};
  });
  if (!st && !st.error().SameAs(errUnchanged)) return twerrors::Fail(st.error());
  return saved;
}

}  // namespace tidewren::bolt
