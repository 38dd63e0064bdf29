/*
 * Checks the metrics registry through the text that Expose gives, and its parts on their own:
 * histogram buckets, number forms, the limit on children and the process metrics. Most tests fill
 * a fresh Registry, update its metrics and compare the result with exact text. The last test
 * covers the misuse that ends the program.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "metrics/process.h"
#include "metrics/registry.h"

namespace tidewren::metrics {
namespace {

// A tiny registry of every kind, and its text form line for line.
TEST(MetricsExposition, GoldenTextOfEveryKind) {
  Registry r;
  Family<Counter>& requests = r.Counters("t_requests_total", "Requests served.", {"route", "code"});
  // "/b" is added before "/a" but comes out after it: children are sorted by their label values,
  // while families keep the order in which they were registered.
  requests.With({"/b", "200"}).Inc(2);
  requests.With({"/a", "404"}).Inc();
  requests.With({"/a", "404"}).Inc();
  r.AddGauge("t_in_flight", "Now.\nSecond \\ line.").Set(-1.5);
  static constexpr double kBounds[] = {0.1, 1};
  Histogram& h = r.AddHistogram("t_latency_seconds", "Latency.", kBounds);
  h.Observe(0.1);  // a bound is inclusive
  h.Observe(0.5);
  // Above both bounds, so it counts only under +Inf. The buckets read 1, 2, 3 and the sum is 0.1 +
  // 0.5 + 7 = 7.6.
  h.Observe(7);
  // The function supplies the samples for the text, and they keep the order it returns them in.
  // Quotes are escaped in label values, besides the backslash and newline that help texts escape
  // too.
  r.Collect("t_open", "Read at scrape.", Type::kGauge, [] {
    return std::vector<Sample>{{{{"kind", "a\"b\\c\nd"}}, 3}, {{}, 0.25}};
  });
  // A family without children still gets its HELP and TYPE lines.
  r.Counters("t_unused_total", "No children yet.", {"x"});

  EXPECT_EQ(r.Expose(),
            "# HELP t_requests_total Requests served.\n"
            "# TYPE t_requests_total counter\n"
            "t_requests_total{route=\"/a\",code=\"404\"} 2\n"
            "t_requests_total{route=\"/b\",code=\"200\"} 2\n"
            "# HELP t_in_flight Now.\\nSecond \\\\ line.\n"
            "# TYPE t_in_flight gauge\n"
            "t_in_flight -1.5\n"
            "# HELP t_latency_seconds Latency.\n"
            "# TYPE t_latency_seconds histogram\n"
            "t_latency_seconds_bucket{le=\"0.1\"} 1\n"
            "t_latency_seconds_bucket{le=\"1\"} 2\n"
            "t_latency_seconds_bucket{le=\"+Inf\"} 3\n"
            "t_latency_seconds_sum 7.6\n"
            "t_latency_seconds_count 3\n"
            "# HELP t_open Read at scrape.\n"
            "# TYPE t_open gauge\n"
            "t_open{kind=\"a\\\"b\\\\c\\nd\"} 3\n"
            "t_open 0.25\n"
            "# HELP t_unused_total No children yet.\n"
            "# TYPE t_unused_total counter\n");
}

TEST(MetricsExposition, LabelledHistogramPutsLeLast) {
  Registry r;
  static constexpr double kBounds[] = {1, 2.5};
  // 2 is above the first bound and within 2.5, so the first bucket stays at 0.
  r.Histograms("t_h", "H.", {"route"}, kBounds).With({"/x"}).Observe(2);
  EXPECT_EQ(r.Expose(),
            "# HELP t_h H.\n# TYPE t_h histogram\n"
            "t_h_bucket{route=\"/x\",le=\"1\"} 0\n"
            "t_h_bucket{route=\"/x\",le=\"2.5\"} 1\n"
            "t_h_bucket{route=\"/x\",le=\"+Inf\"} 1\n"
            "t_h_sum{route=\"/x\"} 2\n"
            "t_h_count{route=\"/x\"} 1\n");
}

TEST(MetricsHistogram, BucketsAreCumulativeAndEndAtTheCount) {
  static constexpr double kBounds[] = {1, 2, 4};
  Histogram h(kBounds);
  struct Case {
    double v;
    std::size_t first_bucket;  // the lowest bucket that counts it
  };
  const Case cases[] = {{-3, 0}, {0, 0}, {1, 0}, {1.0001, 1}, {2, 1}, {3, 2}, {4, 2}, {4.5, 3},
                        {std::numeric_limits<double>::infinity(), 3}};
  // Three bounds make four buckets, the last one without an upper limit.
  std::vector<std::uint64_t> expected(4, 0);
  for (const Case& c : cases) {
    h.Observe(c.v);
    // A value counts in its own bucket and in each one above it: 3 adds to the buckets for 4 and
    // for infinity, but not to those for 1 and 2.
    for (std::size_t b = c.first_bucket; b < expected.size(); ++b) ++expected[b];
    EXPECT_EQ(h.Read().cumulative, expected) << "after observing " << c.v;
  }
  EXPECT_EQ(h.Read().Count(), std::size(cases));
}

TEST(MetricsText, ValueForms) {
  // Whole numbers are plain even at 2^64, while 1e300 takes an exponent. Infinity and NaN, which
  // JSON cannot hold, have spellings of their own here.
  const std::pair<double, const char*> cases[] = {
      {0, "0"},          {42, "42"},
      {-7, "-7"},        {0.005, "0.005"},     {0.0005, "0.0005"},
      {1e300, "1e+300"}, {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"}, {std::nan(""), "NaN"},
      {18446744073709551616.0, "18446744073709551616"}, {0.1 + 0.2, "0.30000000000000004"}};
  for (const auto& [v, text] : cases) EXPECT_EQ(internal::FormatValue(v), text) << v;
}

TEST(MetricsFamily, FullTableSendsNewValuesToAHiddenChild) {
  Registry r;
  Family<Counter>& f = r.Counters("t_c_total", "C.", {"k"}, 2);
  f.With({"a"}).Inc();
  f.With({"b"}).Inc();
  // The caller still gets a counter it can use, but its value stays out of the exposed text.
  // Dropped rises by one for this call and not by the 5 added.
  f.With({"c"}).Inc(5);  // no room
  f.With({"a"}).Inc();   // known ones still count
  EXPECT_EQ(f.Dropped(), 1u);
  EXPECT_EQ(r.Expose(), "# HELP t_c_total C.\n# TYPE t_c_total counter\nt_c_total{k=\"a\"} 2\nt_c_total{k=\"b\"} 1\n");
}

TEST(MetricsProcess, StandardValuesAreThere) {
  Registry r;
  RegisterProcess(r);
  const std::string text = r.Expose();
  for (const char* name : {"process_cpu_seconds_total ", "process_resident_memory_bytes ", "process_open_fds ",
                           "process_max_fds ", "process_start_time_seconds ", "process_virtual_memory_bytes "}) {
    // The newline before the name and the space after it match only a sample line without labels,
    // not the HELP or TYPE line of the same metric.
    EXPECT_NE(text.find(std::string("\n") + name), std::string::npos) << name << " in\n" << text;
  }
}

// Each block runs in a child process, so its end does not stop the other checks. The name "le" is
// refused even for a counter, as histograms use it for their bounds.
TEST(MetricsRegistryDeathTest, BadNamesAndTwiceRegisteredStop) {
  EXPECT_DEATH({ Registry r; r.AddCounter("1bad", "x"); }, "bad metric name");
  EXPECT_DEATH({ Registry r; r.Counters("ok", "x", {"le"}); }, "bad label name");
  EXPECT_DEATH({ Registry r; r.AddGauge("twice", "x"); r.AddGauge("twice", "y"); }, "registered twice");
  static constexpr double kBackwards[] = {2, 1};
  EXPECT_DEATH({ Histogram h(kBackwards); }, "strictly increasing");
}

}  // namespace
}  // namespace tidewren::metrics
