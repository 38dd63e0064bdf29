// A stored period's points: the head decoded, the logs scanned.
#include "recordcodec/log_points.h"

#include <string>

#include "recordcodec/codec.h"
#include "recordcodec/log_scan.h"
#include "twerrors/try.h"

namespace tidewren::recordcodec {

namespace {

// The points of the logs at `at` in Encode's form, onto `out`; false where some part is in
// another form.
bool scanLogs(std::string_view data, std::size_t at, models::PeriodPoints& out) {
  LogScan scan(data, at);
  std::size_t n = 0;
  if (!scan.Array(n) || n > data.size()) return false;
  out.Logs.reserve(n);
  ScannedLog read;
  for (std::size_t i = 0; i < n; ++i) {
    if (!scan.Log(read)) return false;
    out.Logs.push_back({read.dateUnix, std::string(read.goalID), read.scored ? read.total : 0});
  }
  return scan.At() == data.size();
}

}  // namespace

twerrors::Result<models::PeriodPoints> ReadPoints(std::string_view data) {
  if (const std::optional<std::size_t> at = LogsAt(data)) {
    // The head with nil for its logs decodes as the period without them.
    std::string head(data.substr(0, *at));
    head.push_back(static_cast<char>(0xc0));
    models::Period period;
    if (Decode(head, period)) {
      models::PeriodPoints out = models::PointsOf(period);
      if (scanLogs(data, *at, out)) return out;
    }
  }
  models::Period period;
  TW_TRY(Decode(data, period));
  return models::PointsOf(period);
}

}  // namespace tidewren::recordcodec
