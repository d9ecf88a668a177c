/*
 * Tests the store that keeps an answer's body under a ticket until it is fetched. Callers pass the
 * time to hold(), so expiry is tested without waiting.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/bridge_body.h"

namespace quillory::shell {
namespace {

constexpr int64_t kLife = 1000;

AnswerBody body_of(std::string head) {
  AnswerBody body;
  body.content_type = std::string(kPartsType);
  body.head = std::move(head);
  body.parts = {{1, 2, 3}};
  return body;
}

TEST(HeldAnswersTest, EachAnswerIsTakenOnceByItsOwnTicket) {
  HeldAnswers held(kLife);
  held.hold("first", body_of("one"), 0);
  held.hold("second", body_of("two"), 0);

  EXPECT_FALSE(held.take("third"));
  // A prefix of a held ticket must not match.
  EXPECT_FALSE(held.take("firs"));
  auto first = held.take("first");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->head, "one");
  EXPECT_EQ(first->parts, (std::vector<std::vector<uint8_t>>{{1, 2, 3}}));
  EXPECT_FALSE(held.take("first"));
  ASSERT_TRUE(held.take("second"));
  EXPECT_EQ(held.size(), 0u);
}

TEST(HeldAnswersTest, AnswersNobodyTookAreDroppedOnceTheirLifeIsOver) {
  HeldAnswers held(kLife);
  held.hold("old", body_of("old"), 0);
  held.hold("younger", body_of("younger"), 500);
  // This hold comes at 1001, when "old" has passed its life of 1000 and "younger" is only 501 old.
  // take() is given no time.
  held.hold("new", body_of("new"), kLife + 1);

  EXPECT_FALSE(held.take("old"));
  EXPECT_TRUE(held.take("younger"));
  EXPECT_TRUE(held.take("new"));
}

}  // namespace
}  // namespace quillory::shell
