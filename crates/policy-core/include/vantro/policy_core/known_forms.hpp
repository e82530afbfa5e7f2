#pragma once
// The program forms known to keep a command read-only or inside the workspace (known_forms.cpp).
#include <string_view>

#include "vantro/policy_core/operation.hpp"

namespace vantro::policy_core {

// Whether the program and every option it is given are listed as such a form. A name that is not plain
// ASCII never is, whatever it looks like.
bool known_safe_form(const Exec& exec);

// A docker inspection that is no known form only because it prints the whole object, environment and all,
// into a jq that keeps fields beside the environment: together they show only those.
bool inspection_kept_by_jq(const Exec& inspection, const Exec& jq);

// A program name that is plain printable ASCII: others only look like the programs the tables know.
bool plain_program_name(std::string_view name);

// The host's tool a cross toolchain's one stands for ("arm-none-eabi-objdump" is objdump, judged as it is); any
// other name as it is.
std::string_view host_tool(std::string_view name);

// A program the forms list, by its name alone: "rg --version" and "bash --help" print what it is and end.
bool known_program(std::string_view name);

// NAME of "$(which NAME)" or "$(command -v NAME)" as a word renders: the program found on PATH by that name, as
// running it by name would find it. Empty for any other text.
std::string_view found_program_name(std::string_view text);

// A code generator protoc starts with its request on its input, which writes only its answer to its output: the
// files it names are protoc's to write, into the folder its --X_out gives.
bool known_protoc_plugin(std::string_view name);

}  // namespace vantro::policy_core
