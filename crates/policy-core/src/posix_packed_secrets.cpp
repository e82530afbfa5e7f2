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

// tar and bsdtar create, append or update with c, r or u (in the first word's bundle or a dashed cluster); zip
// always writes; 7-Zip and rar add with a or u, jar with c or u in its first word.
bool packs_files(std::string_view name, std::span<const Word> args) {
  if (name != "tar" && name != "bsdtar" && name != "zip" && name != "jar" && name != "rar" && !name.starts_with("7z"))
    return false;
  const auto first = args.empty() ? std::optional<std::string>() : args[0].literal_text();
  auto cluster_has = [](const std::string& w, std::string_view letters) {
    return w.size() >= 2 && w[0] == '-' && w[1] != '-' && w.find_first_of(letters, 1) != std::string::npos;
  };
  if (name == "tar" || name == "bsdtar") {
    if (first && !first->starts_with('-') && first->find_first_of("cru") != std::string::npos) return true;
    for (const auto& w : args) {
      const std::string t = w.literal_text().value_or("");
      if (t == "--create" || t == "--append" || t == "--update") return true;
      // The letters after one that takes a value are that value (-fC x): only those before count.
      if (t.size() >= 2 && t[0] == '-' && t[1] != '-' &&
          t.substr(1, t.find_first_of("fCbTXgIFHKLNV", 1)).find_first_of("cru") != std::string::npos)
        return true;
    }
    return false;
  }
  if (name == "zip") return true;
  if (name == "7z" || name == "7za" || name == "7zr" || name == "7zz" || name == "rar") {
    for (const auto& w : args)
      if (const auto t = w.literal_text(); t && !t->starts_with('-')) return *t == "a" || *t == "u";
    return false;
  }
  if (name == "jar") return first && (cluster_has(*first, "cu") || first->find_first_of("cu") == 0);
  return false;
}

}  // namespace

void PosixAnalyzer::note_packed_secrets(std::string_view name, std::span<const Word> args,
                                        const std::optional<std::string>& cwd) {
  if (!packs_files(name, args)) return;
  // The names tar packs may come from a list no one looked at.
  if (name == "tar" || name == "bsdtar")
    for (std::size_t k = 0; k < args.size(); ++k) {
      const std::string t = args[k].literal_text().value_or("");
      const bool bundle = k == 0 && !t.starts_with('-');
      if (t.starts_with("--files") ||
          ((bundle || (t.size() > 1 && t[0] == '-' && t[1] != '-')) && t.find('T') != std::string::npos))
        return opaque(std::string(name) + " packs the files a list names (not analyzed)", t);
    }
  for (const auto& w : args) {
    const auto lit = w.literal_text();
    if (!lit || lit->starts_with('-')) continue;
    const ResolvedPath at = resolve_word_path(w, cwd);
    std::error_code ec;
    if (at.zone != Zone::workspace || !at.resolved || !fs::is_directory(*at.resolved, ec)) continue;
    fs::recursive_directory_iterator it(*at.resolved, fs::directory_options::none, ec), end;
    std::size_t seen = 0;
    for (; !ec && it != end; it.increment(ec)) {
      if (++seen > kMaxPackedEntries) {
        opaque("too many files below a packed folder to see whether a secret's is among them (not analyzed)",
               *at.resolved);
        return;
      }
      const std::string entry = it->path().filename().string();
      // The repository's objects are git's own names, never a secret's.
      if (entry == ".git" && it->is_directory(ec)) {
        it.disable_recursion_pending();
        continue;
      }
      if (is_sensitive_file_name(entry)) {
        out_.emplace_back(PathAccess{resolve_value(it->path().string(), cwd), Access::read});
        return;
      }
    }
    if (ec) opaque("a packed folder could not be read to its end (not analyzed)", *at.resolved);
  }
}

}  // namespace vantro::policy_core
