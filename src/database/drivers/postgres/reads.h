// The reads a write's preparation makes beside its own record, in the write's own
// transaction on its connection.
#pragma once

#include "database/drivers/postgres/conn.h"
#include "database/repositories/repositories.h"

namespace tidewren::postgres {

class connReads final : public repositories::Reads {
 public:
  explicit connReads(Conn& conn) : conn_(conn) {}
  twerrors::Result<models::Activity> FindActivity(std::string_view id) override;

 private:
  Conn& conn_;
};

}  // namespace tidewren::postgres
