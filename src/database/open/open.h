// Opening the configured database with the driver its section names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "database/database.h"
#include "database/record_store.h"
#include "twerrors/twerrors.h"

namespace tidewren::database {

// "bolt" or "boltdb" open the embedded store at Path; "postgres" connects to the PostgreSQL
// database whose libpq connection string is Path; any other name is the 500 TWError
// "Database driver <name> not recognized."
twerrors::Result<std::shared_ptr<Database>> Init(const Section& section);

// Opens the section's database as Init does (creating its buckets or schema where missing),
// to be seen record by record.
twerrors::Result<std::unique_ptr<RecordStore>> OpenRecordStore(const Section& section);

// Writes a compacted copy of the stopped (or another process's) embedded store at
// section.Path to the new file `path`, as Database::WriteCopy does, without taking the
// store's lock; gives its size in bytes. Only the embedded store's drivers can.
twerrors::Result<std::uint64_t> WriteCopyOfStore(const Section& section, const std::string& path);

}  // namespace tidewren::database
