/*
 * Gives both sentinels their single definition, which comparison by identity relies on.
 */
#include "database/drivers/bolt/errors.h"

namespace tidewren::bolt {

const twerrors::Error errUnchanged = twerrors::Error::Plain("database/bolt: unchanged");
const twerrors::Error errConflict = twerrors::Error::Plain("database/bolt: changed since it was read");

}  // namespace tidewren::bolt
