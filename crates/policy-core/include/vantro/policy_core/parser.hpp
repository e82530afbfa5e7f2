#pragma once
// Shallow POSIX-shell parser: a flat list of simple commands, subshells and markers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vantro/policy_core/lexer.hpp"
#include "vantro/policy_core/limits.hpp"

namespace vantro::policy_core {

struct Redirect {
  std::optional<Word> target;
  std::optional<std::uint32_t> fd;
  RedirectOp op = RedirectOp::In;
  std::optional<Word> heredoc_body;
};

// The variable an assignment's name sets: "PATH" for "PATH+" and for "PATH[0]".
std::string_view assignment_base_name(std::string_view name);

struct Assignment {
  std::string name;
  Word value;
};

struct SimpleCommand {
  std::vector<Assignment> assignments;
  std::vector<Word> words;
  std::vector<Redirect> redirects;
  // Runs as a pipeline stage or in the background, so in a subshell of its own.
  bool pipeline_stage = false;
  // Reads the output of an earlier pipeline stage.
  bool stdin_piped = false;
};

struct ShellNode {
  enum class Kind : std::uint8_t {
    Command,    // command
    Subshell,   // children
    Opaque,     // reason
    Expansion,  // words the shell expands outside any command (a for list)
  };
  Kind kind = Kind::Command;
  SimpleCommand command;
  std::vector<ShellNode> children;
  std::string reason;
  // An Expansion's words; for a Command whose first assignment is NAME=(WORDS) or NAME+=(WORDS), the array's words.
  std::vector<Word> words;
  // Ends with `&`: it runs on while the next commands do, and after the line has ended.
  bool background = false;
  // Such a command inside a compound command, whose body may start it many times or not at all.
  bool in_compound = false;
  // A loop's header after && or ||, or inside another compound command: the loop may never run. loop_end is the
  // index of the first node after its body (0 while the loop is not closed).
  bool may_be_skipped = false;
  // The redirections after a while or until loop's done, its own input: 1 + the index of the loop's first node.
  std::uint32_t input_of_loop = 0;
  std::size_t loop_end = 0;
};

Outcome<std::vector<ShellNode>> parse(const std::vector<Token>& tokens);

}  // namespace vantro::policy_core
