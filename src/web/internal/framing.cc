#include "web/internal/framing.h"

#include "web/header_text.h"

namespace tidewren::web::internal {

int FramingRefusal(const std::vector<std::string_view>& transfer_encodings, bool has_content_length,
                   unsigned version) {
  if (transfer_encodings.empty()) return 0;
  if (has_content_length) return 400;
  std::vector<std::string_view> codings;
  for (std::string_view value : transfer_encodings) {
    for (std::string_view element : SplitList(value)) codings.push_back(element);
  }
  if (codings.empty()) return 400;
  for (std::string_view coding : codings) {
    if (!IsToken(coding)) return 400;
  }
  if (!EqualsIgnoringCase(codings.back(), "chunked")) return codings.size() == 1 ? 501 : 400;
  for (std::size_t i = 0; i + 1 < codings.size(); ++i) {
    if (EqualsIgnoringCase(codings[i], "chunked")) return 400;
  }
  if (codings.size() > 1) return 501;
  return version < 11 ? 400 : 0;
}

}  // namespace tidewren::web::internal
