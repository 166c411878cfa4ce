// The version number a host checks first.
#include <gtest/gtest.h>

#include "mqxReduce.h"

TEST(Version, Is107OnEveryCall) {
  EXPECT_EQ(mqxVersion(), 107);
  EXPECT_EQ(mqxVersion(), MQX_VERSION);
}
