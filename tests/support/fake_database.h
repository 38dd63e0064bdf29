// An in-memory Database for service and handler tests.
//
// Behaves like the store driver as far as callers can tell: exact not-found errors, records
// copied in and out, lists in index order (the order in which records first got the value),
// update lists applied to the stored record with nothing stored on error or without change.
// One mutex guards everything; it is recursive, so that what a period change reads may
// come from the fake again.
//
// Tests can make the next call of an operation fail with a plain fault (FailNext), run code
// just before the next call of an operation (BeforeNext, outside the lock, to stage races) and
// count calls (Calls). Operation names are "<Repository>.<Operation>", the repository being
// one of Users, UserSessions, Activities, Periods, Tokens, Accounts: "Users.FindID", "UserSessions.SaveIfPresent",
// "Periods.Update" and so on.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "chrono/time.h"
#include "database/database.h"
#include "twerrors/twerrors.h"

namespace tidewren::testing {

// A secondary index with the store's ordering rules: an ID keeps its place under a value it
// keeps, and moves to the end of the list of a value it newly gets.
class FakeIndex {
 public:
  // Makes `values` the values of record `id`; no values takes the record out.
  void Set(const std::string& id, const std::vector<std::string>& values);
  // The IDs under `value`, in index order.
  std::vector<std::string> Get(const std::string& value) const;

 private:
  std::map<std::string, std::vector<std::string>> forward_;
  std::map<std::string, std::vector<std::string>> reverse_;
};

class FakeDatabase : public database::Database {
 public:
  FakeDatabase();
  ~FakeDatabase() override;

  repositories::ActivityRepository& Activities() override;
  repositories::PeriodRepository& Periods() override;
  repositories::UserSessionRepository& UserSessions() override;
  repositories::UserRepository& Users() override;
  repositories::TokenRepository& Tokens() override;
  repositories::ImportRepository& Imports() override;
  repositories::AccountRepository& Accounts() override;

  // The next call of `op` fails with a plain fault of that text and changes nothing.
  void FailNext(const std::string& op, std::string text = "injected fault");
  // Runs `fn` once, right before the next call of `op` does its work (without the lock held).
  void BeforeNext(const std::string& op, std::function<void()> fn);
  // Calls of `op` so far (failed ones included); with no name, calls of every operation.
  int Calls(const std::string& op) const;
  int Calls() const;
  void ResetCalls();

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<repositories::UserRepository> users_;
  std::unique_ptr<repositories::UserSessionRepository> sessions_;
  std::unique_ptr<repositories::ActivityRepository> activities_;
  std::unique_ptr<repositories::PeriodRepository> periods_;
  std::unique_ptr<repositories::TokenRepository> tokens_;
  std::unique_ptr<repositories::ImportRepository> imports_;
  std::unique_ptr<repositories::AccountRepository> accounts_;
};

}  // namespace tidewren::testing
