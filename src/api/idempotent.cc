// Entity tags, conditions and idempotency keys on the record routes.
#include "api/idempotent.h"

#include <string_view>
#include <utility>
#include <vector>

#include "api/common.h"
#include "api/respond.h"

namespace tidewren::api {

namespace {

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The first header of that name, also when empty; none when the request has none.
std::optional<std::string_view> header(const web::Context& c, std::string_view name) {
  for (const auto& [n, v] : c.Req().headers) {
    if (sameName(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

// The comma-separated entity tags of a header value, trimmed.
std::vector<std::string> tagList(std::string_view value) {
  std::vector<std::string> out;
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (!item.empty()) out.emplace_back(item);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return out;
}

bool anyTag(const std::vector<std::string>& tags) { return tags.size() == 1 && tags[0] == "*"; }

}  // namespace

std::optional<repositories::Condition> IfMatch(const web::Context& c) {
  const std::optional<std::string_view> value = header(c, "If-Match");
  if (!value) return std::nullopt;
  repositories::Condition out{tagList(*value)};
  if (anyTag(out.Tags)) return std::nullopt;
  return out;
}

void AnswerTagged(web::Context& c, const twerrors::Result<std::string>& tag, const std::function<void()>& answer) {
  if (!tag) return Respond(c, tag.error());
  c.AddHeader("ETag", *tag);
  if (const std::optional<std::string_view> none = header(c, "If-None-Match")) {
    const std::vector<std::string> tags = tagList(*none);
    // Weak comparison, as for a GET: W/ aside, the same tag.
    for (std::string_view t : tags) {
      if (t.starts_with("W/")) t.remove_prefix(2);
      if (t == *tag || t == "*") return c.Data(304, "", "");
    }
  }
  answer();
}

twerrors::Result<models::IdempotentAnswer> EnvelopeAnswer(const std::function<void(json::Writer&)>& fields,
                                                          std::size_t expected_bytes) {
  TW_ASSIGN(std::string body, EnvelopeBody(fields, expected_bytes));
  return models::IdempotentAnswer{.Status = 200, .ContentType = std::string(kJSONType), .Body = std::move(body)};
}

bool AnswerMade(web::Context& c, const repositories::Receipt* receipt) {
  if (!receipt || !receipt->Made()) return false;
  const models::IdempotentAnswer& made = *receipt->Made();
  c.Data(made.Status, made.ContentType, made.Body);
  return true;
}

void Keyed(web::Context& c, const services::IdempotencyService* keys, const models::User& user,
           const std::function<void(repositories::Receipt*)>& write) {
  const std::optional<std::string_view> key = keys ? header(c, "Idempotency-Key") : std::nullopt;
  if (!key) return write(nullptr);
  if (!models::IsIdempotencyKey(*key)) {
    return Respond(c, twerrors::New(400, "Idempotency-Key must be 1 to 255 visible ASCII characters"));
  }
  const web::Request& req = c.Req();
  auto begun = keys->Begin(user.ID, *key, models::RequestDigest(req.method, req.target, req.body));
  if (!begun) return Respond(c, begun.error());
  using Kind = services::IdempotencyService::Begun::Kind;
  switch (begun->kind) {
    case Kind::kReplay:
      c.Data(begun->replay.Status, std::move(begun->replay.ContentType), std::move(begun->replay.Body));
      c.AddHeader("Idempotent-Replayed", "true");
      return;
    case Kind::kMismatch:
      return Respond(c, services::IdempotencyService::Mismatch());
    case Kind::kRunning:
      return Respond(c, services::IdempotencyService::Running());
    case Kind::kRun:
      break;
  }
  write(begun->receipt.get());
}

}  // namespace tidewren::api
