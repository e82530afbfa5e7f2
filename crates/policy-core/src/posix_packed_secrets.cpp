// An archive made of a folder holds every file below it under the archive's own name: a secret's file packed
// there (.env, a key, terraform's state) is read back from the archive by any reader, listed or unpacked. The
// folders an archiver packs are looked at on disk for such names.
#include <filesystem>
#include <system_error>

#include "vantro/policy_core/posix_analyzer.hpp"
#include "vantro/policy_core/posix_paths.hpp"

namespace vantro::policy_core {
namespace {

namespace fs = std::filesystem;

// Entries looked at below one packed folder; past them the folder may hold anything.
constexpr std::size_t kMaxPackedEntries = 20000;

// zip always writes; 7-Zip and rar add with a or u, jar with c or u in its first word. tar packs what its own
// reading of -C and the operands says (record_tar).
bool packs_files(std::string_view name, std::span<const Word> args) {
  if (name != "zip" && name != "jar" && name != "rar" && !name.starts_with("7z")) return false;
  if (name == "zip") return true;
  if (name == "7z" || name == "7za" || name == "7zr" || name == "7zz" || name == "rar") {
    for (const auto& w : args)
      if (const auto t = w.literal_text(); t && !t->starts_with('-')) return *t == "a" || *t == "u";
    return false;
  }
  if (name != "jar" || args.empty()) return false;
  const auto first = args[0].literal_text();
  if (!first) return false;
  const bool cluster = first->size() >= 2 && (*first)[0] == '-' && (*first)[1] != '-';
  return (cluster && first->find_first_of("cu", 1) != std::string::npos) || first->find_first_of("cu") == 0;
}

}  // namespace

void PosixAnalyzer::note_packed_secrets(std::string_view name, std::span<const Word> args,
                                        const std::optional<std::string>& cwd) {
  if (!packs_files(name, args)) return;
  const bool jar = name == "jar";
  for (std::size_t k = 0; k < args.size(); ++k) {
    const auto lit = args[k].literal_text();
    // Names read from stdin (zip -@) or a list file (@list, 7-Zip's -i@list) are not seen here.
    const bool short_option = lit && lit->size() > 1 && (*lit)[0] == '-' && (*lit)[1] != '-';
    const bool has_at = lit && lit->find('@') != std::string::npos;
    if (lit && (lit->starts_with('@') || *lit == "--names-stdin" || (name == "zip" && short_option && has_at) ||
                (name != "zip" && has_at && (lit->starts_with("-i") || lit->starts_with("-n"))))) {
      opaque(std::string(name) + " packs the files a list names (not analyzed)", join_words(args));
      return;
    }
    if (!lit || lit->starts_with('-')) {
      // jar -C DIR NAME packs NAME as found in DIR.
      if (jar && lit && *lit == "-C" && k + 2 < args.size()) {
        const ResolvedPath folder = resolve_word_path(args[k + 1], cwd);
        const std::optional<std::string> base = folder.resolved;
        k += 2;
        if (note_packed_folder(resolve_word_path(args[k], base))) return;
      }
      continue;
    }
    if (note_packed_folder(resolve_word_path(args[k], cwd))) return;
  }
}

// True once a secret's file or an unreadable walk was recorded below `at` (a workspace folder).
bool PosixAnalyzer::note_packed_folder(const ResolvedPath& at) {
  std::error_code ec;
  if (at.zone != Zone::workspace || !at.resolved || !fs::is_directory(*at.resolved, ec)) return false;
  fs::recursive_directory_iterator it(*at.resolved, fs::directory_options::none, ec), end;
  std::size_t seen = 0;
  for (; !ec && it != end; it.increment(ec)) {
    if (++seen > kMaxPackedEntries) {
      opaque("too many files below a packed folder to see whether a secret's is among them (not analyzed)",
             *at.resolved);
      return true;
    }
    const std::string entry = it->path().filename().string();
    // The repository's objects are git's own names, never a secret's.
    if (entry == ".git" && it->is_directory(ec)) {
      it.disable_recursion_pending();
      continue;
    }
    if (is_sensitive_file_name(entry)) {
      out_.emplace_back(PathAccess{resolve_value(it->path().string(), *at.resolved), Access::read});
      return true;
    }
  }
  if (ec) opaque("a packed folder could not be read to its end (not analyzed)", *at.resolved);
  return static_cast<bool>(ec);
}

}  // namespace vantro::policy_core
