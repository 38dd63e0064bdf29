// Import bodies: ParseBody, ReadExportDocument, then PrepareImport for a user. A fault is always
// the client's (400); a document that passes comes out whole: every goal on a new activity of
// the document, every log on a goal of its period and scored, everything owned by the user.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_set>

#include "api/port_document.h"
#include "check.h"
#include "json/reader.h"
#include "services/import_queue.h"
#include "services/port.h"

namespace {

using namespace tidewren;

bool isBadRequest(const twerrors::Error& e) { return e.IsTW() && e.TW()->Code() == 400; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto v = json::ParseBody(body);
  if (!v) return 0;
  auto records = api::ReadExportDocument(*v, services::ImportQueue::kBudget);
  if (!records) {
    FUZZ_CHECK(isBadRequest(records.error()));
    return 0;
  }
  const models::User user{"fuzz", "fuzz", std::nullopt};
  auto ready = services::PrepareImport(std::move(*records), user);
  if (!ready) {
    FUZZ_CHECK(isBadRequest(ready.error()));
    return 0;
  }
  std::unordered_set<std::string> activities;
  for (const models::Activity& a : ready->Activities) {
    FUZZ_CHECK(a.UserID == "fuzz");
    FUZZ_CHECK(activities.insert(a.ID).second);
  }
  for (const models::Period& p : ready->Periods) {
    FUZZ_CHECK(p.UserID == "fuzz");
    FUZZ_CHECK(p.Goals && p.Logs);
    for (const models::PeriodGoal& g : *p.Goals) FUZZ_CHECK(activities.contains(g.ActivityID));
    for (const models::PeriodLog& l : *p.Logs) {
      const models::PeriodGoal* g = p.Goal(l.GoalID);
      FUZZ_CHECK(g != nullptr);
      FUZZ_CHECK(l.SubGoalID.empty() || g->SubGoal(l.SubGoalID) != nullptr);
      FUZZ_CHECK(l.Score.has_value());
    }
  }
  return 0;
}
