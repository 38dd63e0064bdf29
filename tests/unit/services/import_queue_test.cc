// The import queue: one turn per user, the budget shared in arrival order, a bounded wait.
#include "services/import_queue.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tidewren::services {
namespace {

using Outcome = ImportQueue::Outcome;

// Enters imports and keeps the turns they were given, by name.
struct Imports {
  std::shared_ptr<ImportQueue> queue;
  std::vector<std::pair<std::string, std::optional<ImportQueue::Turn>>> turns;

  Outcome Enter(const std::string& name, const std::string& user, std::size_t weight) {
    turns.emplace_back(name, std::nullopt);
    const std::size_t slot = turns.size() - 1;
    return queue->Enter(user, weight, [this, slot](ImportQueue::Turn t) { turns[slot].second.emplace(std::move(t)); });
  }
  bool Running(const std::string& name) const {
    for (const auto& [n, t] : turns) {
      if (n == name) return t.has_value();
    }
    return false;
  }
  void End(const std::string& name) {
    for (auto& [n, t] : turns) {
      if (n == name) t.reset();
    }
  }
};

TEST(ImportQueue, OneTurnPerUserTheBudgetInArrivalOrderAndABoundedWait) {
  Imports in{ImportQueue::Make(100, 2), {}};
  in.turns.reserve(16);
  EXPECT_EQ(in.Enter("a1", "ann", 60), Outcome::kAdmitted);
  EXPECT_TRUE(in.Running("a1"));
  // Another import of ann's, running or waiting, is refused; it never runs.
  EXPECT_EQ(in.Enter("a2", "ann", 1), Outcome::kUserBusy);
  EXPECT_EQ(in.Enter("b1", "bob", 30), Outcome::kAdmitted);
  // 60 + 30 + 20 passes the budget: carl waits, and dan, though light, waits behind him.
  EXPECT_EQ(in.Enter("c1", "carl", 20), Outcome::kQueued);
  EXPECT_EQ(in.Enter("d1", "dan", 5), Outcome::kQueued);
  EXPECT_EQ(in.Enter("e1", "eve", 5), Outcome::kQueueFull);
  EXPECT_EQ(in.Enter("c2", "carl", 1), Outcome::kUserBusy);  // waiting counts as busy
  EXPECT_EQ(in.queue->Running(), 2u);
  EXPECT_EQ(in.queue->Waiting(), 2u);
  EXPECT_FALSE(in.Running("c1"));

  in.End("b1");  // 60 + 20 + 5 fit
  EXPECT_TRUE(in.Running("c1"));
  EXPECT_TRUE(in.Running("d1"));
  EXPECT_EQ(in.Enter("b2", "bob", 30), Outcome::kQueued);
  in.End("a1");  // ann's turn ended: she may import again, and bob's import starts
  EXPECT_TRUE(in.Running("b2"));
  EXPECT_EQ(in.Enter("a3", "ann", 10), Outcome::kAdmitted);
  for (const char* n : {"a3", "b2", "c1", "d1"}) in.End(n);
  EXPECT_EQ(in.queue->Running(), 0u);
  EXPECT_EQ(in.queue->Waiting(), 0u);
}

TEST(ImportQueue, AnImportHeavierThanTheBudgetRunsAlone) {
  Imports in{ImportQueue::Make(100, 4), {}};
  in.turns.reserve(8);
  EXPECT_EQ(in.Enter("big", "ann", 500), Outcome::kAdmitted);
  EXPECT_EQ(in.Enter("small", "bob", 1), Outcome::kQueued);
  EXPECT_EQ(in.Enter("huge", "carl", 900), Outcome::kQueued);
  in.End("big");
  EXPECT_TRUE(in.Running("small"));
  EXPECT_FALSE(in.Running("huge"));
  in.End("small");
  EXPECT_TRUE(in.Running("huge"));
  in.End("huge");
}

}  // namespace
}  // namespace tidewren::services
