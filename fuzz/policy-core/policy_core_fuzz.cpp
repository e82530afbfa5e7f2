// Drives the POSIX lexer and parser, the command-rule compiler and the three analysers with
// arbitrary text: none may crash, hang or trip a sanitizer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vantro/policy_core/analysis.hpp"
#include "vantro/policy_core/parser.hpp"
#include "vantro/policy_core/rules.hpp"

using namespace vantro::policy_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto selector = data[0];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (auto tokens = tokenize(text)) (void)parse(*tokens);
  if (auto pattern = compile_pattern(text)) {
    CommandRule rule{"r", std::string(text), static_cast<Effect>(selector % 3), (selector & 4) != 0,
                     (selector & 8) != 0};
    if (auto commands = parse_simple_commands(text))
      for (const auto& c : *commands) (void)pattern_matches(*pattern, rule, c);
  }
  const ShellDialect dialect = static_cast<ShellDialect>(selector % 3);
  const bool windows = dialect != ShellDialect::posix;
  auto ops = analyze_command(dialect, text, windows ? "C:\\ws" : "/nonexistent-ws",
                             windows ? "C:\\ws" : "/nonexistent-ws", windows ? "C:\\Users\\me" : "/nonexistent-home");
  for (const auto& op : ops) (void)Analysis::explain(op);
  return 0;
}
