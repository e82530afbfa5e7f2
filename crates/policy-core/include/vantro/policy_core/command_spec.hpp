#pragma once
// Built-in knowledge of file commands and of wrappers that run another command.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vantro::policy_core {

// An output flag names a file the wrapper writes (a tracer's report).
enum class FlagKind : std::uint8_t { switch_ = 0, value = 1, path = 2, output = 3 };

struct FlagSpec {
  std::string_view name;  // with its leading dashes
  FlagKind kind;
};

struct FlagMatch {
  std::string_view name;  // the table's name, or "<flag-cluster>"
  FlagKind kind;
  std::optional<std::string_view> value;  // attached to the flag word itself
};

// input_then_output: a file read, then the file the output goes to (xxd IN OUT).
enum class OperandLayout : std::uint8_t {
  paths = 0,
  pattern_first = 1,
  mode_first = 2,
  sources_then_destination = 3,
  input_then_output = 4
};
// Access of a path operand; move is a read followed by a delete.
enum class AccessCode : std::uint8_t { read = 0, write = 1, delete_ = 2, move = 3 };

struct CommandSpec {
  std::span<const FlagSpec> flags;
  std::span<const std::string_view> target_flags;
  OperandLayout layout;
  AccessCode operand_access;
  AccessCode destination_access;
  std::span<const std::string_view> operand_flags;
  bool delete_flags_check;
  bool strict;
  // "[user@]host:path" operands name a remote, not a file here.
  bool remote_operands = false;
};

struct WrapperSpec {
  std::span<const FlagSpec> flags;
  std::span<const std::string_view> chdir_flags;
  std::span<const std::string_view> split_flags;
  unsigned skip_operands;
  bool escalates;
  bool dynamic_args;
  bool skips_assignments;
};

const CommandSpec* spec_for(std::string_view name);
const WrapperSpec* wrapper_for(std::string_view name);
// A cluster may end in a letter that takes a value only where every reader of the words parses it so.
std::optional<FlagMatch> match_flag(std::string_view word, std::span<const FlagSpec> flags,
                                    bool value_ends_cluster = false);
bool contains_name(std::span<const std::string_view> names, std::string_view name);

}  // namespace vantro::policy_core
