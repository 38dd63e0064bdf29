/*
 * Opens the storage driver named in the section and returns it as a shared Database; an error from
 * the driver's own Init is passed up to the caller.
 */
#include "database/database.h"

#include "database/drivers/bolt/db.h"
#include "database/drivers/postgres/db.h"

namespace tidewren::database {

twerrors::Result<std::shared_ptr<Database>> Init(const Section& section) {
  if (section.Driver == "bolt" || section.Driver == "boltdb") {
    auto db = bolt::Init(section);
    if (!db) return twerrors::Fail(db.error());
    return std::shared_ptr<Database>(std::move(*db));
  }
  if (section.Driver == "postgres") {
    postgres::Options options;
    options.ReconnectTimeout = section.ReconnectTimeout;
    auto db = postgres::Init(section, options);
    if (!db) return twerrors::Fail(db.error());
    return std::shared_ptr<Database>(std::move(*db));
  }
  // There is no default driver: an empty name or "Bolt" with a capital ends here too.
  return twerrors::Fail(twerrors::New(500, "Database driver " + section.Driver + " not recognized."));
}

}  // namespace tidewren::database
