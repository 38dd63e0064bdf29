// Choosing the driver by name.
#include "database/open/open.h"

#include "database/drivers/bolt/db.h"
#include "database/drivers/bolt/record_store.h"
#include "database/drivers/postgres/db.h"
#include "database/drivers/postgres/record_store.h"
#include "twerrors/try.h"

namespace tidewren::database {

namespace {

bool embedded(const Section& section) { return section.Driver == "bolt" || section.Driver == "boltdb"; }

twerrors::Result<std::shared_ptr<postgres::Database>> openPostgres(const Section& section) {
  postgres::Options options;
  options.ReconnectTimeout = section.ReconnectTimeout;
  return postgres::Init(section, options);
}

std::unexpected<twerrors::Error> unknownDriver(const Section& section) {
  return twerrors::Fail(twerrors::New(500, "Database driver " + section.Driver + " not recognized."));
}

}  // namespace

twerrors::Result<std::shared_ptr<Database>> Init(const Section& section) {
  if (embedded(section)) {
    TW_ASSIGN(std::shared_ptr<bolt::Database> db, bolt::Init(section));
    return std::shared_ptr<Database>(std::move(db));
  }
  if (section.Driver == "postgres") {
    TW_ASSIGN(std::shared_ptr<postgres::Database> db, openPostgres(section));
    return std::shared_ptr<Database>(std::move(db));
  }
  return unknownDriver(section);
}

twerrors::Result<std::unique_ptr<RecordStore>> OpenRecordStore(const Section& section) {
  if (embedded(section)) {
    TW_ASSIGN(std::shared_ptr<bolt::Database> db, bolt::Init(section));
    return bolt::NewRecordStore(std::move(db));
  }
  if (section.Driver == "postgres") {
    TW_ASSIGN(std::shared_ptr<postgres::Database> db, openPostgres(section));
    return postgres::NewRecordStore(std::move(db));
  }
  return unknownDriver(section);
}

twerrors::Result<std::uint64_t> WriteCopyOfStore(const Section& section, const std::string& path) {
  if (!embedded(section)) {
    return twerrors::Fault("cannot write a copy of " + path + ": this database is not the embedded store");
  }
  return bolt::WriteCopyOfFile(section.Path, path);
}

}  // namespace tidewren::database
