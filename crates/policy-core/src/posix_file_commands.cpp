// The file commands of a POSIX line: dd, sed and the table-driven path commands.
#include "vantro/policy_core/command_spec.hpp"
#include "vantro/policy_core/posix_analyzer.hpp"

namespace vantro::policy_core {

bool PosixAnalyzer::analyze_path_command(std::string_view name, std::span<const Word> args,
                                         const std::optional<std::string>& cwd) {
  if (name == "dd") {
    for (const auto& a : args) {
      auto lit = a.literal_text();
      std::string text = lit ? *lit : a.render();
      if (text.size() <= 2) continue;
      bool input = text.starts_with("if=");
      if (!input && !text.starts_with("of=")) continue;
      std::string rest = text.substr(3);
      ResolvedPath p = lit ? classify_posix_path(roots_, rest, cwd, a.has_pattern)
                           : classify_unresolved_posix_path(rest, rest);
      out_.emplace_back(PathAccess{std::move(p), input ? Access::read : Access::write});
    }
    return true;
  }
  if (name == "sed") {
    bool in_place = false;
    for (const auto& a : args) {
      auto lit = a.literal_text();
      if (lit && (*lit == "--in-place" || lit->starts_with("-i"))) in_place = true;
    }
    bool after_dashdash = false, script_given = false;
    std::vector<const Word*> operands;
    for (std::size_t k = 0; k < args.size(); ++k) {
      auto lit = args[k].literal_text();
      if (after_dashdash || !lit) {
        operands.push_back(&args[k]);
        continue;
      }
      const std::string& t = *lit;
      if (t == "--") after_dashdash = true;
      else if (t == "-e" || t == "-f" || t == "--expression" || t == "--file") {
        script_given = true;
        ++k;
      } else if ((t.size() > 2 && (t.starts_with("-e") || t.starts_with("-f"))) ||
                 t.starts_with("--expression=") || t.starts_with("--file=")) {
        script_given = true;
      } else if (t.size() >= 2 && t[0] == '-') {
        continue;
      } else {
        operands.push_back(&args[k]);
      }
    }
    std::size_t first = 0;
    if (!script_given) {
      if (operands.size() < 2) return true;
      first = 1;
    }
    for (std::size_t k = first; k < operands.size(); ++k)
      out_.emplace_back(PathAccess{resolve_word_path(*operands[k], cwd), in_place ? Access::write : Access::read});
    return true;
  }
  const CommandSpec* spec = spec_for(name);
  if (!spec) return false;
  bool after_dashdash = false, pattern_given = false, target_set = false;
  std::optional<ResolvedPath> target_dir;
  std::vector<const Word*> operands;
  for (std::size_t k = 0; k < args.size(); ++k) {
    auto lit = args[k].literal_text();
    if (after_dashdash || !lit) {
      operands.push_back(&args[k]);
      continue;
    }
    const std::string& t = *lit;
    if (t == "--") {
      after_dashdash = true;
      continue;
    }
    if (t.size() >= 2 && t[0] == '-') {
      auto r = match_flag(t, spec->flags);
      if (!r) {
        if (spec->strict)
          opaque("unknown option " + t + " to path command — continuing conservatively", join_words(args));
        continue;
      }
      if (r->kind == FlagKind::switch_) continue;
      std::optional<ResolvedPath> value;
      if (r->value) value = classify_posix_path(roots_, *r->value, cwd, false);
      else if (k + 1 < args.size()) value = resolve_word_path(args[++k], cwd);
      if (contains_name(spec->target_flags, r->name) && value) {
        target_set = true;
        target_dir = value;
      }
      if ((spec->layout == OperandLayout::pattern_first || spec->layout == OperandLayout::mode_first) &&
          contains_name(spec->operand_flags, r->name))
        pattern_given = true;
      if (r->kind == FlagKind::path && value) out_.emplace_back(PathAccess{*value, Access::read});
      continue;
    }
    operands.push_back(&args[k]);
  }
  bool delete_requested = false;
  if (spec->delete_flags_check)
    for (const auto& a : args) {
      auto lit = a.literal_text();
      if (lit && (*lit == "--del" || lit->starts_with("--delete"))) delete_requested = true;
    }
  const auto a = static_cast<std::uint8_t>(spec->operand_access);
  const auto d = static_cast<std::uint8_t>(spec->destination_access);
  switch (spec->layout) {
    case OperandLayout::sources_then_destination:
      if (target_set) {
        for (const Word* w : operands) push_path_operations(a, resolve_word_path(*w, cwd));
        if (delete_requested) out_.emplace_back(PathAccess{*target_dir, Access::delete_});
        push_path_operations(d, *target_dir);
      } else if (operands.size() >= 2) {
        for (std::size_t k = 0; k + 1 < operands.size(); ++k)
          push_path_operations(a, resolve_word_path(*operands[k], cwd));
        auto dest = resolve_word_path(*operands.back(), cwd);
        if (delete_requested) out_.emplace_back(PathAccess{dest, Access::delete_});
        push_path_operations(d, dest);
      }
      break;
    case OperandLayout::pattern_first:
    case OperandLayout::mode_first: {
      std::size_t first = 0;
      if (!pattern_given) {
        if (operands.size() < 2) break;
        first = 1;
      }
      const std::uint8_t access = spec->layout == OperandLayout::pattern_first ? 0 : a;
      for (std::size_t k = first; k < operands.size(); ++k)
        push_path_operations(access, resolve_word_path(*operands[k], cwd));
      break;
    }
    case OperandLayout::paths:
      for (const Word* w : operands) push_path_operations(a, resolve_word_path(*w, cwd));
      break;
  }
  return true;
}

}  // namespace vantro::policy_core
