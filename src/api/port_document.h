// The export document: its format name and version, and reading one.
#pragma once

#include <cstddef>
#include <string_view>

#include "json/reader.h"
#include "services/port.h"
#include "twerrors/twerrors.h"

namespace tidewren::api {

inline constexpr std::string_view kExportFormat = "tidewren-export";
inline constexpr std::int64_t kExportVersion = 1;

// The records of `{"format":"tidewren-export","version":1,"activities":[...],"periods":[...]}`
// in their wire form ("exported" and unknown keys are ignored; absent or null lists are empty).
// 400 on another format or version, a document that is not an object, or a record that does
// not read. The lists may have any number of elements; the records they fill may take at most
// `max_memory` bytes (wire::internal::ReadLimits), 413 past it.
twerrors::Result<services::ExportRecords> ReadExportDocument(const json::Value& v, std::size_t max_memory);

}  // namespace tidewren::api
