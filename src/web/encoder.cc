// The gzip (zlib) and brotli (libbrotli) encoders of answers compressed on the fly.
#include <brotli/encode.h>
#include <zlib.h>

#include "twerrors/try.h"
#include "web/encoding.h"

namespace tidewren::web {
namespace {

using twerrors::Result;
using twerrors::Status;

// zlib's level 6 and brotli's quality 5: most of the size gain at a cost per byte low enough
// for answers made per request.
constexpr int kGzipLevel = 6;
constexpr int kBrotliQuality = 5;
constexpr std::size_t kChunk = 16 << 10;

class gzipEncoder final : public Encoder {
 public:
  Status Start() {
    // 15 + 16: the largest window, with the gzip header and trailer.
    if (deflateInit2(&z_, kGzipLevel, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      return twerrors::Fault("gzip: the encoder cannot start");
    }
    started_ = true;
    return {};
  }
  ~gzipEncoder() override {
    if (started_) deflateEnd(&z_);
  }
  Status Add(std::string_view in, std::string& out) override { return run(in, Z_NO_FLUSH, out); }
  Status Finish(std::string& out) override { return run({}, Z_FINISH, out); }

 private:
  Status run(std::string_view in, int flush, std::string& out) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    for (;;) {
      const std::size_t at = out.size();
      out.resize(at + kChunk);
      z_.next_out = reinterpret_cast<Bytef*>(out.data() + at);
      z_.avail_out = static_cast<uInt>(kChunk);
      const int rc = deflate(&z_, flush);
      out.resize(at + kChunk - z_.avail_out);
      if (rc == Z_STREAM_END) return {};
      if (rc != Z_OK && rc != Z_BUF_ERROR) return twerrors::Fault("gzip: the encoder failed");
      if (z_.avail_out != 0 && z_.avail_in == 0 && flush != Z_FINISH) return {};
    }
  }

  z_stream z_{};
  bool started_ = false;
};

class brotliEncoder final : public Encoder {
 public:
  Status Start() {
    state_ = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state_) return twerrors::Fault("brotli: the encoder cannot start");
    BrotliEncoderSetParameter(state_, BROTLI_PARAM_QUALITY, kBrotliQuality);
    BrotliEncoderSetParameter(state_, BROTLI_PARAM_MODE, BROTLI_MODE_TEXT);
    return {};
  }
  ~brotliEncoder() override {
    if (state_) BrotliEncoderDestroyInstance(state_);
  }
  Status Add(std::string_view in, std::string& out) override { return run(in, BROTLI_OPERATION_PROCESS, out); }
  Status Finish(std::string& out) override { return run({}, BROTLI_OPERATION_FINISH, out); }

 private:
  Status run(std::string_view in, BrotliEncoderOperation op, std::string& out) {
    std::size_t avail_in = in.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(in.data());
    for (;;) {
      const std::size_t at = out.size();
      out.resize(at + kChunk);
      std::size_t avail_out = kChunk;
      auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + at);
      const bool ok = BrotliEncoderCompressStream(state_, op, &avail_in, &next_in, &avail_out, &next_out, nullptr);
      out.resize(at + kChunk - avail_out);
      if (!ok) return twerrors::Fault("brotli: the encoder failed");
      const bool finished = op == BROTLI_OPERATION_FINISH ? BrotliEncoderIsFinished(state_)
                                                          : avail_in == 0 && !BrotliEncoderHasMoreOutput(state_);
      if (finished) return {};
    }
  }

  BrotliEncoderState* state_ = nullptr;
};

template <class T>
Result<std::unique_ptr<Encoder>> started() {
  auto e = std::make_unique<T>();
  TW_TRY(e->Start());
  return std::unique_ptr<Encoder>(std::move(e));
}

}  // namespace

Result<std::unique_ptr<Encoder>> Encoder::Make(Coding coding) {
  switch (coding) {
    case Coding::kGzip:
      return started<gzipEncoder>();
    case Coding::kBrotli:
      return started<brotliEncoder>();
    case Coding::kIdentity:
      break;
  }
  return twerrors::Fault("no encoder for the identity coding");
}

Result<std::string> Compress(Coding coding, std::string_view body) {
  TW_ASSIGN(std::unique_ptr<Encoder> e, Encoder::Make(coding));
  std::string out;
  out.reserve(body.size() / 4 + 64);
  TW_TRY(e->Add(body, out));
  TW_TRY(e->Finish(out));
  return out;
}

}  // namespace tidewren::web
