// What the route groups share: body reading, answering, the bound on answers built in place.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "twerrors/twerrors.h"
#include "web/web.h"
#include "wire/records.h"

namespace tidewren::api {

// Parses the request body as JSON (first value only). On a fault answers it through
// Respond (400, "EOF" for an empty body) and gives nullopt.
std::optional<json::Value> ReadBody(web::Context& c);

// The content type of every JSON answer.
inline constexpr std::string_view kJSONType = "application/json; charset=utf-8";

// The envelope object whose fields `fields` writes; a fault when some value cannot be JSON.
twerrors::Result<std::string> EnvelopeBody(const std::function<void(json::Writer&)>& fields,
                                           std::size_t expected_bytes = 256);

// Answers 200 with an envelope object whose fields `fields` writes; when some value cannot be
// JSON (a time outside years 0 to 9999, a number that isn't finite) answers 500 instead.
// `expected_bytes`: about how long the answer is, so that its buffer is made once.
void AnswerEnvelope(web::Context& c, const std::function<void(json::Writer&)>& fields,
                    std::size_t expected_bytes = 256);

// Writes an envelope field holding one record; a null record is left out.
template <class Record>
void WriteRecordField(json::Writer& w, json::Name key, const Record* record) {
  if (!record) return;
  w.Key(key);
  wire::Write(w, *record);
}

// Writes an envelope field holding a list of records; a null or empty list is left out.
template <class Record>
void WriteListField(json::Writer& w, json::Name key, const std::vector<Record>* list) {
  if (!list || list->empty()) return;
  w.Key(key);
  w.BeginArray();
  for (const Record& r : *list) wire::Write(w, r);
  w.EndArray();
}

// An answer of more records than this is built on a worker rather than on a socket thread,
// where it would hold up the thread's other connections.
inline constexpr std::size_t kInPlaceRecords = 1000;
// The same bound for a stored period, in bytes of its stored form (a log takes some 270).
inline constexpr std::size_t kInPlaceStoredBytes = 256 << 10;

// True when the request moved to a worker because its answer holds `records` records; the
// caller returns at once and runs again there (see web::Context::MoveToWorker).
inline bool MovedForSize(web::Context& c, std::size_t records) {
  return records > kInPlaceRecords && c.MoveToWorker();
}

}  // namespace tidewren::api
