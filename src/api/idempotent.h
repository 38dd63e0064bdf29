// The conditional and keyed forms of the record routes: ETag, If-Match, If-None-Match and
// Idempotency-Key, translated between HTTP and the services.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "database/repositories/repositories.h"
#include "json/writer.h"
#include "models/user.h"
#include "services/idempotency.h"
#include "twerrors/twerrors.h"
#include "web/web.h"

namespace tidewren::api {

// The entity tags of the request's If-Match; none without the header or for "*" (any stored
// record matches, and the record must be stored anyway).
std::optional<repositories::Condition> IfMatch(const web::Context& c);

// Answers a GET of one record: with `tag` as its ETag, 304 with no body when If-None-Match
// names it (or is "*"), else through `answer`.
void AnswerTagged(web::Context& c, const twerrors::Result<std::string>& tag, const std::function<void()>& answer);

// The envelope object whose fields `fields` writes, as a stored answer (200, JSON).
twerrors::Result<models::IdempotentAnswer> EnvelopeAnswer(const std::function<void(json::Writer&)>& fields,
                                                          std::size_t expected_bytes = 256);

// Runs a write under the request's Idempotency-Key. Without the header `write` gets no
// receipt and runs as always. A malformed key is 400; a key stored for this request is
// answered again from its stored answer with "Idempotent-Replayed: true" and nothing runs;
// stored for another request, 422; running in another request, 409. Otherwise `write` runs
// with the receipt to store with its change, and answers on `c` (AnswerMade, or any error).
// `keys` null: the header is ignored.
void Keyed(web::Context& c, const services::IdempotencyService* keys, const models::User& user,
           const std::function<void(repositories::Receipt*)>& write);

// Answers 200 with the answer the write stored under its key, when it stored one; false
// otherwise (the caller then answers as usual).
bool AnswerMade(web::Context& c, const repositories::Receipt* receipt);

}  // namespace tidewren::api
