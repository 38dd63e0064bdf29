/*
 * Checks in one table how ChooseCoding picks a stored form of an asset from the Accept-Encoding
 * field and from which compressed forms exist.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "ui/encoding.h"

namespace tidewren::ui::internal {
namespace {

TEST(ChooseCoding, FollowsAcceptEncodingAndWhatIsStored) {
  struct Case {
    std::string_view field;
    bool gzip, brotli;
    Coding want;
  };
  // Brotli wins over gzip when both are accepted and stored. A coding named with q=0 is refused
  // even beside a star, so "*, br;q=0" gives gzip. Empty elements and an empty q are tolerated.
  const Case cases[] = {
      {"", true, true, Coding::kIdentity},
      {"gzip, deflate, br", true, true, Coding::kBrotli},
      {"gzip, deflate, br", true, false, Coding::kGzip},
      {"gzip", false, true, Coding::kIdentity},
      {"GZIP", true, true, Coding::kGzip},
      {"br;q=0, gzip", true, true, Coding::kGzip},
      {"br;q=0.0, gzip;q=0", true, true, Coding::kIdentity},
      {"br; q=0.5", true, true, Coding::kBrotli},
      {"*", true, true, Coding::kBrotli},
      {"*;q=0", true, true, Coding::kIdentity},
      {"*, br;q=0", true, true, Coding::kGzip},
      {"identity", true, true, Coding::kIdentity},
      {"x-gzip", true, true, Coding::kGzip},
      {",,;;=,br;q=", true, true, Coding::kBrotli},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseCoding(c.field, c.gzip, c.brotli), c.want) << "'" << c.field << "'";
  }
}

}  // namespace
}  // namespace tidewren::ui::internal
