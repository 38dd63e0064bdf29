#include "database/drivers/bolt/user.h"

#include "database/drivers/bolt/errors.h"
#include "database/drivers/bolt/records.h"
#include "recordcodec/codec.h"
#include "twerrors/try.h"

namespace tidewren::bolt {

Result<std::unique_ptr<userRepository>> newUserRepository(std::shared_ptr<kv::Store> db) {
  TW_TRY(createRecordBucket(*db, kUserBucket));
  return std::make_unique<userRepository>(std::move(db));
}

Result<models::User> userRepository::FindID(std::string_view id) {
  models::User user;
  bool found = false;
  TW_TRY(db->View([&](kv::Tx& tx) -> Status {
    TW_ASSIGN(found, findInto(tx, kUserBucket, id, user));
    return {};
  }));
  if (!found) return twerrors::Fail(twerrors::NotFound("User"));
  return user;
}

Result<std::vector<models::User>> userRepository::List() {
  std::vector<models::User> out;
  TW_TRY(db->View([&](kv::Tx& tx) -> Status {
    TW_ASSIGN(out, listAll<models::User>(tx, kUserBucket));
    return {};
  }));
  return out;
}

Status userRepository::Remove(const models::User& user) {
  return db->Update([&](kv::Tx& tx) -> Status {
    TW_ASSIGN(const kv::Bucket b, recordBucket(tx, kUserBucket));
    return b.Delete(user.ID);
  });
}

Status userRepository::Save(const models::User& user) {
  TW_ASSIGN(const std::string data, recordcodec::Encode(user));
  return db->Update([&](kv::Tx& tx) -> Status {
    TW_ASSIGN(const kv::Bucket b, recordBucket(tx, kUserBucket));
    return b.Put(user.ID, data);
  });
}

Result<bool> userRepository::SaveIfAbsent(const models::User& user) {
  TW_ASSIGN(const std::string data, recordcodec::Encode(user));
  bool saved = false;
  auto st = db->Update([&](kv::Tx& tx) -> Status {
    TW_ASSIGN(const kv::Bucket b, recordBucket(tx, kUserBucket));
    TW_ASSIGN(const std::optional<std::string_view> existing, b.Get(user.ID));
    if (existing) return twerrors::Fail(errUnchanged);
    TW_TRY(b.Put(user.ID, data));
    saved = true;
    return {};
  });
  if (!st && !st.error().SameAs(errUnchanged)) return twerrors::Fail(st.error());
  return saved;
}

}  // namespace tidewren::bolt
