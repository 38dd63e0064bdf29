// Encoding served answers as Accept-Encoding allows.
#include "web/internal/compression.h"

#include <exception>
#include <memory>
#include <optional>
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

// Runs a producer once, an exception taken as its error (WriteStream does the same).
twerrors::Result<bool> produce(Context::BodyProducer& producer, std::string& out) {
  try {
    return producer(out);
  } catch (const std::exception& e) {
    return twerrors::Fault(std::string("body producer: ") + e.what());
  } catch (...) {
    return twerrors::Fault("body producer: unknown exception");
  }
}

// A stream whose first piece was made ahead (to learn whether the answer is small): that piece
// and then those of `inner`, each encoded with `coding` (as they are for identity); the
// encoder is made on the first call. REQUIRES: called by one thread at a time
// (Context::BodyProducer).
class streamRest {
 public:
  streamRest(std::shared_ptr<Context::BodyProducer> inner, twerrors::Result<bool> first_made, std::string first,
             Coding coding)
      : inner_(std::move(inner)), first_made_(std::move(first_made)), raw_(std::move(first)), coding_(coding) {}

  twerrors::Result<bool> operator()(std::string& out) {
    bool more = false;
    if (first_made_) {
      TW_ASSIGN(more, std::move(*first_made_));
      first_made_.reset();
    } else {
      raw_.clear();
      TW_ASSIGN(more, (*inner_)(raw_));
    }
    if (coding_ == Coding::kIdentity) {
      out.swap(raw_);
      return more;
    }
    if (!encoder_) {
      TW_ASSIGN(encoder_, Encoder::Make(coding_));
    }
    TW_TRY(encoder_->Add(raw_, out));
    if (!more) TW_TRY(encoder_->Finish(out));
    if (raw_.capacity() > (1u << 20)) std::string().swap(raw_);  // one large piece's buffer is not kept
    return more;
  }

 private:
  std::shared_ptr<Context::BodyProducer> inner_;
  std::optional<twerrors::Result<bool>> first_made_;  // until the first call hands it on
  std::string raw_;
  Coding coding_;
  std::unique_ptr<Encoder> encoder_;
};

// Sets the headers of an answer sent as the plan says, and, unless identity, Content-Encoding.
void markEncoded(Context& c, const CompressPlan& plan) {
  c.AddHeader("Vary", "Accept-Encoding");
  if (plan.coding != Coding::kIdentity) c.AddHeader("Content-Encoding", std::string(CodingName(plan.coding)));
}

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
  if (std::shared_ptr<Context::BodyProducer> inner = c.TakeProducer()) {
    if (c.Req().method == "HEAD") {  // the header alone: no piece is ever made
      markEncoded(c, plan);
      c.Stream(c.Status(), c.ContentType(), streamRest(std::move(inner), true, {}, plan.coding));
      return;
    }
    std::string first;
    twerrors::Result<bool> made = produce(*inner, first);
    if (made && !*made && first.size() < kCompressFromBytes) {
      c.Data(c.Status(), c.ContentType(), std::move(first));  // whole, and small: a plain body
      return;
    }
    markEncoded(c, plan);
    c.Stream(c.Status(), c.ContentType(), streamRest(std::move(inner), std::move(made), std::move(first), plan.coding));
    return;
  }
  if (plan.coding == Coding::kIdentity) {
    c.AddHeader("Vary", "Accept-Encoding");
    return;
  }
  auto body = Compress(plan.coding, c.Body());
  if (!body) {
    log::Println({"http: answer left uncompressed:", log::Escape(body.error().Text())});
    c.AddHeader("Vary", "Accept-Encoding");
    return;
  }
  markEncoded(c, plan);
  c.Data(c.Status(), c.ContentType(), std::move(*body));
}

}  // namespace tidewren::web::internal
