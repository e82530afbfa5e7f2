// Archivers besides tar and unzip: cpio, pax, 7-Zip, rar, ar and jar. Extracting writes the folder it
// unpacks into, or the whole tree for the forms that keep absolute names (cpio's default, pax); creating
// writes the archive and reads the files. Forms that take file names from their input ask.
#include "vantro/policy_core/posix_analyzer.hpp"

namespace vantro::policy_core {
namespace {

// The operands of an archiver: words that are not options.
std::vector<const Word*> archive_operands(std::span<const Word> args) {
  std::vector<const Word*> out;
  for (const auto& w : args) {
    auto lit = w.literal_text();
    if (!lit || lit->size() < 2 || (*lit)[0] != '-') out.push_back(&w);
  }
  return out;
}

// The letters of the option words ("-idv" gives "idv"), long options left out.
std::string short_letters(std::span<const Word> args) {
  std::string out;
  for (const auto& w : args)
    if (auto lit = w.literal_text(); lit && lit->size() >= 2 && (*lit)[0] == '-' && (*lit)[1] != '-')
      out += lit->substr(1);
  return out;
}

bool has_word(std::span<const Word> args, std::string_view prefix) {
  for (const auto& w : args)
    if (w.literal_text().value_or("").starts_with(prefix)) return true;
  return false;
}

}  // namespace

bool PosixAnalyzer::analyze_archiver(std::string_view name, std::span<const Word> args,
                                     const std::optional<std::string>& cwd) {
  if (name == "bsdtar") {
    analyze_tar(args, cwd);
    return true;
  }
  if (name == "cpio") {
    analyze_cpio(args, cwd);
    return true;
  }
  if (name == "pax") {
    analyze_pax(args, cwd);
    return true;
  }
  const bool seven = name == "7z" || name == "7za" || name == "7zr" || name == "7zz";
  const bool rar = name == "rar" || name == "unrar";
  if (!seven && !rar && name != "ar" && name != "jar") return false;
  auto operands = archive_operands(args);
  // 7-Zip and rar name their command first; ar and jar spell it as letters, with or without a dash.
  std::string command;
  const auto first = args.empty() ? std::optional<std::string>() : args[0].literal_text();
  if (!seven && !rar && first && first->starts_with("-")) {
    command = first->substr(1);
  } else if (!operands.empty()) {
    command = operands[0]->literal_text().value_or("");
    operands.erase(operands.begin());
  }
  const std::optional<ResolvedPath> archive =
      operands.empty() ? std::nullopt : std::optional(resolve_word_path(*operands[0], cwd));
  // @file names a list of the names to work on, read from that file: a line with no name is shown in a warning.
  // The include and exclude switches take lists too (7-Zip's -i@, -xr@, -ai@; rar's -n@, -x@).
  bool listed = false;
  for (const auto& w : args) {
    const auto text = w.literal_text();
    if (!(seven || rar) || !text || text->size() < 2) continue;
    std::size_t at = text->starts_with('@') && !operands.empty() && &w != operands.front() ? 0 : std::string::npos;
    if (text->starts_with('-') && std::string_view("ixna").find((*text)[1]) != std::string_view::npos)
      at = text->find('@');
    // 7-Zip's -i!NAME (-ir!, -ir-!…) takes NAME in as an operand would be.
    if (seven && text->starts_with("-i") && text->find('!') != std::string::npos && at == std::string::npos &&
        text->find('!') + 1 < text->size())
      out_.emplace_back(PathAccess{resolve_value(text->substr(text->find('!') + 1), cwd), Access::read});
    if (at == std::string::npos || at + 1 >= text->size()) continue;
    out_.emplace_back(PathAccess{resolve_value(text->substr(at + 1), cwd), Access::read});
    listed = true;
  }
  const bool extracts = seven || rar ? (command == "x" || command == "e") : command.find('x') != std::string::npos;
  if (extracts) {
    if (archive) out_.emplace_back(PathAccess{*archive, Access::read});
    ResolvedPath folder = cwd ? resolve_value(*cwd, cwd) : classify_unresolved_posix_path(".", ".");
    for (const auto& w : args)
      if (auto lit = w.literal_text(); seven && lit && lit->starts_with("-o") && lit->size() > 2)
        folder = resolve_value(lit->substr(2), cwd);
    if (rar && operands.size() > 1 && operands.back()->literal_text().value_or("").ends_with('/'))
      folder = resolve_word_path(*operands.back(), cwd);
    if (seven && has_word(args, "-spf")) folder = resolve_value("/", cwd);  // absolute names kept
    out_.emplace_back(PathAccess{folder, Access::write});
    note_extraction(folder, archive);
    return true;
  }
  const bool creates = command.find_first_of(seven || rar ? "aud" : "rqdmcu") != std::string::npos;
  if (creates && listed) {
    opaque(std::string(name) + " archives the files a list file names (not analyzed)", join_words(args));
    return true;
  }
  if (archive) out_.emplace_back(PathAccess{*archive, creates ? Access::write : Access::read});
  // 7-Zip's -sdel and rar's -df delete what they packed.
  const bool deletes = (seven && has_word(args, "-sdel")) || (rar && has_word(args, "-df"));
  for (std::size_t k = 1; creates && k < operands.size(); ++k) {
    out_.emplace_back(PathAccess{resolve_word_path(*operands[k], cwd), Access::read});
    if (deletes) out_.emplace_back(PathAccess{resolve_word_path(*operands[k], cwd), Access::delete_});
  }
  return true;
}

// cpio -i extracts from its input, keeping absolute names unless told not to; -o and -p read the files
// their input names, which this analysis cannot see.
void PosixAnalyzer::analyze_cpio(std::span<const Word> args, const std::optional<std::string>& cwd) {
  const std::string letters = short_letters(args);
  const bool extract = letters.find('i') != std::string::npos || has_word(args, "--extract");
  const bool list = letters.find('t') != std::string::npos || has_word(args, "--list");
  if (!extract) {
    opaque("cpio reads the files its input names (not analyzed)", join_words(args));
    return;
  }
  std::optional<ResolvedPath> archive, folder;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string t = args[k].literal_text().value_or("");
    const Word* next = k + 1 < args.size() ? &args[k + 1] : nullptr;
    if ((t == "-F" || t == "-I" || t == "--file") && next) archive = resolve_word_path(args[++k], cwd);
    else if (t.starts_with("--file=")) archive = resolve_value(t.substr(7), cwd);
    else if ((t == "-D" || t == "--directory") && next) folder = resolve_word_path(args[++k], cwd);
    else if (t.starts_with("--directory=")) folder = resolve_value(t.substr(12), cwd);
    else if (t == "-E" && next) out_.emplace_back(PathAccess{resolve_word_path(args[++k], cwd), Access::read});
  }
  if (archive) out_.emplace_back(PathAccess{*archive, Access::read});
  if (list) return;
  if (!folder) folder = cwd ? resolve_value(*cwd, cwd) : classify_unresolved_posix_path(".", ".");
  if (!has_word(args, "--no-absolute-filenames")) folder = resolve_value("/", cwd);
  out_.emplace_back(PathAccess{*folder, Access::write});
  note_extraction(*folder, archive);
}

// pax -r extracts (names as the archive holds them, absolute ones included), -w archives the files named,
// -rw copies them into the last operand.
void PosixAnalyzer::analyze_pax(std::span<const Word> args, const std::optional<std::string>& cwd) {
  const std::string letters = short_letters(args);
  const bool reads = letters.find('r') != std::string::npos, writes = letters.find('w') != std::string::npos;
  std::optional<ResolvedPath> archive;
  std::vector<const Word*> files;
  for (std::size_t k = 0; k < args.size(); ++k) {
    auto lit = args[k].literal_text();
    if (!lit || lit->size() < 2 || (*lit)[0] != '-') {
      files.push_back(&args[k]);
      continue;
    }
    // The value letters take the next word (f: the archive).
    const char value =
        lit->find_first_of("fsxobp", 1) != std::string::npos ? (*lit)[lit->find_first_of("fsxobp", 1)] : 0;
    if (value && k + 1 < args.size()) {
      if (value == 'f') archive = resolve_word_path(args[k + 1], cwd);
      ++k;
    }
  }
  if (archive) out_.emplace_back(PathAccess{*archive, writes && !reads ? Access::write : Access::read});
  if (reads && !writes) {
    const ResolvedPath root = resolve_value("/", cwd);
    out_.emplace_back(PathAccess{root, Access::write});
    note_extraction(root, archive);
    return;
  }
  if (files.empty() || (reads && files.size() < 2)) {
    if (writes) opaque("pax reads the files its input names (not analyzed)", join_words(args));
    return;
  }
  for (std::size_t k = 0; k + (reads ? 1 : 0) < files.size(); ++k)
    out_.emplace_back(PathAccess{resolve_word_path(*files[k], cwd), Access::read});
  if (reads) out_.emplace_back(PathAccess{resolve_word_path(*files.back(), cwd), Access::write});
}

// GNU tar's and cpio's archive names of the form host:path (a colon before any slash) are files on another
// host, reached through rsh or ssh, unless --force-local says otherwise.
bool names_remote_archive(std::string_view name, std::span<const Word> args) {
  const bool tar = name == "tar" || name == "gtar";
  if (!tar && name != "cpio") return false;
  const std::string_view letters = tar ? "f" : "FOI";
  auto remote = [](std::string_view v) {
    const auto colon = v.find(':');
    return colon != std::string_view::npos && colon > 0 && v.substr(0, colon).find('/') == std::string_view::npos;
  };
  std::vector<std::string> words;
  for (const auto& w : args) {
    words.push_back(w.literal_text().value_or(""));
    if (words.back() == "--force-local") return false;
  }
  for (std::size_t k = 0; k < words.size(); ++k) {
    const std::string& w = words[k];
    if (w.starts_with("--file=") && remote(w.substr(7))) return true;
    const bool cluster = w.size() > 1 && w[0] == '-' && w[1] != '-';
    const bool old_style = tar && k == 0 && !w.starts_with("-");
    if (cluster || old_style) {
      const std::size_t at = w.find_first_of(letters, cluster ? 1 : 0);
      if (at == std::string::npos) continue;
      if (at + 1 < w.size() && cluster) {
        if (remote(std::string_view(w).substr(at + 1))) return true;
      } else if (k + 1 < words.size() && remote(words[k + 1])) {
        return true;
      }
    } else if (w == "--file" && k + 1 < words.size() && remote(words[k + 1])) {
      return true;
    }
  }
  return false;
}

}  // namespace vantro::policy_core
