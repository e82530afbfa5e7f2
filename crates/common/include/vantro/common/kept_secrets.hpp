#pragma once
// The secrets this program was started with, kept from its own environment block and from every other
// process of the user.
//
// keep_secrets_private() makes the program non-dumpable (its /proc/<pid>/environ, mem and fd are then closed to
// the user's other processes, its own children included) and moves the secret variables out of the environment:
// VANTRO_MASTER_KEY, every name ending in _API_KEY (VANTRO_<ID>_API_KEY, the providers' own, EXA_API_KEY, ...),
// AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN, GITHUB_TOKEN and GH_TOKEN. Their text in the block the program was
// started with is overwritten, so not even a reader allowed to look (root) finds them there. The program still
// reads them through kept_env(), so taking them changes nothing a user sees.

#include <optional>
#include <string>
#include <string_view>

namespace vantro::common {

// Call once at the start of a program, before any thread: it changes the environment. Never fails; a program
// that cannot be made non-dumpable still takes its secrets out of its environment.
void keep_secrets_private();

// True for the variable names keep_secrets_private() takes.
[[nodiscard]] bool is_kept_secret_name(std::string_view name);

// The variable `name`: the environment's value while it has one (set after the start, or never taken), else the
// copy keep_secrets_private() took. Nothing when neither has it. Safe from any thread.
[[nodiscard]] std::optional<std::string> kept_env(std::string_view name);

}  // namespace vantro::common
