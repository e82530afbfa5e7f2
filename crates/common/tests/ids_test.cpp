#include "vantro/common/ids.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "vantro/common/clock.hpp"

namespace vantro::common {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kCanonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(Ids, AllFourFormsInEitherCaseParseToOneId) {
  const auto expected = SessionId::from_str(kCanonical);
  ASSERT_TRUE(expected);
  for (std::string_view text : {
           "67e5504410b1426f9247bb680e5fe0c8",
           "67E55044-10B1-426F-9247-BB680E5FE0C8",
           "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
           "{67E55044-10b1-426f-9247-bb680e5fe0C8}",
           "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
           "urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8",
           "67E5504410B1426F9247BB680E5FE0C8",
       }) {
    auto id = SessionId::from_str(text);
    ASSERT_TRUE(id) << text;
    EXPECT_EQ(*id, *expected) << text;
    EXPECT_EQ(id->to_string(), kCanonical) << text;
  }
  auto zero = TurnId::from_str("00000000-0000-0000-0000-000000000000");
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, TurnId{});
}

TEST(Ids, MalformedTextsFailWithTheKindAndTheInputUnchanged) {
  for (std::string_view text : {
           "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
           "67e55044-10b1-426f-9247-bb680e5fe0c",    // 35
           "67e55044-10b1-426f-9247-bb680e5fe0c8a",  // 37
           "67e550441-0b1-426f-9247-bb680e5fe0c8",   // hyphen at 9
           " 67e55044-10b1-426f-9247-bb680e5fe0c8",
           "67e55044-10b1-426f-9247-bb680e5fe0c8 ",
           "g7e55044-10b1-426f-9247-bb680e5fe0c8",
           "67e5504410b1426f9247bb680e5fe0cg",
           "67e55044-10b1-426f-92x7-bb680e5fe0c8",  // inside a group
           "67e55044-10b1-426f-9247-bb680e5fe0\x80"
           "8",
           "{67e55044-10b1-426f-9247-bb680e5fe0c8]",
           "(67e55044-10b1-426f-9247-bb680e5fe0c8)",
           "67e55044+10b1-426f-9247-bb680e5fe0c8",
           "+7e5504410b1426f9247bb680e5fe0c8",
           "",
       }) {
    auto id = WorkspaceId::from_str(text);
    ASSERT_FALSE(id) << text;
    EXPECT_EQ(id.error().kind, "WorkspaceId");
    EXPECT_EQ(id.error().value, text);
  }
}

TEST(Ids, ParseErrorDisplayQuotesAndEscapes) {
  EXPECT_EQ(SessionId::from_str("").error().message(), "malformed SessionId: \"\"");
  EXPECT_EQ(EntryId::from_str("a\"b\\c\nd\r\t").error().message(), "malformed EntryId: \"a\\\"b\\\\c\\nd\\r\\t\"");
  EXPECT_EQ(EntryId::from_str(std::string_view("\0\x1b\x7f", 3)).error().message(),
            "malformed EntryId: \"\\0\\u{1b}\\u{7f}\"");
  // Printable non-ASCII stays; bidi overrides and bytes that are not UTF-8 never reach the display raw.
  EXPECT_EQ(RoundId::from_str("é\u202e\xff").error().message(), "malformed RoundId: \"é\\u{202e}\\x{ff}\"");
  EXPECT_EQ(HolderId::from_str("x").error().debug_string(), "IdParseError { kind: \"HolderId\", value: \"x\" }");
}

TEST(Ids, ColumnFormAcceptsOnlyUtf8TextThatParses) {
  auto ok = MemoryId::from_column(ColumnType::Text, kCanonical);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->to_string(), kCanonical);

  for (auto type : {ColumnType::Null, ColumnType::Integer, ColumnType::Real, ColumnType::Blob}) {
    auto bad = MemoryId::from_column(type, kCanonical);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, ColumnError::Kind::InvalidType);
  }
  auto utf8 = MemoryId::from_column(ColumnType::Text, "ab\xc3(");
  ASSERT_FALSE(utf8);
  EXPECT_EQ(utf8.error().kind, ColumnError::Kind::Utf8);
  EXPECT_EQ(utf8.error().utf8_valid_up_to, 2u);

  auto parse = MemoryEventId::from_column(ColumnType::Text, "nope");
  ASSERT_FALSE(parse);
  EXPECT_EQ(parse.error().kind, ColumnError::Kind::Parse);
  EXPECT_EQ(parse.error().message(), "malformed MemoryEventId: \"nope\"");
}

int version_of(const Uuid& u) { return u.bytes[6] >> 4; }
int variant_of(const Uuid& u) { return u.bytes[8] >> 6; }

TEST(UuidV7, OrderedWithinOneMillisecondAndAcrossAClockSetBack) {
  auto clock = std::make_shared<ManualClock>(Clock::WallTime{1'700'000'000'123ms});
  UuidV7Generator gen(clock);

  std::vector<Uuid> ids;
  for (int i = 0; i < 1000; ++i) ids.push_back(gen.next());  // all in one millisecond
  clock->set_wall(Clock::WallTime{1'600'000'000'000ms});     // set back by months
  for (int i = 0; i < 10; ++i) ids.push_back(gen.next());
  clock->advance(100'000'000'000ms);  // far ahead again
  ids.push_back(gen.next());

  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(std::set<Uuid>(ids.begin(), ids.end()).size(), ids.size());
  std::vector<std::string> texts;
  for (auto& u : ids) {
    EXPECT_EQ(version_of(u), 7);
    EXPECT_EQ(variant_of(u), 2);
    texts.push_back(u.to_string());
  }
  EXPECT_TRUE(std::is_sorted(texts.begin(), texts.end()));
  // The timestamp leads, big-endian, and keeps the last time after the clock went back.
  EXPECT_EQ(ids.front().to_string().substr(0, 13), "018bcfe5-687b");
  EXPECT_EQ(ids[1005].to_string().substr(0, 13), "018bcfe5-687b");
}

TEST(UuidV7, CounterSitsAroundVersionAndVariantBits) {
  auto clock = std::make_shared<ManualClock>(Clock::WallTime{1000ms});
  UuidV7Generator gen(clock, [](std::span<std::uint8_t> out) { std::fill(out.begin(), out.end(), 0xff); });
  // The largest fresh counter has only its top bit clear: 41 ones.
  EXPECT_EQ(gen.next().to_string(), "00000000-03e8-77ff-bfff-ffffffffffff");
  // The next call in the same millisecond carries into the top counter bit.
  EXPECT_EQ(gen.next().to_string(), "00000000-03e8-7800-8000-0000ffffffff");
}

TEST(UuidV7, ConcurrentCallersGetDistinctIdsFromTheProcessGenerator) {
  std::vector<std::vector<SessionId>> per_thread(4);
  {
    std::vector<std::jthread> threads;
    for (auto& out : per_thread)
      threads.emplace_back([&out] {
        for (int i = 0; i < 2000; ++i) out.push_back(SessionId::generate());
      });
  }
  std::set<SessionId> all;
  for (auto& v : per_thread) {
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
    all.insert(v.begin(), v.end());
  }
  EXPECT_EQ(all.size(), 8000u);
}

}  // namespace
}  // namespace vantro::common
