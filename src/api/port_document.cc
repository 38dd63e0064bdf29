#include "api/port_document.h"

#include <optional>
#include <string>
#include <vector>

#include "twerrors/try.h"
#include "wire/bind.h"
#include "wire/path.h"

namespace tidewren::api {

namespace {

namespace wi = wire::internal;

std::unexpected<twerrors::Error> refuse(std::string text) { return twerrors::Fail(twerrors::New(400, std::move(text))); }

// The lists of the document; its other members are passed over.
struct documentLists {
  std::optional<std::vector<models::Activity>> activities;
  std::optional<std::vector<models::Period>> periods;
};

constexpr wi::FieldOf<documentLists> kFields[] = {
    {"activities", &wi::Into<&documentLists::activities, &wi::List<models::Activity, &wi::Activity>>},
    {"periods", &wi::Into<&documentLists::periods, &wi::List<models::Period, &wi::Period>>},
};

// The JSON text of a member for a fault text, or "none".
std::string shown(const json::Value* v) { return v ? std::string(v->Text()) : std::string("none"); }

}  // namespace

twerrors::Result<services::ExportRecords> ReadExportDocument(const json::Value& v, std::size_t max_memory) {
  if (!v.is_object()) return refuse("Not an export document: expected an object");
  const json::Value* format = json::Member(v, "format");
  std::string name;
  if (format == nullptr || !format->is_string() || !json::ReadString(*format, "format", name) ||
      name != kExportFormat) {
    return refuse("Unknown export format: " + shown(format));
  }
  const json::Value* version = json::Member(v, "version");
  std::int64_t number = 0;
  if (version == nullptr || !version->is_number() || !json::ReadInt(*version, "version", number) ||
      number != kExportVersion) {
    return refuse("Unknown export version: " + shown(version));
  }
  wi::Reader r(v, wi::ReadLimits{.elements = SIZE_MAX, .memory = max_memory});
  documentLists lists;
  TW_TRY(wi::Record(r, wire::Path::Root(), lists, "exportDocument", kFields));
  services::ExportRecords out;
  if (lists.activities) out.Activities = std::move(*lists.activities);
  if (lists.periods) out.Periods = std::move(*lists.periods);
  return out;
}

}  // namespace tidewren::api
