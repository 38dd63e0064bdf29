// Request bodies: ParseBody, then every record and update-list reader the handlers use, and the
// login body. Whatever a reader accepts must write back as JSON and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "json/reader.h"
#include "json/writer.h"
#include "wire/records.h"

namespace {

using namespace tidewren;

// A reader's fault is always the client's: a 400 TWError, never an internal error.
bool isBadRequest(const twerrors::Error& e) { return e.IsTW() && e.TW()->Code() == 400; }

template <class T>
void mustBeBadRequestOnFault(const twerrors::Result<T>& r) {
  if (!r) FUZZ_CHECK(isBadRequest(r.error()));
}

// Reads `v` as a T; when that succeeds, writes the record and reads the text back.
template <class T>
void readWriteRead(const json::Value& v) {
  T record;
  if (auto st = wire::Read(v, record); !st) {
    FUZZ_CHECK(isBadRequest(st.error()));
    return;
  }
  std::string out;
  json::Writer w(out);
  wire::Write(w, record);
  FUZZ_CHECK(w.Ok());
  auto again = json::ParseBody(out);
  FUZZ_CHECK(again.has_value());
  T back;
  FUZZ_CHECK(wire::Read(*again, back).has_value());
  FUZZ_CHECK(back == record);
}

// The login and registration body: two text fields matched by key, as the user routes read it.
void readLogin(const json::Value& v) {
  if (!v.is_object()) return;
  std::string username, password;
  if (const json::Value* m = json::Member(v, "username")) (void)json::ReadString(*m, "username", username);
  if (const json::Value* m = json::Member(v, "password")) (void)json::ReadString(*m, "password", password);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto v = json::ParseBody(body);
  if (!v) {
    FUZZ_CHECK(isBadRequest(v.error()));
    return 0;
  }
  readWriteRead<models::Activity>(*v);
  readWriteRead<models::SubActivity>(*v);
  readWriteRead<models::Period>(*v);
  readWriteRead<models::PeriodGoal>(*v);
  readWriteRead<models::PeriodLog>(*v);
  models::ActivityUpdate activity_update;
  mustBeBadRequestOnFault(wire::Read(*v, activity_update));
  models::PeriodUpdate period_update;
  mustBeBadRequestOnFault(wire::Read(*v, period_update));
  mustBeBadRequestOnFault(wire::ReadActivityUpdates(*v));
  mustBeBadRequestOnFault(wire::ReadPeriodUpdates(*v));
  readLogin(*v);
  return 0;
}
