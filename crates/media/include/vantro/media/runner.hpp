#pragma once
// The one way the media tools start a program: directly from an argument list (never a shell), with an
// empty environment, /dev/null as stdin, in the call's working folder, under a time limit and the call's
// cancellation. Both outputs are captured, each bounded while it is read.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/tool_api/tool_context.hpp"
#include "vantro/tool_api/tool_error.hpp"
#include "vantro/tool_api/tool_output.hpp"

namespace vantro::media {

// Bytes each stream may hold; one more fails the run.
inline constexpr std::size_t kMediaOutputCap = 2097152;

// A program run that ended by itself or was cut short by the cancellation.
struct MediaProcessOutput {
  std::string stdout_bytes;
  // "cancelled by user" when interrupted.
  std::string stderr_bytes;
  // The exit code; 1 when interrupted; 128 + the signal for a program killed by a signal.
  std::uint32_t status = 0;
  // The signal that ended the program, if one did.
  std::optional<int> signal;
  bool interrupted = false;
};

// "exit code: 3"; a code with its top bit set in hexadecimal ("exit code: 0x80000000"); "signal: 9" for a
// program a signal ended.
std::string status_text(const MediaProcessOutput& output);

// Runs `program` (absolute, or a name found on this program's PATH) with `args`. The stderr text, when not
// empty, goes once to the context's sink on the stderr stream after the program ended. Fails with Io when
// the program cannot be started or waited for, with Failed "<program> exceeded its N second time limit" at
// the limit and "media process output exceeded the 2 MiB diagnostic limit" when a stream passed the cap;
// the program's whole process group is killed and reaped in every outcome.
[[nodiscard]] std::expected<MediaProcessOutput, tool_api::ToolError> run_media_process(
    std::chrono::seconds limit, const tool_api::ToolContext& context, const std::filesystem::path& program,
    const std::vector<std::string>& args, std::vector<int> pass_fds = {});

// Outcome failed with "<label> failed with status <status text>\n<stderr>" and "\nstdout:\n<stdout>" when
// stdout is not empty.
tool_api::ToolOutput process_failure_output(std::string_view label, const MediaProcessOutput& output);

}  // namespace vantro::media
