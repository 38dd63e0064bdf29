// The set of metrics a process shows, and their text form for scrapers.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "metrics/family.h"
#include "metrics/instruments.h"

namespace tidewren::metrics {

enum class Type { kCounter, kGauge, kHistogram };

using Labels = std::vector<std::pair<std::string, std::string>>;

// One value read at scrape time by a collector.
struct Sample {
  Labels labels;
  double value = 0;
};

// Metrics are registered at start-up; updating them afterwards goes through the instruments
// and families themselves and never through the registry. Registering a name twice, or a
// name or label name that is not [a-zA-Z_:][a-zA-Z0-9_:]* ([a-zA-Z_][a-zA-Z0-9_]* for labels),
// is a programming error and stops the process.
// Thread contract: every member is safe from any thread; registering and Expose share one
// lock, which no request path takes.
class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Families the registry owns: `capacity` bounds their children.
  Family<Counter>& Counters(std::string name, std::string help, std::vector<std::string> label_names,
                            std::size_t capacity = 256);
  Family<Gauge>& Gauges(std::string name, std::string help, std::vector<std::string> label_names,
                        std::size_t capacity = 256);
  Family<Histogram>& Histograms(std::string name, std::string help, std::vector<std::string> label_names,
                                std::span<const double> bounds, std::size_t capacity = 256);
  // Single values the registry owns.
  Counter& AddCounter(std::string name, std::string help);
  Gauge& AddGauge(std::string name, std::string help);
  Histogram& AddHistogram(std::string name, std::string help, std::span<const double> bounds);

  // Values owned elsewhere (a driver's, a pool's), shown under `name`; each must outlive
  // every later Expose.
  void Attach(std::string name, std::string help, const Counter& c);
  void Attach(std::string name, std::string help, const Gauge& g);
  void Attach(std::string name, std::string help, const Histogram& h);

  // Values read on demand: `read` runs at each Expose (on the scraping thread) and gives
  // the family's samples. Counters and gauges only.
  using Reader = std::function<std::vector<Sample>()>;
  void Collect(std::string name, std::string help, Type type, Reader read);

  // Every metric in the text exposition format 0.0.4, in the order registered.
  [[nodiscard]] std::string Expose() const;

  // The content type of Expose's text.
  static constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

 private:
  struct Entry {
    std::string name, help;
    Type type;
    std::function<void(const std::string& name, std::string& out)> write;  // the sample lines
  };
  void add(std::string name, std::string help, Type type, std::function<void(const std::string&, std::string&)> write);

  mutable std::mutex mu_;  // guards entries_ and owned_
  std::vector<Entry> entries_;
  std::vector<std::shared_ptr<void>> owned_;  // the families and values made here
};

namespace internal {
// The text forms the exposition uses (exposed for tests).
std::string EscapeLabelValue(std::string_view v);
std::string EscapeHelp(std::string_view v);
std::string FormatValue(double v);
}  // namespace internal

}  // namespace tidewren::metrics
