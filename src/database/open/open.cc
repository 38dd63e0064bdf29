// Choosing the driver by name.
#include "database/open/open.h"

#include "database/drivers/bolt/db.h"
#include "database/drivers/postgres/db.h"
#include "twerrors/try.h"

namespace tidewren::database {

twerrors::Result<std::shared_ptr<Database>> Init(const Section& section) {
  if (section.Driver == "bolt" || section.Driver == "boltdb") {
    TW_ASSIGN(std::shared_ptr<bolt::Database> db, bolt::Init(section));
    return std::shared_ptr<Database>(std::move(db));
  }
  if (section.Driver == "postgres") {
    postgres::Options options;
    options.ReconnectTimeout = section.ReconnectTimeout;
    TW_ASSIGN(std::shared_ptr<postgres::Database> db, postgres::Init(section, options));
    return std::shared_ptr<Database>(std::move(db));
  }
  return twerrors::Fail(twerrors::New(500, "Database driver " + section.Driver + " not recognized."));
}

}  // namespace tidewren::database
