// Reading a stored period for a day report without decoding its logs whole.
#pragma once

#include <string_view>

#include "models/log_points.h"
#include "twerrors/twerrors.h"

namespace tidewren::recordcodec {

// The points of the stored period `data`: its logs scanned where they are in the form Encode
// writes, the whole record decoded where they are not (an older writer's form, say).
twerrors::Result<models::PeriodPoints> ReadPoints(std::string_view data);

}  // namespace tidewren::recordcodec
