// Session ticket keys: the current one encrypts, it and the one before decrypt, older ones
// are forgotten.
#include <gtest/gtest.h>

#include "web/internal/ticket_keys.h"

namespace tidewren::web::internal {
namespace {

using namespace std::chrono_literals;

TEST(TicketKeys, RotateEveryPeriodKeepingThePreviousForDecryption) {
  TicketKeys keys(12h);
  const auto start = std::chrono::steady_clock::now();
  const TicketKeys::Key first = keys.ForEncryption(start);
  bool current = false;
  ASSERT_NE(keys.Find(first.name.data(), current), nullptr);
  EXPECT_TRUE(current);
  EXPECT_EQ(keys.ForEncryption(start + 11h).name, first.name);  // within its period

  const TicketKeys::Key second = keys.ForEncryption(start + 13h);
  EXPECT_NE(second.name, first.name);
  EXPECT_NE(second.aes, first.aes);
  const TicketKeys::Key* previous = keys.Find(first.name.data(), current);
  ASSERT_NE(previous, nullptr);
  EXPECT_FALSE(current);  // decrypts, and the client is given a new ticket
  EXPECT_EQ(previous->hmac, first.hmac);

  const TicketKeys::Key third = keys.ForEncryption(start + 26h);
  EXPECT_EQ(keys.Find(first.name.data(), current), nullptr);
  ASSERT_NE(keys.Find(second.name.data(), current), nullptr);
  EXPECT_FALSE(current);
  ASSERT_NE(keys.Find(third.name.data(), current), nullptr);
  EXPECT_TRUE(current);
  const std::array<unsigned char, 16> stranger{};
  EXPECT_EQ(keys.Find(stranger.data(), current), nullptr);
}

}  // namespace
}  // namespace tidewren::web::internal
