// Encoding served answers as Accept-Encoding allows.
#include "web/internal/compression.h"

#include <memory>
#include <string>
#include <utility>

#include "log/log.h"
#include "twerrors/try.h"
#include "web/header_text.h"

namespace tidewren::web::internal {
namespace {

// Whether the content type is JSON ("application/json", with parameters or not).
bool isJSON(std::string_view type) {
  constexpr std::string_view kJSON = "application/json";
  if (type.size() < kJSON.size() || !EqualsIgnoringCase(type.substr(0, kJSON.size()), kJSON)) return false;
  return type.size() == kJSON.size() || type[kJSON.size()] == ';' || type[kJSON.size()] == ' ';
}

bool encoded(const Context& c) {
  for (const auto& [name, value] : c.Headers()) {
    if (EqualsIgnoringCase(name, "Content-Encoding")) return true;
  }
  return false;
}

// A producer whose pieces come out of `inner` compressed; the encoder is made on the first call.
// REQUIRES: called by one thread at a time (Context::BodyProducer).
class compressingProducer {
 public:
  compressingProducer(std::shared_ptr<Context::BodyProducer> inner, Coding coding)
      : inner_(std::move(inner)), coding_(coding) {}

  twerrors::Result<bool> operator()(std::string& out) {
    if (!encoder_) {
      TW_ASSIGN(encoder_, Encoder::Make(coding_));
    }
    raw_.clear();
    TW_ASSIGN(const bool more, (*inner_)(raw_));
    TW_TRY(encoder_->Add(raw_, out));
    if (!more) TW_TRY(encoder_->Finish(out));
    if (raw_.capacity() > (1u << 20)) std::string().swap(raw_);  // one large piece's buffer is not kept
    return more;
  }

 private:
  std::shared_ptr<Context::BodyProducer> inner_;
  Coding coding_;
  std::unique_ptr<Encoder> encoder_;
  std::string raw_;
};

}  // namespace

CompressPlan PlanCompression(const Context& c) {
  CompressPlan plan;
  const int status = c.Status();
  if (status == 204 || status == 304 || !isJSON(c.ContentType()) || encoded(c)) return plan;
  if (!c.Streams() && c.Body().size() < kCompressFromBytes) return plan;
  plan.compressible = true;
  plan.coding = ChooseCoding(c.Req().Header("Accept-Encoding"), true, true);
  return plan;
}

void ApplyCompression(Context& c, const CompressPlan& plan) {
  if (!plan.compressible) return;
  c.AddHeader("Vary", "Accept-Encoding");
  if (plan.coding == Coding::kIdentity) return;
  if (std::shared_ptr<Context::BodyProducer> inner = c.TakeProducer()) {
    c.AddHeader("Content-Encoding", std::string(CodingName(plan.coding)));
    c.Stream(c.Status(), c.ContentType(), compressingProducer(std::move(inner), plan.coding));
    return;
  }
  auto body = Compress(plan.coding, c.Body());
  if (!body) {
    log::Println({"http: answer left uncompressed:", log::Escape(body.error().Text())});
    return;
  }
  c.AddHeader("Content-Encoding", std::string(CodingName(plan.coding)));
  c.Data(c.Status(), c.ContentType(), std::move(*body));
}

}  // namespace tidewren::web::internal
