// Opening the configured database with the driver its section names.
#pragma once

#include <memory>

#include "database/database.h"
#include "twerrors/twerrors.h"

namespace tidewren::database {

// "bolt" or "boltdb" open the embedded store at Path; "postgres" connects to the PostgreSQL
// database whose libpq connection string is Path; any other name is the 500 TWError
// "Database driver <name> not recognized."
twerrors::Result<std::shared_ptr<Database>> Init(const Section& section);

}  // namespace tidewren::database
