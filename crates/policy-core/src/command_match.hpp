#pragma once
// Command-rule matching over prepared forms: a pattern's words sorted into kinds once, a candidate's
// words rendered once, so that judging one command against many rules costs one pass per rule.
#include <cstdint>
#include <string>
#include <vector>

#include "vantro/policy_core/rules.hpp"

namespace vantro::policy_core::detail {

struct PatternWord {
  enum class Kind : std::uint8_t { one, any, exact };
  Kind kind = Kind::exact;
  std::string text;  // exact words: the rendered text to compare
};

struct CompiledCommandPattern {
  SimpleCommand command;
  std::vector<PatternWord> words;
};

CompiledCommandPattern prepare_pattern(SimpleCommand pattern);

struct CandidateCommand {
  const SimpleCommand* command = nullptr;
  std::vector<std::string> words;   // rendered
  std::vector<std::uint8_t> kinds;  // per word: what an allow rule's wildcard must accept
};

CandidateCommand prepare_candidate(const SimpleCommand& command);

// At most (pattern words + 1) × (command words + 1) steps, however many `**` words the pattern has.
bool command_matches(const CompiledCommandPattern& pattern, const CommandRule& rule, const CandidateCommand& candidate);

}  // namespace vantro::policy_core::detail
