#include "database/drivers/bolt/errors.h"

namespace tidewren::bolt {

const twerrors::Error errUnchanged = twerrors::Error::Plain("database/bolt: unchanged");

}  // namespace tidewren::bolt
