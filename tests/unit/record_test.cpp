#include <gtest/gtest.h>

#include "adw300/record.h"

TEST(Record, WordPairComposesHighWordFirst) {
  EXPECT_EQ(word_pair_value(0x0001, 0x1170), 70000);
}
