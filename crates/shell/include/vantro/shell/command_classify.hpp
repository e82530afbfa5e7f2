#pragma once
// Judgements about a shell command from its text and its result: whether it looks like it never exits
// (a server or a watcher), the preface of a command promoted to the background, and the advice added to
// a result (a missing program, a Git worktree made outside the session's control).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantro::shell {

class OutputCapture;

// The reason a command looks like a server or a watcher ("a package script that serves", ...), from
// plain substrings of the ASCII-lower-cased command, or nothing.
std::optional<std::string_view> server_reason(std::string_view command);

// "Output collected before promotion:\ncommand: …\ncwd: …" with each stream that printed something.
std::string promotion_preface(std::string_view command, const std::filesystem::path& cwd, const OutputCapture& out,
                              const OutputCapture& err);

// For exit code 127 with a "not found" in standard error: how to find the program the command named
// (the first word that is no NAME=value assignment, after its last "/"). Nothing otherwise.
std::optional<std::string> missing_program_advice(std::optional<std::int32_t> exit_code, const OutputCapture& err,
                                                  std::string_view command);

// For a successful command: a warning after `git … worktree add` or `… remove`/`… prune`. Nothing
// otherwise.
std::optional<std::string_view> worktree_advice(bool exited_zero, std::string_view command);

}  // namespace vantro::shell
