// A change of a stored period's logs alone: the record cut at its logs, the added logs encoded
// and the others' stored bytes copied, the indexes untouched (a period's user and goals stay).
#include <algorithm>
#include <string_view>
#include <vector>

#include "database/drivers/bolt/errors.h"
#include "database/drivers/bolt/idempotency.h"
#include "database/drivers/bolt/period.h"
#include "database/drivers/bolt/reads.h"
#include "database/drivers/bolt/records.h"
#include "recordcodec/stored_logs.h"
#include "twerrors/try.h"

namespace tidewren::bolt {

namespace {

// The logs of a cut record under a change: the stored ones by their bytes, the added ones kept
// here, in their order.
class cutLogEdits final : public repositories::StoredLogEdits {
 public:
  explicit cutLogEdits(const recordcodec::CutPeriod& cut) : cut_(cut) {
    order_.reserve(cut.logs.size() + 1);
    for (const recordcodec::StoredLog& log : cut.logs) order_.push_back({&log, nullptr});
  }

  void Append(models::PeriodLog log) override {
    added_.push_back(std::make_unique<models::PeriodLog>(std::move(log)));
    order_.push_back({nullptr, added_.back().get()});
  }

  bool RemoveFirst(std::string_view id) override {
    auto it = std::ranges::find_if(order_, [id](const recordcodec::JoinedLog& log) {
      return log.stored ? log.stored->id == id : log.added->ID == id;
    });
    if (it == order_.end()) return false;
    order_.erase(it);
    return true;
  }

  bool StoredOnDay(std::string_view goalID, std::int64_t utcDay) const override {
    return std::ranges::any_of(cut_.logs, [&](const recordcodec::StoredLog& log) {
      return log.goalID == goalID && chrono::Time(log.dateUnix, log.dateNanos).UTCDayStart() == utcDay;
    });
  }

  const std::vector<recordcodec::JoinedLog>& Order() const { return order_; }

 private:
  const recordcodec::CutPeriod& cut_;
  std::vector<std::unique_ptr<models::PeriodLog>> added_;
  std::vector<recordcodec::JoinedLog> order_;
};

}  // namespace

Result<std::optional<recordcodec::StoredPeriod>> periodRepository::UpdateLogs(std::string_view id,
                                                                              const repositories::LogsChange& change,
                                                                              const repositories::Condition* condition,
                                                                              const repositories::Receipt* receipt) {
  std::optional<recordcodec::StoredPeriod> out;
  TW_TRY(RunPrepared(*db, [&](kv::Tx& tx) -> Result<std::optional<preparedWrite>> {
    out.reset();
    TW_ASSIGN(const kv::Bucket b, recordBucket(tx, kPeriodBucket));
    TW_ASSIGN(const std::optional<std::string_view> raw, b.Get(id));
    if (!raw) return twerrors::Fail(twerrors::NotFound("Period"));
    models::Period head;
    const std::optional<recordcodec::CutPeriod> cut = recordcodec::Cut(*raw, head);
    if (!cut) return std::nullopt;  // another form: the general way reads it
    // In the encoder's form, the record is what the general way's tag encodes again.
    TW_TRY(repositories::CheckTag(condition, models::EntityTag(*raw)));
    cutLogEdits logs(*cut);
    txReads reads(tx);
    TW_ASSIGN(const bool changed, change(head, logs, reads));
    if (!changed) {
      out = recordcodec::Keep(*raw, *cut, std::move(head));
      if (!receipt) return std::nullopt;
    } else {
      TW_ASSIGN(out, recordcodec::Join(*raw, *cut, std::move(head), logs.Order()));
    }
    // Unchanged under a key, the record is still expected: the key answers this state of it.
    preparedWrite write;
    write.Expect(kPeriodBucket, id, raw);
    if (changed) write.Put(kPeriodBucket, id, out->record);
    TW_TRY(PrepareKey(tx, receipt, *out, write));
    return write;
  }));
  return out;
}

}  // namespace tidewren::bolt
