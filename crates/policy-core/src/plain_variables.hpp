#pragma once
// Variables a command may print without a question (plain_variables.cpp).
#include <string_view>

namespace vantro::policy_core {

// Upper-case letters, digits and underscores, as the environment names its variables.
bool environment_style_name(std::string_view name);
// Whether the line gives `name` a value: an assignment, ${NAME=...}, or a word of read, export, declare, a
// loop and their kin before it.
bool set_in_line(std::string_view line, std::string_view name);
// Whether every value the line gives `name` is the whole output of one command substitution, NAME=$(...) or
// NAME="$(...)", whose command the analysis judges on its own.
bool set_only_by_substitution(std::string_view line, std::string_view name);
// Whether every variable whose name begins with `upper` (an upper-case name) is plain: the name ends in a tool's
// folder, search path or version after something (JAVA_HOME, GOPATH), or is a bare word whose longer names are
// all settings (PATH and PATHEXT). A bare HOME, USER or LANG begins secrets' names too
// (HOMEBREW_GITHUB_API_TOKEN, LANGSMITH_API_KEY), and TZ is inside HETZNER_API_TOKEN.
bool plain_name_prefix(std::string_view upper);
// Whether every name beginning with `prefix` (in any case when `any_case`) is plain: those the command's
// environment holds (environment_names) and those `line` writes, which it may give a value.
bool plain_names_with_prefix(std::string_view prefix, bool any_case, std::string_view line);
// Named as the environment names its variables, like no secret, and set nowhere in `line`.
bool plain_variable(std::string_view line, std::string_view name);

// A parameter (its text as written after `$` or inside `${}`) that holds a number the shell itself keeps: $?,
// $#, $$, $!, and the last pipeline's statuses ${PIPESTATUS[N]}, ${PIPESTATUS[@]} or their count.
bool shell_status(std::string_view param);

}  // namespace vantro::policy_core
