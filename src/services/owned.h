// The ownership check: a user reaches only records of their own, and another user's reads as missing.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "database/repositories/repositories.h"
#include "twerrors/try.h"
#include "twerrors/twerrors.h"

namespace tidewren::services {

// 404 "<kind> not found" unless `user_id` owns `record` (a record with a UserID).
template <class Record>
twerrors::Status CheckOwned(const Record& record, std::string_view user_id, std::string_view kind) {
  if (record.UserID != user_id) return twerrors::Fail(twerrors::NotFound(std::string(kind)));
  return {};
}

// The record of `repo` found by `id`, or 404 "<kind> not found" when it is missing or
// belongs to another user. `Repo` is a repository with FindID (activities, periods, tokens).
template <class Repo>
auto FindOwned(Repo& repo, std::string_view id, std::string_view user_id, std::string_view kind)
    -> decltype(repo.FindID(id)) {
  TW_ASSIGN(auto found, repo.FindID(id));
  TW_TRY(CheckOwned(found, user_id, kind));
  return found;
}

// The strong entity tag of a record as it is stored (repositories::RecordTag).
template <class Record>
twerrors::Result<std::string> EntityTag(const Record& record) {
  return repositories::RecordTag(record);
}

}  // namespace tidewren::services
