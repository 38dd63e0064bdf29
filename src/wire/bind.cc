#include "wire/bind.h"

namespace tidewren::wire::internal {

namespace {

// Runs a field reader naming only the member; on a fault runs it again with the whole path,
// so the path is spelled out only when a fault needs it.
template <class T>
twerrors::Status Scalar(twerrors::Status (*read)(const json::Value&, std::string_view, T&), const json::Value& v,
                        const Path& at, T& out) {
  if (auto st = read(v, at.key, out); st) return st;
  return read(v, at.Render(), out);
}

}  // namespace

twerrors::Status String(const json::Value& v, const Path& at, std::string& out) {
  return Scalar(json::ReadString, v, at, out);
}
twerrors::Status Int(const json::Value& v, const Path& at, std::int64_t& out) {
  return Scalar(json::ReadInt, v, at, out);
}
twerrors::Status Double(const json::Value& v, const Path& at, double& out) {
  return Scalar(json::ReadDouble, v, at, out);
}
twerrors::Status Time(const json::Value& v, const Path& at, chrono::Time& out) {
  return Scalar(json::ReadTime, v, at, out);
}

}  // namespace tidewren::wire::internal
