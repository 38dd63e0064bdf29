#include "api/port_document.h"

#include <optional>
#include <string>
#include <vector>

#include "wire/bind.h"
#include "wire/path.h"

namespace tidewren::api {

namespace {

std::unexpected<twerrors::Error> refuse(std::string text) { return twerrors::Fail(twerrors::New(400, std::move(text))); }

// The list member `key`, read with `read`; absent or null gives an empty list.
template <class T>
twerrors::Status readList(const json::Value& v, std::string_view key, std::vector<T>& out,
                          wire::internal::ReadFn<T> read) {
  std::optional<std::vector<T>> list;
  const wire::Path root = wire::Path::Root();
  if (auto st = wire::internal::ListField(v, root, key, list, read); !st) return st;
  if (list) out = std::move(*list);
  return {};
}

}  // namespace

twerrors::Result<services::ExportRecords> ReadExportDocument(const json::Value& v) {
  if (!v.is_object()) return refuse("Not an export document: expected an object");
  const json::Value* format = json::Member(v, "format");
  if (format == nullptr || !format->is_string() || format->get_ref<const std::string&>() != kExportFormat) {
    return refuse("Unknown export format: " + (format ? format->dump() : std::string("none")));
  }
  const json::Value* version = json::Member(v, "version");
  if (version == nullptr || !version->is_number_integer() || version->get<std::int64_t>() != kExportVersion) {
    return refuse("Unknown export version: " + (version ? version->dump() : std::string("none")));
  }
  services::ExportRecords out;
  if (auto st = readList(v, "activities", out.Activities, &wire::internal::Activity); !st) {
    return twerrors::Fail(st.error());
  }
  if (auto st = readList(v, "periods", out.Periods, &wire::internal::Period); !st) return twerrors::Fail(st.error());
  return out;
}

}  // namespace tidewren::api
