#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace codec = vantro::codec;
using namespace fixture;

TEST(Records, ReadFromTextAndWriteBack) {
  auto info = codec::read_json<ToolInfo>(R"({"name":"a","description":"b","source":"c","available":true})");
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->name, "a");
  EXPECT_FALSE(info->runtime_group);
  EXPECT_EQ(codec::write_json(*info), R"({"name":"a","description":"b","source":"c","available":true,"runtime_group":null})");
  auto w = codec::read_json<QuotaWindow>(R"({"period":"month","kind":"calendar"})");
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_EQ(codec::write_json(*w), R"({"kind":"calendar","period":"month","timezone":"UTC","week_start":"mon","anchor_day":1})");
}
