#include "database/drivers/bolt/token.h"

#include <algorithm>

#include "database/drivers/bolt/errors.h"
#include "database/drivers/bolt/prepared.h"
#include "database/drivers/bolt/records.h"
#include "recordcodec/account.h"
#include "recordcodec/codec.h"
#include "twerrors/try.h"

namespace tidewren::bolt {

namespace {

// Save's answer when the hash already belongs to a token with another ID; 409 is the HTTP status
// for a conflict.
twerrors::TWErrorRef duplicateHash() { return twerrors::New(409, "Token already exists"); }

// The stored token under `id`, or nullopt when there is none.
Result<std::optional<models::Token>> findIn(kv::Tx& tx, std::string_view id) {
  models::Token token;
  TW_ASSIGN(auto f, findInto(tx, kTokenBucket, id, token));
  if (!f) return std::optional<models::Token>();
  return std::optional<models::Token>(std::move(token));
}

}  // namespace

Result<std::unique_ptr<tokenRepository>> newTokenRepository(std::shared_ptr<kv::Store> db) {
  TW_TRY(createRecordBucket(*db, kTokenBucket));
  TW_TRY(createRecordBucket(*db, kTokenHashBucket));
  TW_TRY(createRecordBucket(*db, kTokenAccountBucket));
  TW_ASSIGN(auto idx, newModelIndex(*db, kTokenBucket, "UserID"));
  return std::make_unique<tokenRepository>(std::move(db), std::move(idx));
}

Result<models::Token> tokenRepository::FindID(std::string_view id) {
  std::optional<models::Token> found;
  TW_TRY(db->View([&](kv::Tx& tx) -> Status {
    TW_ASSIGN(auto f, findIn(tx, id));
    found = std::move(f);
    return {};
  }));
  if (!found) return twerrors::Fail(twerrors::NotFound("Token"));
  return std::move(*found);
}

Result<models::Token> tokenRepository::FindHash(std::string_view hash) {
  std::optional<models::Token> found;
  TW_TRY(db->View([&](kv::Tx& tx) -> Status {
    TW_ASSIGN(auto hashes, recordBucket(tx, kTokenHashBucket));
    TW_ASSIGN(auto id, hashes.Get(hash));
    if (!id) return {};
    TW_ASSIGN(auto f, findIn(tx, *id));
    found = std::move(f);
    return {};
  }));
  // A hash entry left without its token, or naming a token of another hash, finds nothing.
  if (!found || !models::SameTokenHash(found->Hash, hash)) return twerrors::Fail(twerrors::NotFound("Token"));
  return std::move(*found);
}

Result<std::vector<models::Token>> tokenRepository::List() {
  std::vector<models::Token> out;
  TW_TRY(db->View([&](kv::Tx& tx) -> Status {
    TW_ASSIGN(auto list, listAll<models::Token>(tx, kTokenBucket));
    out = std::move(list);
    return {};
  }));
  return out;
}

Result<std::vector<models::Token>> tokenRepository::ListUser(const models::User& user) {
  std::vector<models::Token> out;
  TW_TRY(db->View([&](kv::Tx& tx) -> Status {
    TW_ASSIGN(auto itx, userIdIdx.WithTx(tx));
    TW_ASSIGN(auto ids, itx.Get(user.ID));
    TW_ASSIGN(auto list, listIDs<models::Token>(tx, kTokenBucket, ids, false));
    out = std::move(list);
    return {};
  }));
  return out;
}

Status tokenRepository::Save(const models::Token& token) {
  TW_ASSIGN(auto data, recordcodec::Encode(token));
  return db->Update([&](kv::Tx& tx) -> Status {
    TW_ASSIGN(auto tokens, recordBucket(tx, kTokenBucket));
    TW_ASSIGN(auto hashes, recordBucket(tx, kTokenHashBucket));
    TW_ASSIGN(auto owner, hashes.Get(token.Hash));
    if (owner && *owner != token.ID) return twerrors::Fail(duplicateHash());
    // A replaced token whose hash changed leaves no entry for its old hash.
    TW_ASSIGN(auto old, findIn(tx, token.ID));
    if (old && old->Hash != token.Hash) {
      TW_ASSIGN(auto oldOwner, hashes.Get(old->Hash));
      if (oldOwner && *oldOwner == token.ID) {
        TW_TRY(hashes.Delete(old->Hash));
      }
    }
    TW_TRY(tokens.Put(token.ID, data));
    TW_TRY(hashes.Put(token.Hash, token.ID));
    TW_ASSIGN(auto itx, userIdIdx.WithTx(tx));
    return itx.Set(token.ID, {token.UserID});
  });
}

Result<bool> tokenRepository::Create(const models::Token& token, std::size_t most,
                                     std::optional<models::Stamp> stamp) {
  TW_ASSIGN(const std::string data, recordcodec::Encode(token));
  bool created = false;
  TW_TRY(RunPrepared(*db, [&](kv::Tx& tx) -> Result<std::optional<preparedWrite>> {
    created = false;
    TW_ASSIGN(const indexTx itx, userIdIdx.WithTx(tx));
    TW_ASSIGN(std::vector<std::string> held, itx.Get(token.UserID));
    std::erase(held, token.ID);
    if (held.size() >= most) return std::nullopt;
    TW_ASSIGN(const kv::Bucket tokens, recordBucket(tx, kTokenBucket));
    TW_ASSIGN(const std::optional<std::string_view> taken, tokens.Get(token.ID));
    if (taken) return twerrors::Fault("token: ID " + token.ID + " is taken");
    TW_ASSIGN(const kv::Bucket hashes, recordBucket(tx, kTokenHashBucket));
    TW_ASSIGN(const std::optional<std::string_view> owner, hashes.Get(token.Hash));
    if (owner) return twerrors::Fail(duplicateHash());
    preparedWrite write;
    write.Expect(kTokenBucket, token.ID, std::nullopt);
    write.Expect(kTokenHashBucket, token.Hash, std::nullopt);
    // The rewrite holds only while the user's list is as read: the count above with it.
    TW_ASSIGN(indexRewrite rewrite, itx.PrepareAll({{token.ID, {token.UserID}}}));
    write.Rewrite(userIdIdx, std::move(rewrite));
    write.Put(kTokenBucket, token.ID, data);
    write.Put(kTokenHashBucket, token.Hash, token.ID);
    write.Put(kTokenAccountBucket, token.ID,
              stamp ? std::optional<std::string>(recordcodec::EncodeStamp(*stamp)) : std::nullopt);
    created = true;
    return write;
  }));
  return created;
}

Status tokenRepository::Remove(const models::Token& token) {
  return db->Update([&](kv::Tx& tx) -> Status {
    TW_ASSIGN(auto stored, findIn(tx, token.ID));
    if (!stored) return {};
    TW_ASSIGN(auto tokens, recordBucket(tx, kTokenBucket));
    TW_ASSIGN(auto hashes, recordBucket(tx, kTokenHashBucket));
    TW_ASSIGN(auto owner, hashes.Get(stored->Hash));
    if (owner && *owner == token.ID) {
      TW_TRY(hashes.Delete(stored->Hash));
    }
    TW_TRY(tokens.Delete(token.ID));
    TW_ASSIGN(auto epochs, recordBucket(tx, kTokenAccountBucket));
    TW_TRY(epochs.Delete(token.ID));
    TW_ASSIGN(auto itx, userIdIdx.WithTx(tx));
    return itx.Set(token.ID, {});
  });
}

Result<bool> tokenRepository::SaveLastUsed(std::string_view id, const chrono::Time& when) {
  bool saved = false;
  auto st = db->Update([&](kv::Tx& tx) -> Status {
    TW_ASSIGN(auto stored, findIn(tx, id));
    if (!stored || !stored->LastUsed.Before(when)) return twerrors::Fail(errUnchanged);
    stored->LastUsed = when;
    TW_ASSIGN(auto data, recordcodec::Encode(*stored));
    TW_ASSIGN(auto tokens, recordBucket(tx, kTokenBucket));
    TW_TRY(tokens.Put(id, data));
    saved = true;
    return {};
  });
  if (!st && !st.error().SameAs(errUnchanged)) return twerrors::Fail(st.error());
  return saved;
}

}  // namespace tidewren::bolt
