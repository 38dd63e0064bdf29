// The embedded store as a RecordStore.
#pragma once

#include <memory>

#include "admin/store.h"
#include "database/drivers/bolt/db.h"

namespace tidewren::admin {

std::unique_ptr<RecordStore> NewBoltStore(std::shared_ptr<bolt::Database> db);

}  // namespace tidewren::admin
