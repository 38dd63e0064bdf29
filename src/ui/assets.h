// The web client's files as embedded at build time (the table is generated from ui/).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace tidewren::ui::internal {

// One stored form of a file; `data` is null when that form is not stored.
struct Bytes {
  const unsigned char* data;
  std::size_t size;

  bool Stored() const { return data != nullptr; }
  std::string_view View() const { return {reinterpret_cast<const char*>(data), size}; }
};

// One file of the client. Immutable, shared by every thread.
struct Asset {
  std::string_view path;          // the URL path it is served at ("/" for index.html)
  std::string_view content_type;
  std::string_view etag;          // a hash of its contents, without quotes
  bool immutable;                 // its path names its contents: cached for good
  Bytes identity;
  Bytes gzip;
  Bytes brotli;
};

// Every embedded file, index.html first.
std::span<const Asset> Assets();
// The path prefix of the assets: "/assets/<version>".
std::string_view AssetsPath();

}  // namespace tidewren::ui::internal
