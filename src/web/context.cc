// The answer side of the per-request context.
#include "web/web.h"

namespace tidewren::web {

std::string_view Context::Param(std::string_view name) const {
  for (const auto& [key, value] : params_) {
    if (key == name) return value;
  }
  // An unknown name looks the same to the caller as a parameter with an empty value.
  return {};
}

void Context::JSON(int status, std::string body) {
  Data(status, "application/json; charset=utf-8", std::move(body));
}

void Context::Data(int status, std::string content_type, std::string body) {
  // Replaces the status, type and body of any earlier call.
  status_ = status;
  content_type_ = std::move(content_type);
  body_ = std::move(body);
}

void Context::AdoptHeaderStage(const Context& header_stage) {
  state_ = header_stage.state_;
  headers_.insert(headers_.end(), header_stage.headers_.begin(), header_stage.headers_.end());
  header_stage_done_ = true;
}

}  // namespace tidewren::web
