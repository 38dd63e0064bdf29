#include "database/drivers/postgres/records.h"

#include "recordcodec/account.h"

namespace tidewren::postgres {

namespace {

Status tooLong() { return twerrors::Fail(twerrors::New(400, "Key is too long for the store (at most 511 bytes)")); }

}  // namespace

Status checkKey(std::string_view id) {
  if (id.empty()) return twerrors::Fail(Fault("key required"));
  if (id.size() > kMaxKeySize) return tooLong();
  return {};
}

// Empty passes here, unlike in checkKey: such a record is stored but not listable.
Status checkIndexValue(std::string_view value) {
  if (value.size() > kMaxKeySize) return tooLong();
  return {};
}

Status SetEpoch(Conn& conn, const EpochTable& table, std::string_view id, std::optional<models::Stamp> stamp) {
  if (!stamp) return done(conn.Exec(table.clear, {id}));
  const std::string bytes = recordcodec::EncodeStamp(*stamp);
  return done(conn.Exec(table.set, {id, bytes}));
}

}  // namespace tidewren::postgres
