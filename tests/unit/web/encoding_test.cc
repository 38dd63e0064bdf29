// The encoders of compressed answers: what they write decodes to what they were given, whole
// or piece by piece, for any size.
#include "web/encoding.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/decompress.h"

namespace tidewren::web {
namespace {

// JSON-like text with some randomness, so that it compresses as answers do.
std::string Text(std::size_t n) {
  std::mt19937 rng(7);
  std::string out;
  while (out.size() < n) out += R"({"id":"L)" + std::to_string(rng() % 100000) + R"(","amount":)" + std::to_string(rng() % 50) + "},";
  out.resize(n);
  return out;
}

TEST(Encoder, WritesWhatDecodesBackWholeOrInPieces) {
  for (Coding coding : {Coding::kGzip, Coding::kBrotli}) {
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{1000}, std::size_t{70000}, std::size_t{1} << 20}) {
      const std::string text = Text(n);
      auto whole = Compress(coding, text);
      ASSERT_TRUE(whole);
      EXPECT_EQ(test::Decode(CodingName(coding), *whole), text) << CodingName(coding) << " " << n;
      if (n >= 70000) {
        EXPECT_LT(whole->size(), n / 2) << CodingName(coding) << " " << n;
      }

      auto e = Encoder::Make(coding);
      ASSERT_TRUE(e);
      std::string pieces;
      for (std::size_t at = 0; at < n; at += 65536) ASSERT_TRUE((*e)->Add(std::string_view(text).substr(at, 65536), pieces));
      ASSERT_TRUE((*e)->Finish(pieces));
      EXPECT_EQ(test::Decode(CodingName(coding), pieces), text) << CodingName(coding) << " in pieces, " << n;
    }
  }
  EXPECT_FALSE(Encoder::Make(Coding::kIdentity));
}

}  // namespace
}  // namespace tidewren::web
