// Turning an error into an HTTP answer: the one place that does so.
#pragma once

#include <string>

#include "twerrors/twerrors.h"
#include "web/web.h"

namespace tidewren::api {

// Answers `err` on `c`: a TWError with its own status and {"error":{"code":..,"text":..}};
// anything that wraps to 500 is logged under a fresh "E" reference and answered
// "Internal server error: ref <reference>" without its own text.
void Respond(web::Context& c, const twerrors::Error& err);

// The JSON error body for a TWError.
std::string ErrorBody(const twerrors::TWError& e);

}  // namespace tidewren::api
