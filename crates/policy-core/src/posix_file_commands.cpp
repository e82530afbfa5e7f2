// The file commands of a POSIX line: dd, sed and the table-driven path commands.
#include <sys/stat.h>

#include <array>

#include "vantro/common/word_table.hpp"
#include "vantro/policy_core/command_spec.hpp"
#include "awk_program.hpp"
#include "sed_script.hpp"
#include "vantro/policy_core/program_effects.hpp"
#include "vantro/policy_core/posix_analyzer.hpp"
#include "vantro/policy_core/text.hpp"

namespace vantro::policy_core {

// What the words of a table-driven command name: its operands, a target folder flag, a pattern flag.
struct PosixAnalyzer::SpecOperands {
  std::vector<const Word*> operands;
  std::optional<ResolvedPath> target_dir;
  bool pattern_given = false;  // the pattern or mode came from a flag, so every operand is a path
};

bool PosixAnalyzer::analyze_path_command(std::string_view name, std::span<const Word> args,
                                         const std::optional<std::string>& cwd) {
  if (name == "dd") {
    analyze_dd(args, cwd);
    return true;
  }
  if (name == "sed") {
    analyze_sed(args, cwd);
    return true;
  }
  if (name == "sort") note_sort_output(args, cwd);
  if (name == "gzip" || name == "gunzip") {
    analyze_gzip(name == "gunzip", args, cwd);
    return true;
  }
  const CommandSpec* spec = spec_for(name);
  if (!spec) return false;
  const SpecOperands found = read_spec_words(*spec, args, cwd);
  if (is_awk(name)) {
    check_awk(args, found.pattern_given || found.operands.empty() ? nullptr : found.operands[0]);
  }
  record_spec_operands(*spec, found, args, cwd);
  return true;
}

// A copy, move or link into a folder that stands already replaces what is there under the sources' names:
// a file of that name, or whatever a folder of that name holds ("{}" below it). rsync's "src/" merges the
// folder's contents into the destination itself.
void PosixAnalyzer::note_replaced_in_folder(const ResolvedPath& folder, std::span<const Word* const> sources,
                                            bool merges_contents) {
  struct stat st;
  if (!folder.resolved || ::stat(folder.resolved->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  for (const Word* w : sources) {
    auto lit = w->literal_text();
    if (!lit) continue;
    std::string_view name = *lit;
    // "src/." names the folder's contents, which land in the destination itself.
    if ((merges_contents && name.ends_with("/")) || name == "." || name.ends_with("/.")) {
      out_.emplace_back(PathAccess{resolve_value(*folder.resolved + "/{}", std::nullopt), Access::write});
      continue;
    }
    while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
    name = name.substr(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1);
    if (name.empty() || name == "." || name == "..") continue;
    const std::string there = *folder.resolved + "/" + std::string(name);
    if (::lstat(there.c_str(), &st) != 0) continue;
    out_.emplace_back(
        PathAccess{resolve_value(S_ISDIR(st.st_mode) ? there + "/{}" : there, std::nullopt), Access::write});
  }
}

// gzip replaces each file it is given by its compressed copy beside it (gunzip and -d the other way), unless
// it only writes to its output, lists or tests; -r does so for every file below a folder.
void PosixAnalyzer::analyze_gzip(bool decompress, std::span<const Word> args, const std::optional<std::string>& cwd) {
  bool in_place = true, recursive = false, after_dashdash = false;
  std::vector<const Word*> files;
  for (const auto& w : args) {
    const std::string t = w.literal_text().value_or("");
    if (after_dashdash || t.size() < 2 || t[0] != '-') {
      files.push_back(&w);
    } else if (t == "--") {
      after_dashdash = true;
    } else if (t.starts_with("--")) {
      in_place &= t != "--stdout" && t != "--to-stdout" && t != "--list" && t != "--test";
      decompress |= t == "--decompress" || t == "--uncompress";
      recursive |= t == "--recursive";
    } else {
      in_place &= t.find_first_of("clt") == std::string::npos;
      decompress |= t.find('d') != std::string::npos;
      recursive |= t.find('r') != std::string::npos;
    }
  }
  for (const Word* w : files) {
    ResolvedPath file = resolve_word_path(*w, cwd);
    out_.emplace_back(PathAccess{file, Access::read});
    if (!in_place || !file.resolved) continue;
    struct stat st;
    if (recursive && ::stat(file.resolved->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      out_.emplace_back(PathAccess{resolve_value(*file.resolved + "/{}", std::nullopt), Access::delete_});
      continue;
    }
    std::string other = *file.resolved;
    if (!decompress) other += ".gz";
    else if (other.ends_with(".gz")) other.resize(other.size() - 3);
    else if (other.ends_with(".tgz")) other.replace(other.size() - 4, 4, ".tar");
    out_.emplace_back(PathAccess{file, Access::delete_});
    out_.emplace_back(PathAccess{resolve_value(other, std::nullopt), Access::write});
  }
}

// sort -o writes its output to a file (it may be one of the inputs, read first).
void PosixAnalyzer::note_sort_output(std::span<const Word> args, const std::optional<std::string>& cwd) {
  for (std::size_t k = 0; k < args.size(); ++k) {
    auto lit = args[k].literal_text();
    if (!lit || *lit == "--") return;
    const std::string& t = *lit;
    const Word* next = k + 1 < args.size() ? &args[k + 1] : nullptr;
    if (long_option_names(t, "--output") || t == "--output" || t.starts_with("--output=")) {
      if (t.find('=') != std::string::npos)
        out_.emplace_back(PathAccess{resolve_value(t.substr(t.find('=') + 1), cwd), Access::write});
      else if (next) out_.emplace_back(PathAccess{resolve_word_path(*next, cwd), Access::write});
      continue;
    }
    if (t.size() < 2 || t[0] != '-' || t[1] == '-') continue;
    // In a cluster the letters that take a value end it; -o takes the rest or the next word.
    for (std::size_t c = 1; c < t.size(); ++c) {
      if (std::string_view("ktST").find(t[c]) != std::string_view::npos) break;
      if (t[c] != 'o') continue;
      if (c + 1 < t.size()) out_.emplace_back(PathAccess{resolve_value(t.substr(c + 1), cwd), Access::write});
      else if (next) out_.emplace_back(PathAccess{resolve_word_path(*next, cwd), Access::write});
      break;
    }
  }
}

void PosixAnalyzer::analyze_dd(std::span<const Word> args, const std::optional<std::string>& cwd) {
  for (const auto& a : args) {
    auto lit = a.literal_text();
    std::string text = lit ? *lit : a.render();
    if (text.size() <= 2) continue;
    bool input = text.starts_with("if=");
    if (!input && !text.starts_with("of=")) continue;
    std::string rest = text.substr(3);
    ResolvedPath p =
        lit ? classify_posix_path(roots_, rest, cwd, a.has_pattern) : classify_unresolved_posix_path(rest, rest);
    out_.emplace_back(PathAccess{std::move(p), input ? Access::read : Access::write});
  }
}

// Flags are matched against the table (their path values are read); everything else is an operand.
PosixAnalyzer::SpecOperands PosixAnalyzer::read_spec_words(const CommandSpec& spec, std::span<const Word> args,
                                                           const std::optional<std::string>& cwd) {
  SpecOperands found;
  bool after_dashdash = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    auto lit = args[k].literal_text();
    if (after_dashdash || !lit) {
      found.operands.push_back(&args[k]);
      continue;
    }
    const std::string& t = *lit;
    if (t == "--") {
      after_dashdash = true;
      continue;
    }
    if (t.size() < 2 || t[0] != '-') {
      found.operands.push_back(&args[k]);
      continue;
    }
    // rsync's remote shell is looked for in "-e" words of its own: its clusters keep asking.
    auto r = match_flag(t, spec.flags, !spec.remote_operands);
    if (!r) {
      if (spec.strict) opaque("unknown option " + t + " to path command — continuing conservatively", join_words(args));
      // A value written into an unknown option ("sort -o../x") is judged as the next word would be.
      if (auto value = attached_path_value(t)) out_.emplace_back(PathAccess{resolve_value(*value, cwd), Access::read});
      // wc, du and sort read the names to take from --files0-from=F (or any abbreviation of it) and show
      // F's lines in their complaints about names that are no files.
      const auto eq = t.find('=');
      if (eq != std::string::npos && eq >= 3 && std::string_view("--files0-from").starts_with(t.substr(0, eq)) &&
          t.substr(eq + 1) != "-")
        out_.emplace_back(PathAccess{resolve_value(t.substr(eq + 1), cwd), Access::read});
      continue;
    }
    if (r->kind == FlagKind::switch_) continue;
    std::optional<ResolvedPath> value;
    if (r->value) value = classify_posix_path(roots_, *r->value, cwd, false);
    else if (k + 1 < args.size()) value = resolve_word_path(args[++k], cwd);
    if (contains_name(spec.target_flags, r->name) && value) found.target_dir = value;
    if ((spec.layout == OperandLayout::pattern_first || spec.layout == OperandLayout::mode_first) &&
        contains_name(spec.operand_flags, r->name))
      found.pattern_given = true;
    if (r->kind == FlagKind::path && value) out_.emplace_back(PathAccess{*value, Access::read});
  }
  return found;
}

void PosixAnalyzer::record_spec_operands(const CommandSpec& spec, const SpecOperands& found, std::span<const Word> args,
                                         const std::optional<std::string>& cwd) {
  bool delete_requested = false;
  if (spec.delete_flags_check)
    for (const auto& a : args) {
      auto lit = a.literal_text();
      if (lit && (*lit == "--del" || lit->starts_with("--delete"))) delete_requested = true;
    }
  const auto a = static_cast<std::uint8_t>(spec.operand_access);
  const auto d = static_cast<std::uint8_t>(spec.destination_access);
  const auto& operands = found.operands;
  // rsync's remote operands are reached over the network: a copy there is an upload (the program-effect
  // table records it), a copy from there reads nothing here.
  auto resolve_word_path = [&](const Word& w, const std::optional<std::string>& dir) {
    auto lit = w.literal_text();
    if (spec.remote_operands && lit && names_remote(*lit, true)) return ResolvedPath{*lit, std::nullopt, Zone::network};
    return this->resolve_word_path(w, dir);
  };
  switch (spec.layout) {
    case OperandLayout::sources_then_destination:
      if (found.target_dir) {
        for (const Word* w : operands) push_path_operations(a, resolve_word_path(*w, cwd));
        if (delete_requested) out_.emplace_back(PathAccess{*found.target_dir, Access::delete_});
        push_path_operations(d, *found.target_dir);
        note_replaced_in_folder(*found.target_dir, operands, spec.remote_operands);
      } else if (operands.size() >= 2) {
        for (std::size_t k = 0; k + 1 < operands.size(); ++k)
          push_path_operations(a, resolve_word_path(*operands[k], cwd));
        auto dest = resolve_word_path(*operands.back(), cwd);
        if (delete_requested) out_.emplace_back(PathAccess{dest, Access::delete_});
        push_path_operations(d, dest);
        note_replaced_in_folder(dest, std::span(operands).first(operands.size() - 1), spec.remote_operands);
      }
      break;
    case OperandLayout::pattern_first:
    case OperandLayout::mode_first: {
      std::size_t first = 0;
      if (!found.pattern_given) {
        if (operands.size() < 2) break;
        first = 1;
      }
      const std::uint8_t access = spec.layout == OperandLayout::pattern_first ? 0 : a;
      for (std::size_t k = first; k < operands.size(); ++k)
        push_path_operations(access, resolve_word_path(*operands[k], cwd));
      break;
    }
    case OperandLayout::paths:
      for (const Word* w : operands) push_path_operations(a, resolve_word_path(*w, cwd));
      break;
    case OperandLayout::input_then_output:
      for (std::size_t k = 0; k < operands.size(); ++k)
        push_path_operations(k == 0 ? a : d, resolve_word_path(*operands[k], cwd));
      break;
  }
}

namespace {

constexpr std::array<std::string_view, 15> kSedPlainLongs{
    "--quiet",   "--silent",          "--regexp-extended", "--separate", "--null-data", "--zero-terminated",
    "--posix",   "--debug",           "--unbuffered",      "--binary",   "--help",      "--version",
    "--sandbox", "--follow-symlinks", "--line-length"};

// sed takes a unique beginning of a long option: the option it stands for, with any value kept.
std::string sed_long_name(const std::string& written) {
  if (!written.starts_with("--") || written == "--") return written;
  const std::size_t eq = written.find('=');
  const std::string_view name = std::string_view(written).substr(0, eq);
  std::string_view found;
  int count = 0;
  for (std::string_view full : kSedPlainLongs)
    if (full == name || long_option_names(name, full)) found = full, ++count;
  for (std::string_view full : {"--expression", "--file", "--in-place"})
    if (full == name || long_option_names(name, full)) found = full, ++count;
  if (count != 1) return written;
  return std::string(found) + (eq == std::string::npos ? "" : written.substr(eq));
}

}  // namespace

void PosixAnalyzer::analyze_sed(std::span<const Word> args, const std::optional<std::string>& cwd) {
  bool in_place = false, after_dashdash = false, script_given = false, sandbox = false, not_understood = false;
  bool from_file = false;
  std::vector<const Word*> operands, scripts;
  std::vector<std::string> inline_scripts;
  for (std::size_t k = 0; k < args.size(); ++k) {
    auto lit = args[k].literal_text();
    if (after_dashdash || !lit) {
      operands.push_back(&args[k]);
      continue;
    }
    const std::string t = sed_long_name(*lit);
    const Word* value = k + 1 < args.size() ? &args[k + 1] : nullptr;
    if (t == "--") {
      after_dashdash = true;
    } else if (t.starts_with("--") && !t.starts_with("--in-place") && !t.starts_with("--expression") &&
               !t.starts_with("--file") && !common::in_table(kSedPlainLongs, t.substr(0, t.find('=')))) {
      not_understood = true;
    } else if (t == "--in-place" || t.starts_with("--in-place=")) {
      in_place = true;
    } else if (t == "--sandbox") {
      sandbox = true;
    } else if (t == "--expression" || t == "--file") {
      script_given = true;
      if (value && t == "--expression") scripts.push_back(value);
      else if (value) out_.emplace_back(PathAccess{resolve_word_path(*value, cwd), Access::read});
      from_file |= t == "--file";
      ++k;
    } else if (t.starts_with("--expression=") || t.starts_with("--file=")) {
      script_given = true;
      const auto eq = t.find('=');
      from_file |= t.starts_with("--file=");
      if (t.starts_with("--file="))
        out_.emplace_back(PathAccess{classify_posix_path(roots_, t.substr(eq + 1), cwd, false), Access::read});
      else inline_scripts.push_back(t.substr(eq + 1));
    } else if (t.size() >= 2 && t[0] == '-' && t[1] != '-') {
      // A cluster such as -ni or -ne: -i takes the rest as a suffix, -e, -f and -l a value.
      for (std::size_t c = 1; c < t.size(); ++c) {
        if (t[c] == 'i') {
          in_place = true;
          break;
        }
        if (t[c] == 'l') break;
        if (t[c] == 'e' || t[c] == 'f') {
          script_given = true;
          from_file |= t[c] == 'f';
          const std::string rest = t.substr(c + 1);
          if (rest.empty() && value) {
            if (t[c] == 'e') scripts.push_back(value);
            else out_.emplace_back(PathAccess{resolve_word_path(*value, cwd), Access::read});
            ++k;
          } else if (t[c] == 'e') {
            inline_scripts.push_back(rest);
          } else {
            out_.emplace_back(PathAccess{classify_posix_path(roots_, rest, cwd, false), Access::read});
          }
          break;
        }
      }
    } else if (t.size() < 2 || t[0] != '-') {
      operands.push_back(&args[k]);
    }
  }
  std::size_t first = 0;
  if (!script_given) {
    if (operands.empty()) return;
    scripts.push_back(operands[0]);
    first = 1;
  }
  SedEffects effects;
  effects.not_understood = not_understood;
  // A script read from a file is text this analysis does not see: it may run commands or write files.
  effects.runs_commands = from_file;
  for (const Word* w : scripts)
    if (auto text = w->literal_text()) scan_sed_script(*text, effects);
  for (const auto& text : inline_scripts) scan_sed_script(text, effects);
  if (!sandbox) {
    std::string shown;
    for (const Word* w : scripts) shown.append(shown.empty() ? "" : " ").append(w->render());
    if (effects.runs_commands) opaque("sed script runs commands (not analyzed)", first_chars(shown, kMaxSnippetChars));
    else if (effects.not_understood)
      opaque("sed script not understood (not analyzed)", first_chars(shown, kMaxSnippetChars));
    for (const auto& f : effects.reads)
      out_.emplace_back(PathAccess{classify_posix_path(roots_, f, cwd, false), Access::read});
    for (const auto& f : effects.writes)
      out_.emplace_back(PathAccess{classify_posix_path(roots_, f, cwd, false), Access::write});
  }
  if (operands.size() <= first) return;
  for (std::size_t k = first; k < operands.size(); ++k)
    out_.emplace_back(PathAccess{resolve_word_path(*operands[k], cwd), in_place ? Access::write : Access::read});
}

bool PosixAnalyzer::is_awk(std::string_view name) {
  return name == "awk" || name == "gawk" || name == "mawk" || name == "nawk";
}

// A program that can run commands, load code, read the environment or redirect input or output asks.
void PosixAnalyzer::check_awk(std::span<const Word> args, const Word* program) {
  std::vector<std::string> texts;
  if (program) {
    if (auto lit = program->literal_text()) texts.push_back(*lit);
  }
  for (std::size_t k = 0; k < args.size(); ++k) {
    auto lit = args[k].literal_text();
    if (!lit) continue;
    if ((*lit == "-e" || *lit == "--source") && k + 1 < args.size()) {
      if (auto v = args[k + 1].literal_text()) texts.push_back(*v);
    } else if (lit->starts_with("--source=")) {
      texts.push_back(lit->substr(9));
    } else if (*lit == "-l" || *lit == "--load" || long_option_names(*lit, "--load") || *lit == "-i" ||
               long_option_names(*lit, "--include")) {
      opaque("awk extension loading (not analyzed)", join_words(args));
      return;
    } else if (*lit == "-f" || *lit == "-E" || long_option_names(*lit, "--file") || long_option_names(*lit, "--exec") ||
               (lit->size() > 2 && (lit->starts_with("-f") || lit->starts_with("-E")) && (*lit)[1] != '-')) {
      // A program read from a file is text this analysis does not see.
      opaque("awk program read from a file (not analyzed)", join_words(args));
      return;
    } else if (long_option_names(*lit, "--source") && k + 1 < args.size() && lit->find('=') == std::string::npos) {
      if (auto v = args[k + 1].literal_text()) texts.push_back(*v);
    } else if (long_option_names(*lit, "--source")) {
      texts.push_back(lit->substr(lit->find('=') + 1));
    }
  }
  for (const auto& t : texts) {
    if (!awk_program_only_prints(t)) {
      opaque("awk program runs commands or opens files (not analyzed)", first_chars(t, kMaxSnippetChars));
      return;
    }
  }
}

}  // namespace vantro::policy_core
