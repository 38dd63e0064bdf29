// The driver's tables, created and migrated at start-up.
//
// The table schema_migrations records every schema version applied, one row each. Start-up
// applies, in one transaction and under an advisory lock (so that processes starting together
// take turns), the migrations above the highest recorded version, and nothing else: an
// existing schema and its rows stay untouched. A schema newer than this build knows is refused.
#pragma once

#include "database/drivers/postgres/conn.h"

namespace tidewren::postgres {

// The schema version this build writes and reads.
inline constexpr int kSchemaVersion = 5;

// Brings the schema of the connection's database (its first schema on the search path) to
// kSchemaVersion.
Status Migrate(Conn& conn);

}  // namespace tidewren::postgres
