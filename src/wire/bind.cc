#include "wire/bind.h"

#include "twerrors/try.h"

namespace tidewren::wire::internal {

namespace {

// Reads the value at the cursor with a field reader naming only the member; on a fault reads
// it again with the whole path, so the path is spelled out only when a fault needs it.
template <class T>
twerrors::Status Scalar(twerrors::Status (*read)(const json::Value&, std::string_view, T&), Reader& r,
                        const Path& at, T& out) {
  TW_ASSIGN(const json::Value v, r.Take());
  if (auto st = read(v, at.key, out); st) return st;
  return read(v, at.Render(), out);
}

}  // namespace

twerrors::Result<json::Value> Reader::Take() {
  auto v = in_.Take();
  if (!v) stopped_ = true;
  return v;
}

twerrors::Result<std::size_t> Reader::ClaimElements(std::size_t bytes) {
  const std::size_t n = in_.CountElements(elementsLeft_ == SIZE_MAX ? SIZE_MAX : elementsLeft_ + 1);
  if (n > elementsLeft_) {
    stopped_ = true;
    return twerrors::Fail(twerrors::New(
        400, "json: a body holds at most " + std::to_string(limits_.elements) + " list elements in all"));
  }
  elementsLeft_ -= n;
  TW_TRY(ClaimMemory(n * bytes));
  return n;
}

twerrors::Status Reader::ClaimMemory(std::size_t bytes) {
  if (bytes > memoryLeft_) {
    stopped_ = true;
    return twerrors::Fail(twerrors::New(413, "json: the records of a body take at most " +
                                                 std::to_string(limits_.memory) + " bytes of memory"));
  }
  memoryLeft_ -= bytes;
  return {};
}

twerrors::Status Mismatch(Reader& r, const Path& at, std::string_view want) {
  TW_ASSIGN(const json::Value v, r.Take());
  return twerrors::Fail(json::TypeFault(v, at.Render(), want));
}

twerrors::Status String(Reader& r, const Path& at, std::string& out) {
  TW_TRY(Scalar(json::ReadString, r, at, out));
  // A text longer than a string holds in place takes memory of its own.
  static const std::size_t inPlace = std::string().capacity();
  return out.capacity() > inPlace ? r.ClaimMemory(out.capacity() + 1) : twerrors::Status();
}
twerrors::Status Int(Reader& r, const Path& at, std::int64_t& out) { return Scalar(json::ReadInt, r, at, out); }
twerrors::Status Double(Reader& r, const Path& at, double& out) { return Scalar(json::ReadDouble, r, at, out); }
twerrors::Status Time(Reader& r, const Path& at, chrono::Time& out) { return Scalar(json::ReadTime, r, at, out); }

}  // namespace tidewren::wire::internal
