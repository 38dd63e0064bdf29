// A stored period cut at its logs: the parts a change that only adds and removes logs keeps as
// they are stored, and the record joined again from them.
//
// A record cut this way is exactly in the form Encode writes, part by part, so that a record
// joined from its head, some of its logs' bytes and newly encoded logs is byte for byte the
// record Encode would write for the period they make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/period.h"
#include "twerrors/twerrors.h"

namespace tidewren::recordcodec {

// One stored log: where its bytes lie in the record, and what a change of the logs reads.
struct StoredLog {
  std::size_t begin = 0, end = 0;
  std::string_view id, goalID;  // views into the record
  std::int64_t dateUnix = 0;
  std::int32_t dateNanos = 0;
};

// A stored record cut at its logs. Views into the record it was cut from.
struct CutPeriod {
  std::string_view head;  // the record up to the value of its logs (the key "Logs" included)
  std::vector<StoredLog> logs;
};

// Cuts `data` when every part of it is in the form Encode writes, and decodes into `head`
// the period without its logs (Logs absent); none when some part is in another form (an older
// writer's, say), which the general way then reads.
std::optional<CutPeriod> Cut(std::string_view data, models::Period& head);

// A period's record and its logs: what an answer is written from.
struct StoredPeriod {
  models::Period head;                        // every field but the logs (Logs absent)
  std::shared_ptr<const std::string> record;  // the stored bytes
  // Each log: where it lies in the record, or, for a log the change added, its place in
  // `added` (such a log is given as the change made it, its times in the zones it was given in).
  struct Log {
    std::size_t begin = 0, end = 0;
    std::size_t added = kStored;
  };
  static constexpr std::size_t kStored = static_cast<std::size_t>(-1);
  std::vector<Log> logs;
  std::vector<models::PeriodLog> added;

  // Each log in order: a stored one decoded into one reused log as Decode would read it.
  twerrors::Status EachLog(const std::function<void(const models::PeriodLog&)>& each) const;
};

// One log of a joined record: stored bytes of the cut record, or a log to encode.
struct JoinedLog {
  const StoredLog* stored = nullptr;
  const models::PeriodLog* added = nullptr;
};

// The record of `cut`'s head followed by `logs`, with where each log lies in it.
twerrors::Result<StoredPeriod> Join(std::string_view record, const CutPeriod& cut, models::Period head,
                                    const std::vector<JoinedLog>& logs);

// The record as it stands, cut (for an answer of a change that changed nothing).
StoredPeriod Keep(std::string_view record, const CutPeriod& cut, models::Period head);

}  // namespace tidewren::recordcodec
