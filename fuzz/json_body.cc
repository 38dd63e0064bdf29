// Request bodies: ParseBody, then every record and update-list reader the handlers use, and the
// login body. Whatever a reader accepts must write back as JSON and read back unchanged. Each
// answer must be the one of the model in json_model.h (the readers bind while they read, the
// model looks fields up in a document tree): the same fault text, or the same record.
// The model's parser stops at a number beyond the range of a double, where the readers pass
// over one under a key that matches no field: such a body is compared with the model's answer
// for the body with those numbers spelled in range, but where a reader gives the number's fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "json/internal/number_text.h"
#include "json/reader.h"
#include "json/writer.h"
#include "json_model.h"
#include "wire/records.h"

namespace {

using namespace tidewren;

// A reader's fault is always the client's: a 400 TWError, never an internal error.
bool isBadRequest(const twerrors::Error& e) { return e.IsTW() && e.TW()->Code() == 400; }

std::string faultText(const twerrors::Error& e) { return e.IsTW() ? e.TW()->Text() : "not a TWError"; }

// Equal records; the updates have no operator== of their own.
template <class T>
bool same(const T& a, const T& b) {
  return a == b;
}
bool same(const models::ActivityUpdate& a, const models::ActivityUpdate& b) {
  return a.AddSub == b.AddSub && a.EditSub == b.EditSub && a.RemoveSub == b.RemoveSub && a.SetName == b.SetName &&
         a.SetIcon == b.SetIcon && a.SetDailyBonus == b.SetDailyBonus;
}
bool same(const models::PeriodUpdate& a, const models::PeriodUpdate& b) {
  return a.SetFrom == b.SetFrom && a.SetTo == b.SetTo && a.SetName == b.SetName && a.AddLog == b.AddLog &&
         a.RemoveLog == b.RemoveLog && a.AddGoal == b.AddGoal && a.ReplaceGoal == b.ReplaceGoal &&
         a.RemoveGoal == b.RemoveGoal && a.AddTag == b.AddTag && a.RemoveTag == b.RemoveTag;
}
template <class T>
bool same(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same(a[i], b[i])) return false;
  }
  return true;
}

// The same answer: both read, to equal values, or both failed with the same text.
template <class T>
bool sameAnswer(const twerrors::Result<T>& got, const twerrors::Result<T>& want) {
  if (got.has_value() != want.has_value()) return false;
  if (!got) return faultText(got.error()) == faultText(want.error());
  if constexpr (std::is_void_v<T>) {
    return true;
  } else {
    return same(*got, *want);
  }
}

// Reads `v` as a T; when that succeeds, writes the record and reads the text back.
template <class T>
twerrors::Result<T> readWriteRead(const json::Value& v) {
  T record;
  if (auto st = wire::Read(v, record); !st) {
    FUZZ_CHECK(isBadRequest(st.error()));
    return twerrors::Fail(st.error());
  }
  std::string out;
  json::Writer w(out);
  wire::Write(w, record);
  FUZZ_CHECK(w.Ok());
  auto again = json::ParseBody(out);
  FUZZ_CHECK(again.has_value());
  T back;
  FUZZ_CHECK(wire::Read(*again, back).has_value());
  FUZZ_CHECK(back == record);
  return record;
}

template <class T>
twerrors::Result<T> modelRead(const json_model::Tree& v, json_model::ReadFn<T> read) {
  T record;
  if (auto st = read(v, wire::Path::Root(), record); !st) return twerrors::Fail(st.error());
  return record;
}

template <class T>
twerrors::Result<T> readOne(const json::Value& v) {
  T record;
  if (auto st = wire::Read(v, record); !st) return twerrors::Fail(st.error());
  return record;
}

// The login and registration body: two text fields matched by key, as the user routes read it.
twerrors::Status readLogin(const json::Value& v, std::string& username, std::string& password) {
  if (v.is_null()) return {};
  if (!v.is_object()) return twerrors::Fail(json::TypeFault(v, "", "loginRegisterRequest"));
  if (const json::Value* m = json::Member(v, "username")) {
    if (auto st = json::ReadString(*m, "username", username); !st) return st;
  }
  if (const json::Value* m = json::Member(v, "password")) return json::ReadString(*m, "password", password);
  return {};
}

// The length of the number literal at the start of `s` as nlohmann's lexer takes it; 0 when
// it takes none there.
std::size_t literalLength(std::string_view s) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return 0;
  }
  if (i < s.size() && s[i] == '.' && (++i, !digits())) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return 0;
  }
  return i;
}

// The body with each number literal beyond the range of a double, outside texts, spelled as a
// zero of the same length ("0e000...", "-0e00..."), so that every fault stays where it was.
std::string inRange(std::string_view body) {
  std::string out(body);
  for (std::size_t i = 0; i < out.size();) {
    const char c = out[i];
    if (c == '"') {  // a text, to its closing quote
      for (++i; i < out.size() && out[i] != '"'; ++i) {
        if (out[i] == '\\') ++i;
      }
      ++i;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      const std::size_t n = literalLength(std::string_view(out).substr(i));
      if (n >= 4 && json::internal::BeyondDouble(std::string_view(out).substr(i, n))) {
        // Its sign kept, so that it stays a token of its own after a literal it follows.
        const std::string sign = c == '-' ? "-" : "";
        out.replace(i, n, sign + "0e" + std::string(n - 2 - sign.size(), '0'));
      }
      i += n == 0 ? 1 : n;
    } else {
      ++i;
    }
  }
  return out;
}

bool isNumberFault(const twerrors::Error& e) {
  return faultText(e).starts_with("invalid JSON: number overflow parsing");
}

// The answer must be the model's, unless it is the fault of a number out of range.
template <class T>
bool asModel(const twerrors::Result<T>& got, const twerrors::Result<T>& want) {
  return (!got && isNumberFault(got.error())) || sameAnswer(got, want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto v = json::ParseBody(body);
  json_model::Parsed model = json_model::Parse(body);
  // With the numbers in range, the fault texts may differ only where they quote them.
  const std::string in_range = model.overflow ? inRange(body) : std::string();
  const auto v_in_range = model.overflow ? json::ParseBody(in_range) : v;
  if (model.overflow) model = json_model::Parse(in_range);
  FUZZ_CHECK(v.has_value() == v_in_range.has_value());
  if (!v) {
    FUZZ_CHECK(isBadRequest(v.error()));
    FUZZ_CHECK(faultText(v.error()) != "invalid JSON");  // the parser's words were found for it
    FUZZ_CHECK(!isNumberFault(v.error()));
    if (!model.overflow) FUZZ_CHECK(faultText(v_in_range.error()) == model.fault);
    return 0;
  }
  FUZZ_CHECK(model.ok || model.overflow);

  const auto activity = readWriteRead<models::Activity>(*v);
  const auto sub = readWriteRead<models::SubActivity>(*v);
  const auto period = readWriteRead<models::Period>(*v);
  const auto goal = readWriteRead<models::PeriodGoal>(*v);
  const auto log = readWriteRead<models::PeriodLog>(*v);
  const auto activity_update = readOne<models::ActivityUpdate>(*v);
  const auto period_update = readOne<models::PeriodUpdate>(*v);
  const auto activity_updates = wire::ReadActivityUpdates(*v);
  const auto period_updates = wire::ReadPeriodUpdates(*v);
  std::string username, password;
  const auto login = readLogin(*v, username, password);
  for (const twerrors::Error* e : {activity ? nullptr : &activity.error(), activity_update ? nullptr : &activity_update.error(),
                                   period_update ? nullptr : &period_update.error(),
                                   activity_updates ? nullptr : &activity_updates.error(),
                                   period_updates ? nullptr : &period_updates.error(), login ? nullptr : &login.error()}) {
    if (e != nullptr) FUZZ_CHECK(isBadRequest(*e));
  }
  if (!model.ok) return 0;

  using namespace json_model;
  FUZZ_CHECK(asModel(activity, modelRead<models::Activity>(model.tree, Activity)));
  FUZZ_CHECK(asModel(sub, modelRead<models::SubActivity>(model.tree, SubActivity)));
  FUZZ_CHECK(asModel(period, modelRead<models::Period>(model.tree, Period)));
  FUZZ_CHECK(asModel(goal, modelRead<models::PeriodGoal>(model.tree, PeriodGoal)));
  FUZZ_CHECK(asModel(log, modelRead<models::PeriodLog>(model.tree, PeriodLog)));
  FUZZ_CHECK(asModel(activity_update, modelRead<models::ActivityUpdate>(model.tree, ActivityUpdate)));
  FUZZ_CHECK(asModel(period_update, modelRead<models::PeriodUpdate>(model.tree, PeriodUpdate)));
  FUZZ_CHECK(asModel(activity_updates, UpdateList<models::ActivityUpdate>(model.tree, "ActivityUpdate", ActivityUpdate)));
  FUZZ_CHECK(asModel(period_updates, UpdateList<models::PeriodUpdate>(model.tree, "PeriodUpdate", PeriodUpdate)));
  std::string model_username, model_password;
  const auto model_login = Login(model.tree, model_username, model_password);
  FUZZ_CHECK(asModel(login, model_login));
  if (login) FUZZ_CHECK(username == model_username && password == model_password);
  return 0;
}
