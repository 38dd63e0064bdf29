#include "config/decode.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "config/values.h"

namespace tidewren::config::internal {
namespace {

// These are the YAML 1.1 boolean words. Matching is by exact spelling, so "yEs" is in neither list
// and counts as a string.
constexpr std::array<std::string_view, 11> kTrueWords = {"y",    "Y",    "yes", "Yes", "YES", "true",
                                                         "True", "TRUE", "on",  "On",  "ON"};
constexpr std::array<std::string_view, 11> kFalseWords = {"n",     "N",     "no",  "No",  "NO", "false",
                                                          "False", "FALSE", "off", "Off", "OFF"};

// An explicit "!!int" arrives from the parser in its long form, "tag:yaml.org,2002:int".
constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

// A quoted scalar carries "!" instead, which is how a quoted "true" or "12" is kept apart from the
// boolean or the number.
bool isPlain(const Node& n) { return n.tag == "?"; }

bool hasCoreTag(const Node& n, std::string_view name) {
  // Equal sizes rule out longer names that merely start alike, and the short-circuit guarantees
  // that the prefix is there before it is cut off.
  return n.tag.size() == kCoreTagPrefix.size() + name.size() && n.tag.starts_with(kCoreTagPrefix) &&
         std::string_view(n.tag).substr(kCoreTagPrefix.size()) == name;
}

// The Decoder methods that read a value ask this first, so null has one meaning for every setting.
// An explicit null tag wins whatever the text is, while a quoted "" or "null" is not null and
// stays ordinary text.
bool isNull(const Node& n) {
  if (n.kind == Node::Kind::kNull) return true;
  if (n.kind != Node::Kind::kScalar) return false;
  if (hasCoreTag(n, "null")) return true;
  return isPlain(n) && (n.value.empty() || n.value == "~" || n.value == "null" || n.value == "Null" ||
                        n.value == "NULL");
}

template <std::size_t N>
bool oneOf(const std::array<std::string_view, N>& words, std::string_view v) {
  for (auto w : words)
    if (w == v) return true;
  return false;
}

// A plain decimal integer with an optional sign; nullopt when the text is not one or overflows.
std::optional<std::int64_t> parseInt(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // Skips one sign; a sign with nothing after it is then refused.
  std::size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  // The digits are checked by hand because strtoll would also take leading spaces and stop quietly
  // at trailing text. "0x10", "1_000" and "1.0" fail here, and "010" reads as ten, not as octal.
  for (std::size_t j = i; j < text.size(); ++j)
    if (text[j] < '0' || text[j] > '9') return std::nullopt;
  // strtoll signals overflow through errno and does not reset it on success, so an old ERANGE
  // would make a good number look too large.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno == ERANGE || end != text.c_str() + text.size()) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

// Serves only to name a type in fault messages; the number itself is not kept.
bool looksFloat(const std::string& text) {
  if (text == ".inf" || text == ".Inf" || text == ".INF" || text == "+.inf" || text == "-.inf" ||
      text == ".nan" || text == ".NaN" || text == ".NAN")
    return true;
  if (text.empty() || text.find_first_of("0123456789") == std::string::npos) return false;
  // Limiting the characters keeps strtod from accepting forms such as "inf" or hexadecimal, which
  // are not floats here.
  if (text.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
  char* end = nullptr;
  std::strtod(text.c_str(), &end);
  // The whole text must be used up: "1.2.3" stops after "1.2" and so counts as a string.
  return end == text.c_str() + text.size();
}

// The short tag a node resolves to, as fault messages name it ("!!str", "!!int", "!!map" ...).
std::string shortTag(const Node& n) {
  switch (n.kind) {
    case Node::Kind::kNull:
      return "!!null";
    case Node::Kind::kSequence:
      return "!!seq";
    case Node::Kind::kMapping:
      return "!!map";
    case Node::Kind::kScalar:
      break;
  }
  // An explicit tag decides before the text does, so "!!int abc" is still named "!!int".
  if (n.tag.starts_with(kCoreTagPrefix)) return "!!" + n.tag.substr(kCoreTagPrefix.size());
  if (!isPlain(n)) return n.tag == "!" ? "!!str" : n.tag;
  // The order of these tests matters: an integer would also pass looksFloat, so it is tried first.
  // An integer too large for 64 bits fails parseInt and is named "!!float".
  if (oneOf(kTrueWords, n.value) || oneOf(kFalseWords, n.value)) return "!!bool";
  if (parseInt(n.value)) return "!!int";
  if (looksFloat(n.value)) return "!!float";
  return "!!str";
}

// One instance serves the whole walk, nested records included, so faults line up in the order in
// which nodes are visited. Each reading method takes the node and the field to fill, and touches
// the field only for null or an accepted value.
class Decoder {
 public:
  std::vector<std::string> faults;

  void fault(const Node& n, std::string_view into) {
    std::string value;
    // Sequences and mappings have no text to quote. Ten bytes are still shown whole, while the
    // eleven of "hello world" become "hello w...".
    if (n.kind == Node::Kind::kScalar) {
      // Long values are shortened so that one fault stays one readable line.
      value = n.value.size() > 10 ? " `" + n.value.substr(0, 7) + "...`" : " `" + n.value + "`";
    }
    faults.push_back("line " + std::to_string(n.line) + ": cannot unmarshal " + shortTag(n) + value + " into " +
                     std::string(into));
  }

  // Takes a scalar with any tag and keeps its text unchanged, so a plain 5 or true is stored as
  // "5" or "true". Null gives an empty string, not the default.
  void text(const Node& n, std::string& out) {
    if (isNull(n)) {
      out.clear();
    } else if (n.kind == Node::Kind::kScalar) {
      out = n.value;
    } else {
      fault(n, "string");
    }
  }

  // Null means false here, even for a setting whose default is true.
  void boolean(const Node& n, bool& out) {
    if (isNull(n)) {
      out = false;
      return;
    }
    // A quoted word has the tag "!" and fails this test, so it ends as a fault below, as does a
    // plain word from neither list.
    if (n.kind == Node::Kind::kScalar && (isPlain(n) || hasCoreTag(n, "bool"))) {
      if (oneOf(kTrueWords, n.value)) {
        out = true;
        return;
      }
      if (oneOf(kFalseWords, n.value)) {
        out = false;
        return;
      }
    }
    fault(n, "bool");
  }

  // A positive byte count; null restores the default.
  void byteCount(const Node& n, std::string_view key, std::int64_t& out, std::int64_t empty) {
    if (isNull(n)) {
      out = empty;
      return;
    }
    if (n.kind == Node::Kind::kScalar && (isPlain(n) || hasCoreTag(n, "int"))) {
      if (auto v = parseInt(n.value)) {
        // Zero and negative numbers get a message that names the key. A number that does not fit
        // in 64 bits never reaches this point and is reported as a type fault instead.
        if (*v > 0) {
          out = *v;
        } else {
          faults.push_back("line " + std::to_string(n.line) + ": " + std::string(key) + " must be positive, got " +
                           n.value);
        }
        // Leaving here keeps a number that was already reported from getting a second fault below.
        return;
      }
    }
    fault(n, "int64");
  }

  // A duration text ("60s", "1m30s", "500ms"); null restores the default.
  void duration(const Node& n, std::string_view key, std::chrono::nanoseconds& out, std::chrono::nanoseconds empty) {
    if (isNull(n)) {
      out = empty;
      return;
    }
    // The tag is not checked, because a duration is text either way and may be quoted. A bare 60
    // has no unit, so ParseDuration refuses it, as it does "0s".
    if (n.kind == Node::Kind::kScalar) {
      if (auto d = ParseDuration(n.value)) {
        out = *d;
      } else {
        faults.push_back("line " + std::to_string(n.line) + ": " + std::string(key) + ": invalid duration `" +
                         n.value + "` (write a number and a unit, h, m, s or ms: 60s, 1m30s, 500ms)");
      }
      return;
    }
    fault(n, "duration");
  }

  // A list of IP addresses and CIDR ranges; null empties it.
  void networks(const Node& n, std::string_view key, std::vector<Network>& out) {
    if (isNull(n)) {
      out.clear();
      return;
    }
    if (n.kind != Node::Kind::kSequence) {
      fault(n, "[]string");
      return;
    }
    // Items gather in a separate list so that one bad item leaves the old networks in place, while
    // the loop still goes on to report the other bad ones. An empty sequence is valid and gives an
    // empty list.
    std::vector<Network> read;
    bool ok = true;
    for (const Node* item : n.items) {
      std::optional<Network> net;
      // `net` stays empty for an item that is not a scalar, which leads it to the fault branch
      // below.
      if (item->kind == Node::Kind::kScalar) net = ParseNetwork(item->value);
      if (net) {
        read.push_back(*net);
        continue;
      }
      ok = false;
      if (item->kind == Node::Kind::kScalar) {
        faults.push_back("line " + std::to_string(item->line) + ": " + std::string(key) +
                         ": not an IP address or CIDR range: `" + item->value + "`");
      } else {
        fault(*item, "string");
      }
    }
    if (ok) out = std::move(read);
  }

  // A whole number from 0 to `most` named `name`; null restores `empty`.
  void count(const Node& n, std::string_view name, std::int64_t& out, std::int64_t empty, std::int64_t most) {
    if (isNull(n)) {
      out = empty;
      return;
    }
    if (n.kind == Node::Kind::kScalar && (isPlain(n) || hasCoreTag(n, "int"))) {
      if (auto v = parseInt(n.value)) {
        // Both ends are allowed: with a `most` of 1024, 0 and 1024 are stored and 1025 is
        // reported.
        if (*v < 0 || *v > most) {
          faults.push_back("line " + std::to_string(n.line) + ": " + std::string(name) + " must be from 0 to " +
                           std::to_string(most) + ", got " + n.value);
        } else {
          out = *v;
        }
        return;
      }
    }
    fault(n, "int64");
  }

  // A whole number from `least` to `most` named `name`; null restores `empty`.
  void countWithin(const Node& n, std::string_view name, std::int64_t& out, std::int64_t empty, std::int64_t least,
                   std::int64_t most) {
    if (isNull(n)) {
      out = empty;
      return;
    }
    if (n.kind == Node::Kind::kScalar && (isPlain(n) || hasCoreTag(n, "int"))) {
      if (auto v = parseInt(n.value)) {
        // Works like `count` but with a lower end chosen by the caller: with 1 to 100000, a 0
        // gives "must be from 1 to 100000, got 0" and the field keeps its value.
        if (*v < least || *v > most) {
          faults.push_back("line " + std::to_string(n.line) + ": " + std::string(name) + " must be from " +
                           std::to_string(least) + " to " + std::to_string(most) + ", got " + n.value);
        } else {
          out = *v;
        }
        return;
      }
    }
    fault(n, "int64");
  }

  // A duration text from `least` to `most` named `name`; null restores `empty` (a zero
  // duration is no duration).
  void durationWithin(const Node& n, std::string_view name, std::chrono::nanoseconds& out, std::chrono::nanoseconds empty,
                      std::chrono::nanoseconds least, std::chrono::nanoseconds most, std::string_view range,
                      std::string_view example = "15m") {
    if (isNull(n)) {
      out = empty;
      return;
    }
    if (n.kind != Node::Kind::kScalar) {
      fault(n, "duration");
      return;
    }
    auto v = ParseDuration(n.value);
    // Unreadable text, a zero duration and a value outside the limits share one message. `range`
    // is only the wording of the limits, so it must be changed together with `least` and `most`.
    // With 1s to 1h, "500ms" is refused and "1h" is stored.
    if (!v || *v < least || *v > most) {
      faults.push_back("line " + std::to_string(n.line) + ": " + std::string(name) + " must be a duration from " +
                       std::string(range) + " (such as " + std::string(example) + "), got " + n.value);
      return;
    }
    out = *v;
  }

  // Hands each scalar-keyed entry of a record's mapping to `field`, in file order (so a
  // repeated key ends with its last value); null empties the record; any other node is a fault.
  template <class Record, class Field>
  void record(const Node& n, Record& out, std::string_view type_name, Field&& field) {
    // Null replaces the whole record with a default-constructed one, which differs from leaving
    // the key out: that changes nothing.
    if (isNull(n)) {
      out = Record{};
      return;
    }
    if (n.kind != Node::Kind::kMapping) {
      fault(n, type_name);
      return;
    }
    for (const auto& [key, value] : n.entries) {
      // A key that is itself null, a sequence or a mapping is passed over without a fault. For
      // scalar keys only the text counts, quoted or not.
      if (key->kind != Node::Kind::kScalar) continue;
      field(key->value, *value);
    }
  }
};

}  // namespace

std::vector<std::string> Decode(const Node& root, Config& out) {
  Decoder d;
  d.record(root, out, "config.Config", [&](const std::string& key, const Node& v) {
    if (key == "database") {
      d.record(v, out.Database, "config.Database", [&](const std::string& k, const Node& f) {
        if (k == "driver") d.text(f, out.Database.Driver);
        if (k == "path") d.text(f, out.Database.Path);
        if (k == "reconnect_timeout") {
          d.durationWithin(f, k, out.Database.ReconnectTimeout, config::Database{}.ReconnectTimeout,
                           std::chrono::seconds(1), std::chrono::hours(1), "1s to 1h", "30s");
        }
      });
    } else if (key == "users") {
      d.record(v, out.Users, "config.Users", [&](const std::string& k, const Node& f) {
        const config::Users defaults;
        if (k == "allow_register") d.boolean(f, out.Users.AllowRegister);
        if (k == "debug") d.boolean(f, out.Users.Debug);
        if (k == "hash_threads") d.count(f, k, out.Users.HashThreads, defaults.HashThreads, 1024);
        if (k == "hash_queue") d.count(f, k, out.Users.HashQueue, defaults.HashQueue, 1 << 20);
        if (k == "login_failures_per_pair") {
          d.count(f, k, out.Users.LoginFailuresPerPair, defaults.LoginFailuresPerPair, 1'000'000'000);
        }
        if (k == "login_failures_per_address") {
          d.count(f, k, out.Users.LoginFailuresPerAddress, defaults.LoginFailuresPerAddress, 1'000'000'000);
        }
        if (k == "max_sessions") d.countWithin(f, k, out.Users.MaxSessions, defaults.MaxSessions, 1, 1'000'000);
        if (k == "login_failure_window") {
          d.durationWithin(f, k, out.Users.LoginFailureWindow, defaults.LoginFailureWindow, std::chrono::seconds(1),
                     std::chrono::hours(24), "1s to 24h");
        }
      });
    } else if (key == "backup") {
      d.record(v, out.Backup, "config.Backup", [&](const std::string& k, const Node& f) {
        const config::Backup defaults;
        if (k == "dir") d.text(f, out.Backup.Dir);
        if (k == "interval") {
          d.durationWithin(f, "backup.interval", out.Backup.Interval, defaults.Interval, std::chrono::seconds(1),
                           std::chrono::hours(8760), "1s to 8760h");
        }
        if (k == "keep") d.countWithin(f, "backup.keep", out.Backup.Keep, defaults.Keep, 1, 100'000);
      });
    } else if (key == "server") {
      d.record(v, out.Server, "config.Server", [&](const std::string& k, const Node& f) {
        if (k == "listen") d.text(f, out.Server.Listen);
        if (k == "debug") d.boolean(f, out.Server.Debug);
        if (k == "ui") d.boolean(f, out.Server.UI);
        if (k == "compress") d.boolean(f, out.Server.Compress);
        const config::Server defaults;
        if (k == "max_body_bytes") d.byteCount(f, k, out.Server.MaxBodyBytes, defaults.MaxBodyBytes);
        if (k == "max_user_body_bytes") d.byteCount(f, k, out.Server.MaxUserBodyBytes, defaults.MaxUserBodyBytes);
        if (k == "max_import_bytes") d.byteCount(f, k, out.Server.MaxImportBytes, defaults.MaxImportBytes);
        if (k == "body_budget_bytes") d.byteCount(f, k, out.Server.BodyBudgetBytes, defaults.BodyBudgetBytes);
        if (k == "body_budget_per_address") {
          d.byteCount(f, k, out.Server.BodyBudgetPerAddress, defaults.BodyBudgetPerAddress);
        }
        if (k == "trusted_proxies") d.networks(f, "server.trusted_proxies", out.Server.TrustedProxies);
        if (k == "health") d.boolean(f, out.Server.Health);
        if (k == "metrics_listen") d.text(f, out.Server.MetricsListen);
        if (k == "port_file") d.text(f, out.Server.PortFile);
        if (k == "shutdown_timeout") d.duration(f, "server.shutdown_timeout", out.Server.ShutdownTimeout, defaults.ShutdownTimeout);
        if (k == "idempotency_ttl") {
          d.durationWithin(f, "server.idempotency_ttl", out.Server.IdempotencyTTL, defaults.IdempotencyTTL,
                           std::chrono::seconds(1), std::chrono::hours(8760), "1s to 8760h");
        }
        if (k == "idempotency_keys") {
          d.countWithin(f, "server.idempotency_keys", out.Server.IdempotencyKeys, defaults.IdempotencyKeys, 1, 1'000'000);
        }
        if (k == "timeouts") {
          config::Timeouts& t = out.Server.Timeouts;
          d.record(f, t, "config.Timeouts", [&](const std::string& name, const Node& value) {
            if (name == "header") d.duration(value, "server.timeouts." + name, t.Header, defaults.Timeouts.Header);
            if (name == "body") d.duration(value, "server.timeouts." + name, t.Body, defaults.Timeouts.Body);
            if (name == "write") d.duration(value, "server.timeouts." + name, t.Write, defaults.Timeouts.Write);
            if (name == "idle") d.duration(value, "server.timeouts." + name, t.Idle, defaults.Timeouts.Idle);
            if (name == "body_min_rate") {
              d.count(value, "server.timeouts." + name, t.BodyMinRate, defaults.Timeouts.BodyMinRate, std::int64_t{1} << 40);
            }
            if (name == "body_min_rate_after") {
              d.duration(value, "server.timeouts." + name, t.BodyMinRateAfter, defaults.Timeouts.BodyMinRateAfter);
            }
          });
        }
      });
    }
  });
  return std::move(d.faults);
}

}  // namespace tidewren::config::internal
