// A PostgreSQL database as a RecordStore.
#pragma once

#include <memory>

#include "database/drivers/postgres/db.h"
#include "database/record_store.h"

namespace tidewren::postgres {

std::unique_ptr<database::RecordStore> NewRecordStore(std::shared_ptr<Database> db);

}  // namespace tidewren::postgres
