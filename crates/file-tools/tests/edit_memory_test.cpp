// The memory an edit of a large file takes: near one copy of the file, measured as the peak resident size
// of a child process that runs the edit (a fork starts its peak afresh). A test executable of its own, as
// it writes and rewrites 200 MiB.
#include <cctype>
#include <fstream>
#include <iostream>

#include "file_fixture.hpp"
#include "vantro/testing/processes.hpp"

namespace vantro::file_tools::testing {
namespace {

using EditMemory = FileToolFixture;

// A "VmRSS"-style field of /proc/self/status, in KiB; 0 when it cannot be read.
std::size_t status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
      return std::stoull(line.substr(field.size() + 1));
  }
  return 0;
}

TEST_F(EditMemory, EditOfALargeFileHoldsOneCopyAndAtMostASqueezedOne) {
  constexpr std::size_t kSize = 200u << 20;
  {
    std::ofstream out(root_ / "big.txt", std::ios::binary);
    std::string chunk;
    for (std::size_t line = 0, written = 0; written < kSize; ++line) {
      chunk += "line " + std::to_string(line) + ": some ordinary text of a log\n";
      if (chunk.size() > (1u << 20) || written + chunk.size() >= kSize) {
        out << chunk;
        written += chunk.size();
        chunk.clear();
      }
    }
  }
  // An exact match holds the file once; the white-space-insensitive search adds one squeezed copy of it.
  struct Case {
    std::string_view args, written;
    std::size_t copies_in_halves;
  };
  const Case cases[] = {
      {R"({"path":"big.txt","old_string":"line 2500000: some","new_string":"LINE 2500000: some"})",
       "\nLINE 2500000: some", 3},
      {R"({"path":"big.txt","old_string":"line   1234567:   some","new_string":"LINE 1234567: some"})",
       "\nLINE 1234567: some", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto results = vantro::testing::run_in_processes(1, [&](int) {
      const std::size_t before = status_kib("VmRSS");
      auto out = call("edit", c.args);
      if (out.outcome != transcript::ToolOutcome::Ok) return text_of(out);
      return std::to_string((status_kib("VmHWM") - before) >> 10);
    });
    ASSERT_FALSE(results[0].empty());
    ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(results[0][0]))) << results[0];
    const std::size_t grown_mib = std::stoull(results[0]);
    std::cout << "peak growth of the edit: " << grown_mib << " MiB for a " << (kSize >> 20) << " MiB file\n";
    EXPECT_LT(grown_mib, (kSize >> 20) * c.copies_in_halves / 2);
    EXPECT_NE(slurp(root_ / "big.txt").find(c.written), std::string::npos);
  }
}

}  // namespace
}  // namespace vantro::file_tools::testing
