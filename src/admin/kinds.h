// The kinds of record a whole-store copy moves, and what each one's indexes need of it.
#pragma once

#include <span>
#include <string_view>

#include "database/record_store.h"
#include "twerrors/twerrors.h"

namespace tidewren::admin {

// One kind of record: its name in messages, the kind a RecordStore knows it by, and how its
// index keys are read from its stored bytes (null for kinds without indexes).
struct Kind {
  std::string_view Name;  // "periods"
  database::RecordKind Stored;
  twerrors::Status (*Keys)(std::string_view bytes, database::IndexKeys& out);
};

// Every kind, in the order they are copied. A kind whose bucket or table is missing from the
// source is left out; one missing from the target while the source has records is a fault.
std::span<const Kind> Kinds();

}  // namespace tidewren::admin
