/*
 * Picks the record store by an exact match on the section's driver name, opens the database,
 * passes a failed open on as its own error, and otherwise moves the handle into the store.
 */
#include "admin/bolt_store.h"
#include "admin/postgres_store.h"
#include "admin/store.h"

namespace tidewren::admin {

Result<std::unique_ptr<RecordStore>> OpenStore(const database::Section& section) {
  if (section.Driver == "bolt" || section.Driver == "boltdb") {
    auto db = bolt::Init(section);
    if (!db) return twerrors::Fail(db.error());
    return NewBoltStore(std::move(*db));
  }
  if (section.Driver == "postgres") {
    auto db = postgres::Init(section);
    if (!db) return twerrors::Fail(db.error());
    return NewPostgresStore(std::move(*db));
  }
  return twerrors::Fail(twerrors::New(500, "Database driver " + section.Driver + " not recognized."));
}

}  // namespace tidewren::admin
