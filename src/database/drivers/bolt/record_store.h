// The embedded store as a RecordStore.
#pragma once

#include <memory>

#include "database/drivers/bolt/db.h"
#include "database/record_store.h"

namespace tidewren::bolt {

std::unique_ptr<database::RecordStore> NewRecordStore(std::shared_ptr<Database> db);

}  // namespace tidewren::bolt
