// The MessagePack forms of the stored records and of the index entries.
//
// Records are maps with their capitalised field names as keys, in field order, every field
// present. Integers are always int 64 (d3), floats always float 64 (cb), times the timestamp
// extension (type -1) in its shortest form, absent lists and optionals nil.
//
// Decoding reads over the record it is given: a key that names no field is skipped, a field
// whose key is missing keeps its value, nil makes a list, byte list or optional absent
// (a list of texts keeps its value instead), and times come back in the local zone (the
// zero instant as the zero time in UTC). It also takes the shorter integer forms and
// float 32, and fails cleanly on any damaged input.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/activity.h"
#include "models/period.h"
#include "models/token.h"
#include "models/user.h"
#include "twerrors/twerrors.h"

namespace tidewren::recordcodec {

using twerrors::Result;
using twerrors::Status;

Result<std::string> Encode(const models::User& user);
Result<std::string> Encode(const models::UserSession& session);
Result<std::string> Encode(const models::Activity& activity);
// ShouldReScore is not stored.
Result<std::string> Encode(const models::Period& period);
Result<std::string> Encode(const models::Token& token);

Status Decode(std::string_view data, models::User& into);
Status Decode(std::string_view data, models::UserSession& into);
Status Decode(std::string_view data, models::Activity& into);
Status Decode(std::string_view data, models::Period& into);
Status Decode(std::string_view data, models::Token& into);
// Decodes into `out` the stored value as it would read over a copy of `base` (fields the
// value lacks come from `base`), without copying what the value replaces. `out` is
// unchanged on a fault.
Status DecodeOver(std::string_view data, const models::Period& base, models::Period& out);

// Where the value of a period's logs begins: the offset just past the key "Logs" when it is
// the last key of the record's map (as Encode writes it), else none.
std::optional<std::size_t> LogsAt(std::string_view data);
// Decodes the logs stored at `spans` (begin and end offsets) of `data` one after another into
// one reused log, each given to `each` as Decode would read it.
Status DecodeLogs(std::string_view data, std::span<const std::pair<std::size_t, std::size_t>> spans,
                  const std::function<void(const models::PeriodLog&)>& each);
// One log as Encode writes it inside a period.
Result<std::string> EncodeLog(const models::PeriodLog& log);

// A forward index entry: the IDs of the records carrying one value, as a list of bin.
std::string EncodeIDList(const std::vector<std::string>& ids);
Result<std::vector<std::string>> DecodeIDList(std::string_view data);

// A reverse index entry: the values of one record, as a list of str.
std::string EncodeValueList(const std::vector<std::string>& values);
Result<std::vector<std::string>> DecodeValueList(std::string_view data);

}  // namespace tidewren::recordcodec
