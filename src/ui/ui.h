// The web client, embedded in the binary and served at "/" and under "/assets/".
#pragma once

#include "web/web.h"

namespace tidewren::ui {

// Answers a request that no API route took: GET and HEAD of "/" (index.html) and of the
// embedded assets, with the client's security and cache headers, ETag/304 and a compressed
// form when Accept-Encoding allows one. Every other request gets the plain 404, as without
// the client. Thread contract: any thread, any number at once (reads only constant data).
void Serve(web::Context& c);

// Has `router` serve the client for every path no route takes (server.ui on). At start-up.
void Install(web::Router& router);

}  // namespace tidewren::ui
