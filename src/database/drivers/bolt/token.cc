#include "database/drivers/bolt/token.h"

#include <algorithm>

#include "database/drivers/bolt/errors.h"
#include "database/drivers/bolt/prepared.h"
#include "database/drivers/bolt/records.h"
#include "recordcodec/codec.h"
#include "twerrors/try.h"

namespace tidewren::bolt {

namespace {

twerrors::TWErrorRef duplicateHash() { return twerrors::New(409, "Token already exists"); }

// The stored token under `id`, or nullopt when there is none.
Result<std::optional<models::Token>> findIn(kv::Tx& tx, std::string_view id) {
  models::Token token;
  auto f = findInto(tx, kTokenBucket, id, token);
  if (!f) return twerrors::Fail(f.error());
  if (!*f) return std::optional<models::Token>();
  return std::optional<models::Token>(std::move(token));
}

}  // namespace

Result<std::unique_ptr<tokenRepository>> newTokenRepository(std::shared_ptr<kv::Store> db) {
  if (auto st = createRecordBucket(*db, kTokenBucket); !st) return twerrors::Fail(st.error());
  if (auto st = createRecordBucket(*db, kTokenHashBucket); !st) return twerrors::Fail(st.error());
  auto idx = newModelIndex(*db, kTokenBucket, "UserID");
  if (!idx) return twerrors::Fail(idx.error());
  return std::make_unique<tokenRepository>(std::move(db), std::move(*idx));
}

Result<models::Token> tokenRepository::FindID(const ctx::Context&, std::string_view id) {
  std::optional<models::Token> found;
  auto st = db->View([&](kv::Tx& tx) -> Status {
    auto f = findIn(tx, id);
    if (!f) return twerrors::Fail(f.error());
    found = std::move(*f);
    return {};
  });
  if (!st) return twerrors::Fail(st.error());
  if (!found) return twerrors::Fail(twerrors::NotFound("Token"));
  return std::move(*found);
}

Result<models::Token> tokenRepository::FindHash(const ctx::Context&, std::string_view hash) {
  std::optional<models::Token> found;
  auto st = db->View([&](kv::Tx& tx) -> Status {
    auto hashes = recordBucket(tx, kTokenHashBucket);
    if (!hashes) return twerrors::Fail(hashes.error());
    auto id = hashes->Get(hash);
    if (!id) return twerrors::Fail(id.error());
    if (!*id) return {};
    auto f = findIn(tx, **id);
    if (!f) return twerrors::Fail(f.error());
    found = std::move(*f);
    return {};
  });
  if (!st) return twerrors::Fail(st.error());
  // A hash entry left without its token, or naming a token of another hash, finds nothing.
  if (!found || !models::SameTokenHash(found->Hash, hash)) return twerrors::Fail(twerrors::NotFound("Token"));
  return std::move(*found);
}

Result<std::vector<models::Token>> tokenRepository::List(const ctx::Context&) {
  std::vector<models::Token> out;
  auto st = db->View([&](kv::Tx& tx) -> Status {
    auto list = listAll<models::Token>(tx, kTokenBucket);
    if (!list) return twerrors::Fail(list.error());
    out = std::move(*list);
    return {};
  });
  if (!st) return twerrors::Fail(st.error());
  return out;
}

Result<std::vector<models::Token>> tokenRepository::ListUser(const ctx::Context&, const models::User& user) {
  std::vector<models::Token> out;
  auto st = db->View([&](kv::Tx& tx) -> Status {
    auto itx = userIdIdx.WithTx(tx);
    if (!itx) return twerrors::Fail(itx.error());
    auto ids = itx->Get(user.ID);
    if (!ids) return twerrors::Fail(ids.error());
    auto list = listIDs<models::Token>(tx, kTokenBucket, *ids, false);
    if (!list) return twerrors::Fail(list.error());
    out = std::move(*list);
    return {};
  });
  if (!st) return twerrors::Fail(st.error());
  return out;
}

Status tokenRepository::Save(const ctx::Context&, const models::Token& token) {
  auto data = recordcodec::Encode(token);
  if (!data) return twerrors::Fail(data.error());
  return db->Update([&](kv::Tx& tx) -> Status {
    auto tokens = recordBucket(tx, kTokenBucket);
    if (!tokens) return twerrors::Fail(tokens.error());
    auto hashes = recordBucket(tx, kTokenHashBucket);
    if (!hashes) return twerrors::Fail(hashes.error());
    auto owner = hashes->Get(token.Hash);
    if (!owner) return twerrors::Fail(owner.error());
    if (*owner && **owner != token.ID) return twerrors::Fail(duplicateHash());
    // A replaced token whose hash changed leaves no entry for its old hash.
    auto old = findIn(tx, token.ID);
    if (!old) return twerrors::Fail(old.error());
    if (*old && (*old)->Hash != token.Hash) {
      auto oldOwner = hashes->Get((*old)->Hash);
      if (!oldOwner) return twerrors::Fail(oldOwner.error());
      if (*oldOwner && **oldOwner == token.ID) {
        if (auto del = hashes->Delete((*old)->Hash); !del) return del;
      }
    }
    if (auto put = tokens->Put(token.ID, *data); !put) return put;
    if (auto put = hashes->Put(token.Hash, token.ID); !put) return put;
    auto itx = userIdIdx.WithTx(tx);
    if (!itx) return twerrors::Fail(itx.error());
    return itx->Set(token.ID, {token.UserID});
  });
}

Result<bool> tokenRepository::Create(const ctx::Context&, const models::Token& token, std::size_t most) {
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
    created = true;
    return write;
  }));
  return created;
}

Status tokenRepository::Remove(const ctx::Context&, const models::Token& token) {
  return db->Update([&](kv::Tx& tx) -> Status {
    auto stored = findIn(tx, token.ID);
    if (!stored) return twerrors::Fail(stored.error());
    if (!*stored) return {};
    auto tokens = recordBucket(tx, kTokenBucket);
    if (!tokens) return twerrors::Fail(tokens.error());
    auto hashes = recordBucket(tx, kTokenHashBucket);
    if (!hashes) return twerrors::Fail(hashes.error());
    auto owner = hashes->Get((*stored)->Hash);
    if (!owner) return twerrors::Fail(owner.error());
    if (*owner && **owner == token.ID) {
      if (auto del = hashes->Delete((*stored)->Hash); !del) return del;
    }
    if (auto del = tokens->Delete(token.ID); !del) return del;
    auto itx = userIdIdx.WithTx(tx);
    if (!itx) return twerrors::Fail(itx.error());
    return itx->Set(token.ID, {});
  });
}

Result<bool> tokenRepository::SaveLastUsed(const ctx::Context&, std::string_view id, const chrono::Time& when) {
  bool saved = false;
  auto st = db->Update([&](kv::Tx& tx) -> Status {
    auto stored = findIn(tx, id);
    if (!stored) return twerrors::Fail(stored.error());
    if (!*stored || !(*stored)->LastUsed.Before(when)) return twerrors::Fail(errUnchanged);
    (*stored)->LastUsed = when;
    auto data = recordcodec::Encode(**stored);
    if (!data) return twerrors::Fail(data.error());
    auto tokens = recordBucket(tx, kTokenBucket);
    if (!tokens) return twerrors::Fail(tokens.error());
    if (auto put = tokens->Put(id, *data); !put) return put;
    saved = true;
    return {};
  });
  if (!st && !st.error().SameAs(errUnchanged)) return twerrors::Fail(st.error());
  return saved;
}

}  // namespace tidewren::bolt
