#pragma once
// Word helpers of the program-effect tables, and the tables' entry points by family.
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/policy_core/program_effects.hpp"

namespace vantro::policy_core::effects {

using Args = std::span<const std::optional<std::string>>;

// The words that are not options, up to a "--" (which ends the options and is dropped); the value given
// apart from an option named in `valued` is skipped with it. Dynamic words are left out.
std::vector<std::string_view> operands(Args args, std::initializer_list<std::string_view> valued = {});
// An option word equal to one of `names`, or a long one written "--name=value".
bool has_option(Args args, std::initializer_list<std::string_view> names);
// The value of the first option named in `names`: "--name=value", "-Xvalue" for a one-letter name, or the
// next word.
std::optional<std::string_view> option_value(Args args, std::initializer_list<std::string_view> names);
bool is_one_of(std::string_view word, std::initializer_list<std::string_view> words);
// A word of `list`, a space-separated list.
bool in_list(std::string_view list, std::string_view word);
// Names of variables and keys that hold secrets: tokens, passwords, keys, credentials.
bool secret_name(std::string_view name);
// The C family's compiler drivers (gcc, clang, cc, gfortran and their versioned names).
bool c_family_compiler(std::string_view name);

EffectFinding finding(ProgramEffect effect, std::string reason, std::string target = {});

// The families, each nothing when the program is not one of its own or does nothing it asks for.
std::optional<EffectFinding> upload_effect(std::string_view name, Args args, const ProgramContext& context);
std::optional<EffectFinding> hosting_effect(std::string_view name, Args args);
std::optional<EffectFinding> package_effect(std::string_view name, Args args, const ProgramContext& context);
// The Windows shells' own: secrets their programs print, and system settings they change.
std::optional<EffectFinding> windows_effect(std::string_view name, Args args);
// A Windows system tool that runs other commands or changes services, accounts, the firewall or the registry.
bool changes_windows_system(std::string_view name, Args args);

}  // namespace vantro::policy_core::effects
