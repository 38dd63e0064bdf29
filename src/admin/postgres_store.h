// A PostgreSQL database as a RecordStore.
#pragma once

#include <memory>

#include "admin/store.h"
#include "database/drivers/postgres/db.h"

namespace tidewren::admin {

std::unique_ptr<RecordStore> NewPostgresStore(std::shared_ptr<postgres::Database> db);

}  // namespace tidewren::admin
