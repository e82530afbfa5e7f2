// A program that keeps private temporary folders, for private_tmp_test: it runs one confined command, prints the
// folder that holds its children's folders and waits for its stdin to close.
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "vantro/common/child_process.hpp"
#include "vantro/common/confinement.hpp"

int main() {
  using namespace vantro::common;
  SpawnOptions options{
      .program = "/bin/sh", .args = {"-c", "printf %s \"$TMPDIR\""}, .cwd = std::filesystem::current_path()};
  options.confine = Confinement{};
  auto result = run_process(options);
  if (!result || !result->status.success() || result->out.bytes.empty()) return 1;
  std::printf("%s\n", std::filesystem::path(result->out.bytes).parent_path().c_str());
  std::fflush(stdout);
  char byte = 0;
  while (::read(0, &byte, 1) > 0) {
  }
  return 0;
}
