#include <gtest/gtest.h>

#include "vantro/llm/think_tags.hpp"

namespace vantro::llm {
namespace {

using Segs = std::vector<ThinkSegment>;
ThinkSegment R(std::string t) { return {true, std::move(t)}; }
ThinkSegment T(std::string t) { return {false, std::move(t)}; }

Segs run(const std::vector<std::string>& deltas, bool finish = true) {
  ThinkTagSplitter s;
  Segs out;
  for (const auto& d : deltas)
    for (auto& seg : s.push(d)) out.push_back(std::move(seg));
  if (finish)
    for (auto& seg : s.finish()) out.push_back(std::move(seg));
  return out;
}

TEST(ThinkTagSplitter, SplitsAtTags) {
  EXPECT_EQ(run({"<think>plan</think>answer"}), (Segs{R("plan"), T("answer")}));
  EXPECT_EQ(run({"<think>a</think>b<think>c</think>d"}), (Segs{R("a"), T("b"), R("c"), T("d")}));
  EXPECT_EQ(run({"</think> stays"}), (Segs{T("</think> stays")}));
  EXPECT_EQ(run({"<think>x <think> y"}), (Segs{R("x <think> y")}));
  EXPECT_EQ(run({"<THINK>loud</THINK>"}), (Segs{T("<THINK>loud</THINK>")}));
  EXPECT_EQ(run({}), Segs{});
}

TEST(ThinkTagSplitter, HoldsBackPossibleTagBeginnings) {
  ThinkTagSplitter s;
  EXPECT_EQ(s.push("<thi"), Segs{});
  EXPECT_EQ(s.push("nk>idea"), Segs{R("idea")});
  EXPECT_EQ(s.push(" more</th"), Segs{R(" more")});
  EXPECT_EQ(s.push("ink>done"), Segs{T("done")});

  ThinkTagSplitter lt;
  EXPECT_EQ(lt.push("a <"), Segs{T("a ")});
  EXPECT_EQ(lt.push("b"), Segs{T("<b")});
}

TEST(ThinkTagSplitter, FinishReleasesTheHeldTailInTheCurrentState) {
  EXPECT_EQ(run({"<think>deep</thi"}), (Segs{R("deep"), R("</thi")}));
  EXPECT_EQ(run({"text <"}), (Segs{T("text "), T("<")}));
  ThinkTagSplitter s;
  EXPECT_EQ(s.finish(), Segs{});
}

Segs merged(const Segs& segs) {
  Segs out;
  for (const auto& seg : segs) {
    if (!out.empty() && out.back().reasoning == seg.reasoning) out.back().text += seg.text;
    else out.push_back(seg);
  }
  return out;
}

TEST(ThinkTagSplitter, BytewiseFeedingMatchesWholeAndHoldsAtMostSevenBytes) {
  const std::string text = "pre<think>in </thi nk> x</think>post <thinking> </think> \xC3\xA9nd<";
  ThinkTagSplitter s;
  Segs bytewise;
  for (char c : text) {
    for (auto& seg : s.push(std::string(1, c))) bytewise.push_back(std::move(seg));
    EXPECT_LE(s.held_bytes(), 7u);
  }
  for (auto& seg : s.finish()) bytewise.push_back(std::move(seg));
  EXPECT_EQ(merged(bytewise), merged(run({text})));
  EXPECT_EQ(merged(bytewise), (Segs{T("pre"), R("in </thi nk> x"), T("post <thinking> </think> \xC3\xA9nd<")}));
}

}  // namespace
}  // namespace vantro::llm
