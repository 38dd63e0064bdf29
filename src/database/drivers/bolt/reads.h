// The reads a write's preparation makes beside its own record, through the transaction the
// record was read in.
#pragma once

#include "database/drivers/bolt/kv.h"
#include "database/repositories/repositories.h"

namespace tidewren::bolt {

class txReads final : public repositories::Reads {
 public:
  explicit txReads(kv::Tx& tx) : tx_(tx) {}
  twerrors::Result<models::Activity> FindActivity(std::string_view id) override;

 private:
  kv::Tx& tx_;
};

}  // namespace tidewren::bolt
