#include "web/internal/refusal.h"

#include <string>
#include <string_view>

namespace tidewren::web::internal {
namespace {

constexpr std::string_view kText = "text/plain; charset=utf-8";
constexpr std::string_view kJSON = "application/json; charset=utf-8";
// Bodies in flight drain at network speed: a second is a fair time to come back.
constexpr std::string_view kRetryAfterSeconds = "1";

Response Answer(http::status status, std::string_view content_type, std::string_view body) {
  Response res{status, 11};
  res.set(http::field::content_type, beast::string_view(content_type.data(), content_type.size()));
  res.body() = std::string(body);
  res.keep_alive(false);
  res.prepare_payload();
  return res;
}

}  // namespace

Response RefusalAnswer(Refusal why) {
  switch (why) {
    case Refusal::kBadRequest:
      return Answer(http::status::bad_request, kText, "400 Bad Request");
    case Refusal::kManyAuthorizations:
      return Answer(http::status::bad_request, kJSON,
                    R"({"error":{"code":400,"text":"Only one Authorization header is allowed"}})");
    case Refusal::kUnknownCoding:
      return Answer(http::status::not_implemented, kText, "501 Not Implemented");
    case Refusal::kHeaderTooLarge:
      return Answer(http::status::request_header_fields_too_large, kText, "431 Request Header Fields Too Large");
    case Refusal::kCrossSite:
      return Answer(http::status::forbidden, kJSON, R"({"error":{"code":403,"text":"Cross-site request refused"}})");
    case Refusal::kTimeout:
      return Answer(http::status::request_timeout, kJSON, R"({"error":{"code":408,"text":"Request timeout"}})");
    case Refusal::kBodyTooLarge:
      return Answer(http::status::payload_too_large, kJSON, R"({"error":{"code":413,"text":"Request body too large"}})");
    case Refusal::kBodyBudgetSpent: {
      Response res = Answer(http::status::service_unavailable, kJSON,
                            R"({"error":{"code":503,"text":"Too many request bodies in flight"}})");
      res.set(http::field::retry_after, beast::string_view(kRetryAfterSeconds.data(), kRetryAfterSeconds.size()));
      return res;
    }
  }
  return Answer(http::status::bad_request, kText, "400 Bad Request");
}

}  // namespace tidewren::web::internal
