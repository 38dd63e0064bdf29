// The encoders of compressed answers: what they write decodes to what they were given, whole
// or piece by piece, for any size; and which answers are encoded, and how.
#include "web/encoding.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/decompress.h"
#include "web/internal/compression.h"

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

namespace tidewren::web::internal {
namespace {

// A context of a request with that Accept-Encoding, its answer `body` of `type`.
Context Served(const char* accept, std::string type, std::string body) {
  Request req;
  req.method = "GET";
  if (accept) req.headers.emplace_back("Accept-Encoding", accept);
  Context c(std::move(req));
  c.Data(200, std::move(type), std::move(body));
  return c;
}

std::string HeaderOf(const Context& c, std::string_view name) {
  for (const auto& [k, v] : c.Headers()) {
    if (k == name) return v;
  }
  return "";
}

// Everything a streamed answer's producer makes, or the text of its error.
std::string Drain(Context& c) {
  auto producer = c.TakeProducer();
  std::string all;
  for (bool more = true; more;) {
    std::string piece;
    auto made = (*producer)(piece);
    if (!made) return "error: " + made.error().Text();
    more = *made;
    all += piece;
  }
  return all;
}

// A producer of `text` in pieces of `piece` bytes, or one failing at once.
Context::BodyProducer Pieces(std::string text, std::size_t piece, bool fail = false) {
  return [text = std::move(text), piece, fail, at = std::size_t{0}](std::string& out) mutable -> twerrors::Result<bool> {
    if (fail) return twerrors::Fault("unreadable");
    out.append(text, at, piece);
    at += piece;
    return at < text.size();
  };
}

TEST(ApplyCompression, EncodesWhatIsLargeJSONAndNotYetEncoded) {
  const std::string big = Text(5000);
  const std::string json = "application/json; charset=utf-8";
  struct Case {
    const char* accept;
    std::string type;
    std::string body;
    const char* coding;  // what it is sent in; null: left as it was, without Vary
  };
  const Case cases[] = {
      {"br, gzip", json, big, "br"},
      {"gzip", json, big, "gzip"},
      {"identity", json, big, ""},
      {"br", json, big.substr(0, 1023), nullptr},
      {"br", "text/plain", big, nullptr},
      {"br", "application/jsonx", big, nullptr},
  };
  for (const Case& k : cases) {
    Context c = Served(k.accept, k.type, k.body);
    ApplyCompression(c, PlanCompression(c));
    if (!k.coding) {
      EXPECT_EQ(c.Body(), k.body) << k.accept << " " << k.type;
      EXPECT_TRUE(c.Headers().empty()) << k.accept << " " << k.type;
      continue;
    }
    EXPECT_EQ(HeaderOf(c, "Vary"), "Accept-Encoding") << k.accept;
    EXPECT_EQ(HeaderOf(c, "Content-Encoding"), k.coding) << k.accept;
    EXPECT_EQ(c.ContentType(), json);
    EXPECT_EQ(test::Decode(k.coding, c.Body()), big) << k.accept;
  }
  Context encoded = Served("br", json, big);
  encoded.AddHeader("Content-Encoding", "gzip");
  ApplyCompression(encoded, PlanCompression(encoded));
  EXPECT_EQ(encoded.Body(), big);
  EXPECT_EQ(encoded.Headers().size(), 1u);
}

TEST(ApplyCompression, StreamsAreEncodedPieceByPieceUnlessTheyEndSmall) {
  const std::string big = Text(200000);
  Context c = Served("gzip", "application/json", "");
  c.Stream(200, "application/json", Pieces(big, 65536));
  ApplyCompression(c, PlanCompression(c));
  EXPECT_EQ(HeaderOf(c, "Content-Encoding"), "gzip");
  EXPECT_EQ(test::Gunzip(Drain(c)), big);

  Context plain = Served(nullptr, "application/json", "");
  plain.Stream(200, "application/json", Pieces(big, 65536));
  ApplyCompression(plain, PlanCompression(plain));
  EXPECT_EQ(HeaderOf(plain, "Vary"), "Accept-Encoding");
  EXPECT_EQ(HeaderOf(plain, "Content-Encoding"), "");
  EXPECT_EQ(Drain(plain), big);

  Context small = Served("br", "application/json", "");
  small.Stream(200, "application/json", Pieces("{\"format\":1}", 5));
  ApplyCompression(small, PlanCompression(small));
  EXPECT_TRUE(small.Streams());  // made of more than one piece: a stream still
  EXPECT_EQ(test::Unbrotli(Drain(small)), "{\"format\":1}");

  Context whole = Served("br", "application/json", "");
  whole.Stream(200, "application/json", Pieces("{\"format\":1}", 100));
  ApplyCompression(whole, PlanCompression(whole));
  EXPECT_FALSE(whole.Streams());
  EXPECT_EQ(whole.Body(), "{\"format\":1}");
  EXPECT_TRUE(whole.Headers().empty());

  Context failing = Served("br", "application/json", "");
  failing.Stream(200, "application/json", Pieces(big, 100, true));
  ApplyCompression(failing, PlanCompression(failing));
  ASSERT_TRUE(failing.Streams());  // the header goes out; the first piece then fails
  EXPECT_EQ(Drain(failing).substr(0, 7), "error: ");
}

}  // namespace
}  // namespace tidewren::web::internal
