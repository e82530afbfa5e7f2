#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "../src/answer_outline.hpp"
#include "../src/limits.hpp"

namespace vantro::mcp::detail {
namespace {

long peak_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The memory the scan of `text` takes beyond the text itself, in MiB, measured in a child of its own so that
// nothing else this process did counts.
long scan_cost_mib(const std::function<std::string()>& make, const std::function<bool(std::string_view)>& scan) {
  const pid_t child = ::fork();
  if (child == 0) {
    const std::string text = make();
    const long before = peak_kib();
    const bool fine = scan(text);
    const long grown = (peak_kib() - before) / 1024;
    ::_exit(fine ? static_cast<int>(std::min(grown, 250L)) : 255);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

constexpr std::size_t kLine = kMaxMessageBytes - 64;

// A server's line of brackets (or of tiny tools) as long as a message may be must not make the scan that
// looks for its id hold many times the line.
TEST(AnswerOutline, AHostileLineCostsLittleBeyondItself) {
  const long brackets = scan_cost_mib([] { return R"({"jsonrpc":"2.0","id":7,"result":)" + std::string(kLine, '['); },
                                      [](std::string_view text) { return outline_answer(text).id == 7; });
  EXPECT_LT(brackets, 100);

  const auto listing = [] {
    std::string text = R"({"jsonrpc":"2.0","id":7,"result":{"tools":[)";
    while (text.size() < kLine - 400) text += "0,";
    return text + std::string(200, '[') + std::string(200, ']') + "]}}";
  };
  EXPECT_LT(scan_cost_mib(listing, [](std::string_view text) { return outline_answer(text).id == 7; }), 100);
  // Far more items than a listing may hold: the listing is not pruned (its request fails instead).
  EXPECT_LT(scan_cost_mib(listing, [](std::string_view text) { return !without_deep_tools(text, 128); }), 100);
}

TEST(AnswerOutline, DeepToolDroppedAloneBelowTheKeptFrames) {
  const std::string deep = R"({"name":"deep","inputSchema":)" + std::string(200, '[') + std::string(200, ']') + "}";
  const std::string text = R"({"id":3,"result":{"tools":[{"name":"a","x":[[[[[[[[1]]]]]]]]},)" + deep +
                           R"(,{"name":"b"}],"nextCursor":"c"}})";
  const auto outline = outline_answer(text);
  EXPECT_EQ(outline.id, 3);
  EXPECT_EQ(outline.depth, 204u);
  const auto pruned = without_deep_tools(text, 128);
  ASSERT_TRUE(pruned);
  EXPECT_EQ(pruned->dropped, std::vector<std::string>{"deep"});
  EXPECT_EQ(pruned->text,
            R"({"id":3,"result":{"tools":[{"name":"a","x":[[[[[[[[1]]]]]]]]},{"name":"b"}],"nextCursor":"c"}})");
}

}  // namespace
}  // namespace vantro::mcp::detail
