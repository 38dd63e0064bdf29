// The keys of a log tally, shared by the writers of summaries and day reports.
#pragma once

#include "json/writer.h"
#include "models/summary.h"

namespace tidewren::wire::internal {

// The "logCount" and "score" keys of a tally, in an object being written.
inline void WriteTally(json::Writer& w, const models::LogTally& tally) {
  w.Key("logCount");
  w.Int(tally.LogCount);
  w.Key("score");
  w.Int(tally.Score);
}

}  // namespace tidewren::wire::internal
