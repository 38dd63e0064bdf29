#include <string>
#include <string_view>

#include "ui/assets.h"
#include "ui/encoding.h"
#include "ui/ui.h"

namespace tidewren::ui {
namespace {

using internal::Asset;
using internal::Coding;

// Scripts, styles, pictures, API calls, the service worker and the manifest only from this
// origin; no inline script or style, no plugins, no framing, no <base> and forms only to this
// origin.
constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "worker-src 'self'; manifest-src 'self'; "
    "object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

const Asset* find(std::string_view path) {
  for (const Asset& a : internal::Assets()) {
    // The match is exact, and the pointer refers into the shared constant table, so nobody frees
    // it.
    if (a.path == path) return &a;
  }
  return nullptr;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether an If-None-Match field names `etag` (quoted, weak or strong) or is "*".
bool matches(std::string_view field, std::string_view etag) {
  while (!field.empty()) {
    std::size_t comma = field.find(',');
    std::string_view tag = trim(field.substr(0, comma));
    field = comma == std::string_view::npos ? std::string_view() : field.substr(comma + 1);
    if (tag == "*") return true;
    // The weak mark is ignored, so W/"abc" matches "abc". The quotes stay on, so `etag` must be
    // passed with its own.
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    if (tag == etag) return true;
  }
  return false;
}

void notFound(web::Context& c) { c.Data(404, "text/plain", "404 page not found"); }

}  // namespace

void Serve(web::Context& c) {
  const web::Request& req = c.Req();
  if (req.method != "GET" && req.method != "HEAD") return notFound(c);
  const Asset* asset = find(req.path);
  if (asset == nullptr) return notFound(c);

  // Depends on the file and not on the request, so that Vary also goes out with an uncompressed
  // answer; otherwise a cache could reuse that answer for clients asking for another coding.
  const bool compressible = asset->gzip.Stored() || asset->brotli.Stored();
  const Coding coding = compressible
                            ? internal::ChooseCoding(req.Header("Accept-Encoding"), asset->gzip.Stored(),
                                                     asset->brotli.Stored())
                            : Coding::kIdentity;
  internal::Bytes bytes = asset->identity;
  // Each form needs its own tag, since their bytes differ: hash abc gives "abc", "abc-br" or
  // "abc-gz", quotes included.
  std::string etag = "\"" + std::string(asset->etag);
  if (coding == Coding::kBrotli) {
    bytes = asset->brotli;
    etag += "-br";
  } else if (coding == Coding::kGzip) {
    bytes = asset->gzip;
    etag += "-gz";
  }
  etag += "\"";

  c.AddHeader("Cache-Control", asset->immutable ? "public, max-age=31536000, immutable" : "no-cache");
  c.AddHeader("ETag", etag);
  if (compressible) c.AddHeader("Vary", "Accept-Encoding");
  c.AddHeader("Content-Security-Policy", std::string(kPolicy));
  c.AddHeader("X-Content-Type-Options", "nosniff");
  c.AddHeader("X-Frame-Options", "DENY");
  c.AddHeader("Referrer-Policy", "same-origin");

  // Tested after the headers above are added, so a 304 carries the same caching and security
  // headers as a 200.
  if (matches(req.Header("If-None-Match"), etag)) {
    c.Data(304, "", "");
    return;
  }
  if (coding == Coding::kBrotli) c.AddHeader("Content-Encoding", "br");
  if (coding == Coding::kGzip) c.AddHeader("Content-Encoding", "gzip");
  // HEAD passes the body too; the connection sends only its length.
  c.Data(200, std::string(asset->content_type), std::string(bytes.View()));
}

void Install(web::Router& router) { router.Fallback(Serve); }

}  // namespace tidewren::ui
