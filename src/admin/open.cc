#include "admin/bolt_store.h"
#include "admin/postgres_store.h"
#include "admin/store.h"
#include "twerrors/try.h"

namespace tidewren::admin {

Result<std::unique_ptr<RecordStore>> OpenStore(const database::Section& section) {
  if (section.Driver == "bolt" || section.Driver == "boltdb") {
    TW_ASSIGN(auto db, bolt::Init(section));
    return NewBoltStore(std::move(db));
  }
  if (section.Driver == "postgres") {
    TW_ASSIGN(auto db, postgres::Init(section));
    return NewPostgresStore(std::move(db));
  }
  return twerrors::Fail(twerrors::New(500, "Database driver " + section.Driver + " not recognized."));
}

}  // namespace tidewren::admin
