/*
 * Keeps a list of named entries, each with a closure that appends its sample lines, and renders
 * them as text. The registering methods check their input, build or borrow an instrument, and pass
 * such a closure to add, which refuses bad or repeated names. Expose then walks the entries in
 * order, writing the HELP and TYPE lines before it calls each closure. Closures hold plain
 * pointers or references, so whatever the registry makes itself is also kept in owned_. One mutex
 * covers both lists, and add takes it on its own.
 */
#include "metrics/registry.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tidewren::metrics {

namespace {

[[noreturn]] void RegistrationFault(const std::string& what) {
  std::fprintf(stderr, "metrics: %s\n", what.c_str());
  std::abort();
}

// A digit is accepted only after the first character: "p99" passes, "9p" does not. An empty name
// fails. Metric names may hold colons, label names may not.
bool IsName(std::string_view s, bool colons) {
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (colons && c == ':');
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// "le" is refused for all kinds of metric because AppendHistogram adds that label itself, and a
// second one would clash with it. Names starting with "__" are reserved by Prometheus for internal
// use.
void CheckLabelNames(const std::string& metric, const std::vector<std::string>& names) {
  for (const std::string& n : names) {
    if (!IsName(n, false) || n.starts_with("__") || n == "le") RegistrationFault("bad label name " + n + " of " + metric);
  }
}

// `{a="x",b="y"}` for names and values (and one more pair when `extra_name` is set), or
// nothing when there are none.
void AppendLabels(std::string& out, const std::vector<std::string>& names, const std::vector<std::string>& values,
                  std::string_view extra_name = {}, std::string_view extra_value = {}) {
  if (names.empty() && extra_name.empty()) return;
  out += '{';
  bool first = true;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!first) out += ',';
    first = false;
    // Values pair with names by position, so `values` must be at least as long as `names`.
    out.append(names[i]).append("=\"").append(internal::EscapeLabelValue(values[i])).append("\"");
  }
  if (!extra_name.empty()) {
    if (!first) out += ',';
    // Written without escaping: the one caller that sets it passes a formatted number or "+Inf",
    // neither of which holds a quote, backslash or newline.
    out.append(extra_name).append("=\"").append(extra_value).append("\"");
  }
  out += '}';
}

void AppendSample(std::string& out, std::string_view name, const std::vector<std::string>& names,
                  const std::vector<std::string>& values, double value) {
  out.append(name);
  AppendLabels(out, names, values);
  out.append(" ").append(internal::FormatValue(value)).append("\n");
}

void AppendHistogram(std::string& out, const std::string& name, const std::vector<std::string>& names,
                     const std::vector<std::string>& values, const Histogram& h) {
  // Buckets, sum and count all come from this one snapshot, so _count agrees with the +Inf bucket
  // even while observations go on.
  const Histogram::Snapshot s = h.Read();
  for (std::size_t i = 0; i < s.cumulative.size(); ++i) {
    out.append(name).append("_bucket");
    // `cumulative` is one longer than `bounds`, and the extra last entry gets "+Inf". Bounds {0.5,
    // 1} with totals 2, 2, 5 give le="0.5" 2, le="1" 2 and le="+Inf" 5.
    AppendLabels(out, names, values, "le", i < s.bounds.size() ? internal::FormatValue(s.bounds[i]) : "+Inf");
    out.append(" ").append(std::to_string(s.cumulative[i])).append("\n");
  }
  AppendSample(out, name + "_sum", names, values, s.sum);
  AppendSample(out, name + "_count", names, values, static_cast<double>(s.Count()));
}

const char* TypeName(Type t) {
  switch (t) {
    case Type::kCounter: return "counter";
    case Type::kGauge: return "gauge";
    case Type::kHistogram: return "histogram";
  }
  // Reached only by a value outside the enumerators.
  return "untyped";
}

// Stands for both names and values of an unlabelled metric, so AppendLabels writes no braces.
const std::vector<std::string> kNoLabels;

}  // namespace

// Locks mu_ itself, and std::mutex is not recursive, so callers must not hold the lock when they
// call this.
void Registry::add(std::string name, std::string help, Type type,
                   std::function<void(const std::string&, std::string&)> write) {
  if (!IsName(name, true)) RegistrationFault("bad metric name " + name);
  // The search and the push_back share one lock; otherwise two threads registering the same name
  // could both find it free.
  std::lock_guard lock(mu_);
  for (const Entry& e : entries_) {
    if (e.name == name) RegistrationFault("metric " + name + " registered twice");
  }
  entries_.push_back(Entry{std::move(name), std::move(help), type, std::move(write)});
}

Family<Counter>& Registry::Counters(std::string name, std::string help, std::vector<std::string> label_names,
                                    std::size_t capacity) {
  CheckLabelNames(name, label_names);
  auto family = std::make_shared<Family<Counter>>(std::move(label_names), capacity,
                                                  [] { return std::make_unique<Counter>(); });
  // The closure holds a bare pointer. The local shared_ptr keeps the family alive until owned_
  // takes it over, so an Expose that runs between the two steps still finds it.
  add(std::move(name), std::move(help), Type::kCounter, [f = family.get()](const std::string& n, std::string& out) {
    f->ForEach([&](const std::vector<std::string>& values, const Counter& c) {
      AppendSample(out, n, f->LabelNames(), values, static_cast<double>(c.Value()));
    });
  });
  std::lock_guard lock(mu_);
  // owned_ holds shared_ptr<void>, which still destroys the family as its real type. The reference
  // returned stays valid as long as the registry.
  owned_.push_back(family);
  return *family;
}

Family<Gauge>& Registry::Gauges(std::string name, std::string help, std::vector<std::string> label_names,
                                std::size_t capacity) {
  CheckLabelNames(name, label_names);
  auto family =
      std::make_shared<Family<Gauge>>(std::move(label_names), capacity, [] { return std::make_unique<Gauge>(); });
  add(std::move(name), std::move(help), Type::kGauge, [f = family.get()](const std::string& n, std::string& out) {
    f->ForEach([&](const std::vector<std::string>& values, const Gauge& g) {
      AppendSample(out, n, f->LabelNames(), values, g.Value());
    });
  });
  std::lock_guard lock(mu_);
  owned_.push_back(family);
  return *family;
}

Family<Histogram>& Registry::Histograms(std::string name, std::string help, std::vector<std::string> label_names,
                                        std::span<const double> bounds, std::size_t capacity) {
  CheckLabelNames(name, label_names);
  // The span does not own its numbers, so the factory below carries its own copy for histograms
  // made after this call returns.
  std::vector<double> copy(bounds.begin(), bounds.end());
  Histogram check(copy);  // bad bounds stop here, at registration
  auto family = std::make_shared<Family<Histogram>>(std::move(label_names), capacity,
                                                    [copy] { return std::make_unique<Histogram>(copy); });
  add(std::move(name), std::move(help), Type::kHistogram, [f = family.get()](const std::string& n, std::string& out) {
    f->ForEach([&](const std::vector<std::string>& values, const Histogram& h) {
      AppendHistogram(out, n, f->LabelNames(), values, h);
    });
  });
  std::lock_guard lock(mu_);
  owned_.push_back(family);
  return *family;
}

Counter& Registry::AddCounter(std::string name, std::string help) {
  auto c = std::make_shared<Counter>();
  // Attach only borrows the counter; the push into owned_ is what keeps it alive after this method
  // returns.
  Attach(std::move(name), std::move(help), *c);
  std::lock_guard lock(mu_);
  owned_.push_back(c);
  return *c;
}

Gauge& Registry::AddGauge(std::string name, std::string help) {
  auto g = std::make_shared<Gauge>();
  Attach(std::move(name), std::move(help), *g);
  std::lock_guard lock(mu_);
  owned_.push_back(g);
  return *g;
}

Histogram& Registry::AddHistogram(std::string name, std::string help, std::span<const double> bounds) {
  auto h = std::make_shared<Histogram>(bounds);
  Attach(std::move(name), std::move(help), *h);
  std::lock_guard lock(mu_);
  owned_.push_back(h);
  return *h;
}

// Captures the caller's object by reference and reads it at each Expose, so later increments show
// without registering again.
void Registry::Attach(std::string name, std::string help, const Counter& c) {
  add(std::move(name), std::move(help), Type::kCounter, [&c](const std::string& n, std::string& out) {
    AppendSample(out, n, kNoLabels, kNoLabels, static_cast<double>(c.Value()));
  });
}

void Registry::Attach(std::string name, std::string help, const Gauge& g) {
  add(std::move(name), std::move(help), Type::kGauge, [&g](const std::string& n, std::string& out) {
    AppendSample(out, n, kNoLabels, kNoLabels, g.Value());
  });
}

void Registry::Attach(std::string name, std::string help, const Histogram& h) {
  add(std::move(name), std::move(help), Type::kHistogram, [&h](const std::string& n, std::string& out) {
    AppendHistogram(out, n, kNoLabels, kNoLabels, h);
  });
}

// A histogram is refused because a Sample carries a single double and has no room for buckets.
void Registry::Collect(std::string name, std::string help, Type type, Reader read) {
  if (type == Type::kHistogram) RegistrationFault("collector " + name + ": counters and gauges only");
  add(std::move(name), std::move(help), type, [read = std::move(read)](const std::string& n, std::string& out) {
    // Runs with mu_ held by Expose, so a reader must not register metrics or call Expose on this
    // registry: it would wait for its own thread's lock.
    for (const Sample& s : read()) {
      std::vector<std::string> names, values;
      for (const auto& [k, v] : s.labels) {
        names.push_back(k);
        values.push_back(v);
      }
      AppendSample(out, n, names, values, s.value);
    }
  });
}

std::string Registry::Expose() const {
  std::string out;
  std::lock_guard lock(mu_);
  for (const Entry& e : entries_) {
    out.append("# HELP ").append(e.name).append(" ").append(internal::EscapeHelp(e.help)).append("\n");
    out.append("# TYPE ").append(e.name).append(" ").append(TypeName(e.type)).append("\n");
    // A closure may append nothing, as when a reader returns no samples; the HELP and TYPE lines
    // remain.
    e.write(e.name, out);
  }
  return out;
}

}  // namespace tidewren::metrics
