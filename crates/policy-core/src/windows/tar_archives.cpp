#include "tar_archives.hpp"

#include <algorithm>
#include <string_view>

#include "../archive_members.hpp"
#include "vantro/common/ascii.hpp"

namespace vantro::policy_core::windows {
namespace {

struct TarLine {
  bool extract = false;
  std::optional<std::string> archive, folder;
  std::size_t strip = 0;
};

// "-xvf a.tar", "xf a.zip", "-x -f a.tar -C out", "--strip-components=1": the only options read.
std::optional<TarLine> read_tar_line(std::span<const std::optional<std::string>> args) {
  TarLine line;
  bool mode = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    if (!args[k]) return std::nullopt;
    const std::string_view w = *args[k];
    if (w.starts_with("--strip-components=")) {
      const std::string_view n = w.substr(19);
      if (n.empty() || n.size() > 2 || n.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
      line.strip = std::stoul(std::string(n));
      continue;
    }
    // The first word's letters are options without a dash, as tar reads them.
    const bool letters = w.size() > 1 && w[0] == '-' && w[1] != '-';
    if (!letters && !(k == 0 && !w.empty() && w[0] != '-')) {
      if (w.starts_with('-') || w.starts_with('@') || !mode) return std::nullopt;
      continue;  // a member to extract: a subset of those judged
    }
    const std::string_view bundle = w.substr(letters ? 1 : 0);
    for (std::size_t at = 0; at < bundle.size(); ++at) {
      const char c = bundle[at];
      if (c == 'x' || c == 't') {
        if (mode) return std::nullopt;
        mode = true;
        line.extract = c == 'x';
      } else if (c == 'f' || c == 'C') {
        // After a dash the rest of the word is the value ("-xfz a.tar" reads the archive "z").
        if (letters && at + 1 < bundle.size()) return std::nullopt;
        auto& value = c == 'f' ? line.archive : line.folder;
        if (value || k + 1 >= args.size() || !args[k + 1]) return std::nullopt;
        value = *args[++k];
      } else if (c != 'v' && c != 'z' && c != 'j' && c != 'J') {
        return std::nullopt;
      }
    }
  }
  if (!mode || !line.archive || *line.archive == "-") return std::nullopt;
  return line;
}

// A member's name as extracted: its pieces past the stripped ones, or none for a name that is rooted, names a drive
// or stream, or holds a piece Windows would shorten ("..", "a." and "a " lose their dots and blanks).
std::optional<std::string> landed_name(std::string_view name, std::size_t strip) {
  if (name.starts_with('/') || name.starts_with('\\') || name.find(':') != std::string_view::npos) return std::nullopt;
  std::string out;
  std::size_t seen = 0;
  for (std::size_t at = 0; at <= name.size();) {
    const std::size_t end = std::min(name.find_first_of("\\/", at), name.size());
    const std::string_view piece = name.substr(at, end - at);
    at = end + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece.ends_with('.') || piece.ends_with(' ')) return std::nullopt;
    if (seen++ < strip) continue;
    if (!out.empty()) out += '\\';
    out += piece;
  }
  return out;
}

}  // namespace

bool record_windows_tar(const PathRoots& roots, const AnalysisContext& ctx,
                        std::span<const std::optional<std::string>> args, Operations& out) {
  const auto line = read_tar_line(args);
  if (!line) return false;
  const ResolvedPath archive = classify_path(roots, *line->archive, ctx, false);
  // What the line changed before may be the archive itself.
  const bool changed = !archive.resolved || std::any_of(out.begin(), out.end(), [&](const Operation& op) {
    const auto* p = std::get_if<PathAccess>(&op);
    return p && p->access != Access::read &&
           (!p->target.resolved ||
            common::ascii_lower(*archive.resolved).starts_with(common::ascii_lower(*p->target.resolved)));
  });
  out.emplace_back(PathAccess{archive, Access::read});
  if (!line->extract) return true;
  const std::string folder_text = line->folder.value_or(".");
  out.emplace_back(PathAccess{classify_path(roots, folder_text, ctx, false), Access::write});
  const std::string shown = *line->archive;
  const auto members = changed ? std::nullopt : read_archive_members(*archive.resolved);
  if (!members) {
    out.emplace_back(Opaque{"extracts an archive whose members cannot be read beforehand (not analyzed)", shown});
    return true;
  }
  for (const auto& m : *members) {
    const auto name = landed_name(m.name, line->strip);
    if (m.kind != ArchiveMember::Kind::file && m.kind != ArchiveMember::Kind::directory) {
      out.emplace_back(Opaque{"extracts a link, which leads where its target says", m.name});
      return true;
    }
    if (!name) {
      out.emplace_back(Opaque{"extracts a member whose name leaves the folder or is not plain", m.name});
      return true;
    }
    if (!name->empty())
      out.emplace_back(PathAccess{classify_path(roots, folder_text + "\\" + *name, ctx, false), Access::write});
  }
  return true;
}

}  // namespace vantro::policy_core::windows
