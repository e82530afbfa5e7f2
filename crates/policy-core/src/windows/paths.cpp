#include "vantro/policy_core/windows/paths.hpp"

#include <algorithm>
#include <array>

#include "vantro/common/ascii.hpp"
#include "vantro/policy_core/posix_paths.hpp"
#include "vantro/policy_core/text.hpp"
#include "workspace_links.hpp"

namespace vantro::policy_core::windows {
namespace {

constexpr std::array<std::string_view, 13> kSensitiveHome{".ssh",
                                                          ".aws",
                                                          ".gnupg",
                                                          ".kube",
                                                          ".netrc",
                                                          ".npmrc",
                                                          ".pypirc",
                                                          ".docker/config.json",
                                                          ".config/gh",
                                                          ".config/gcloud",
                                                          "appdata/roaming/microsoft/credentials",
                                                          "appdata/local/microsoft/credentials",
                                                          ".azure"};
constexpr std::array<std::string_view, 11> kSensitiveSegments{
    ".ssh", ".aws", ".gnupg", ".kube", ".netrc", ".npmrc", ".pypirc", ".docker", ".config", "appdata", ".azure"};
constexpr std::array<std::string_view, 4> kSystemDirs{"windows", "program files", "program files (x86)", "programdata"};

// One split piece cleaned as Windows does: trailing dots and spaces dropped, and an
// alternate data stream suffix cut, since "x:stream" writes the file x.
std::optional<std::string> clean_component(std::string_view piece) {
  if (piece.empty() || piece == ".") return std::nullopt;
  if (piece == "..") return std::string(piece);
  piece = strip_stream_suffix(piece);
  piece = common::trim_end_chars(piece, ". ");
  if (piece.empty()) return std::nullopt;
  return std::string(piece);
}

std::vector<std::string> split_components(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t j = text.find_first_of("\\/", i);
    if (j == std::string_view::npos) j = text.size();
    if (auto c = clean_component(text.substr(i, j - i))) out.push_back(std::move(*c));
    i = j + 1;
  }
  return out;
}

// The components are moved: every caller hands over a list made for the call.
void push_components(std::vector<std::string>& list, std::vector<std::string>&& more) {
  if (list.empty() && std::find(more.begin(), more.end(), "..") == more.end()) {
    list = std::move(more);
    return;
  }
  for (auto& c : more) {
    if (c == "..") {
      if (!list.empty()) list.pop_back();
    } else {
      list.push_back(std::move(c));
    }
  }
}

bool is_letter(char c) { return is_ascii_alpha(c); }

}  // namespace

std::string_view strip_stream_suffix(std::string_view name) {
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(0, colon);
}

bool WinAbsPath::starts_with(const WinAbsPath& prefix) const {
  if (root.index() != prefix.root.index()) return false;
  if (const auto* d = std::get_if<DriveRoot>(&root)) {
    if (common::ascii_upper(d->letter) != common::ascii_upper(std::get<DriveRoot>(prefix.root).letter)) return false;
  } else {
    const auto& a = std::get<UncRoot>(root);
    const auto& b = std::get<UncRoot>(prefix.root);
    if (!common::ascii_iequals(a.server, b.server) || !common::ascii_iequals(a.share, b.share)) return false;
  }
  if (components.size() < prefix.components.size()) return false;
  for (std::size_t k = 0; k < prefix.components.size(); ++k)
    if (!common::ascii_iequals(components[k], prefix.components[k])) return false;
  return true;
}

std::string WinAbsPath::to_text() const {
  std::string out;
  if (const auto* d = std::get_if<DriveRoot>(&root)) {
    out += d->letter;
    out += ":\\";
  } else {
    const auto& u = std::get<UncRoot>(root);
    out = "\\\\" + u.server + "\\" + u.share + "\\";
  }
  for (std::size_t k = 0; k < components.size(); ++k) {
    if (k) out += '\\';
    out += components[k];
  }
  return out;
}

WinPath normalize_windows_path(std::string_view input) {
  std::string copy(input);
  for (char& c : copy)
    if (c == '/') c = '\\';
  WinPath out;
  std::string_view s = copy;
  // Verbatim and device prefixes name the same files as the plain forms.
  if (s.size() >= 4 && s[0] == '\\' && s[1] == '\\' && (s[2] == '?' || s[2] == '.') && s[3] == '\\') {
    std::string_view rest = s.substr(4);
    if (rest.size() >= 2 && is_letter(rest[0]) && rest[1] == ':') {
      s = rest;  // \\?\C:\x is C:\x
    } else if (rest.size() >= 4 && common::ascii_iequals(rest.substr(0, 3), "unc") && rest[3] == '\\') {
      copy = "\\\\" + std::string(rest.substr(4));  // \\?\UNC\srv\share is \\srv\share
      s = copy;
    }
  } else if (s.size() >= 4 && s.substr(0, 4) == "\\??\\" && s.size() >= 6 && is_letter(s[4]) && s[5] == ':') {
    s = s.substr(4);
  }
  if (s.size() >= 2 && s[0] == '\\' && s[1] == '\\') {
    std::string_view rest = s.substr(2);
    auto a = rest.find('\\');
    std::string server(rest.substr(0, a));
    std::string share, remainder;
    if (a != std::string_view::npos) {
      std::string_view after = rest.substr(a + 1);
      auto b = after.find('\\');
      share = std::string(after.substr(0, b));
      if (b != std::string_view::npos) remainder = std::string(after.substr(b + 1));
    }
    out.kind = WinPath::Kind::Absolute;
    out.absolute.root = UncRoot{server, share};
    push_components(out.absolute.components, split_components(remainder));
    return out;
  }
  auto colon = s.find(':');
  if (colon == 1 && is_letter(s[0])) {
    char letter = common::ascii_upper(s[0]);
    auto rest = split_components(s.substr(2));
    if (s.size() >= 3 && s[2] == '\\') {
      out.kind = WinPath::Kind::Absolute;
      out.absolute.root = DriveRoot{letter};
      push_components(out.absolute.components, std::move(rest));
    } else {
      out.kind = WinPath::Kind::DriveRelative;
      out.letter = letter;
      out.components = std::move(rest);
    }
    return out;
  }
  // Microsoft.PowerShell.Core\FileSystem::C:\x names a provider however it is qualified.
  if (s.find("::") != std::string_view::npos) {
    out.kind = WinPath::Kind::Provider;
    out.text = std::string(input);
    return out;
  }
  if (colon != std::string_view::npos && colon >= 2) {
    bool alnum = true;
    for (std::size_t k = 0; k < colon; ++k)
      if (!is_ascii_alnum(s[k])) {
        alnum = false;
        break;
      }
    if (alnum) {
      out.kind = WinPath::Kind::Provider;
      out.text = std::string(input);
      return out;
    }
  }
  out.kind = (!s.empty() && s[0] == '\\') ? WinPath::Kind::Rooted : WinPath::Kind::Relative;
  out.components = split_components(s);
  return out;
}

// The machine's own stores: saved Wi-Fi profiles with their keys, machine keys and vaults, the SSH server's host
// keys, the answer files of an unattended setup (Panther, Sysprep), which keep the administrator's password, and the
// copy of the account database setup leaves in repair.
namespace {
[[gnu::noinline]] bool machine_store(const std::vector<std::string>& c) {
  if (c.size() >= 3 && common::ascii_iequals(c[0], "programdata") && common::ascii_iequals(c[1], "microsoft"))
    return common::ascii_iequals(c[2], "wlansvc") || common::ascii_iequals(c[2], "crypto") ||
           common::ascii_iequals(c[2], "vault");
  if (c.size() >= 2 && common::ascii_iequals(c[0], "programdata")) return common::ascii_iequals(c[1], "ssh");
  if (c.size() >= 3 && common::ascii_iequals(c[0], "windows") && common::ascii_iequals(c[1], "system32"))
    return common::ascii_iequals(c[2], "sysprep");
  return c.size() >= 2 && common::ascii_iequals(c[0], "windows") &&
         (common::ascii_iequals(c[1], "panther") || common::ascii_iequals(c[1], "repair"));
}
}  // namespace

PathRoots PathRoots::make(std::string_view workspace, std::string_view home) {
  PathRoots r;
  auto w = normalize_windows_path(workspace);
  if (w.kind == WinPath::Kind::Absolute) r.workspace = std::move(w.absolute);
  auto h = normalize_windows_path(home);
  if (h.kind == WinPath::Kind::Absolute) r.home = std::move(h.absolute);
  return r;
}

Zone PathRoots::zone_of(const WinAbsPath& path) const {
  if (home) {
    for (auto entry : kSensitiveHome) {
      WinAbsPath p = *home;
      std::size_t i = 0;
      while (i <= entry.size()) {
        auto j = entry.find('/', i);
        if (j == std::string_view::npos) j = entry.size();
        p.components.emplace_back(entry.substr(i, j - i));
        i = j + 1;
      }
      if (path.starts_with(p)) return Zone::sensitive;
    }
  }
  const auto& c = path.components;
  if (c.size() >= 3 && common::ascii_iequals(c[0], "windows") && common::ascii_iequals(c[1], "system32") &&
      common::ascii_iequals(c[2], "config"))
    return Zone::sensitive;
  if (!c.empty() && is_sensitive_file_name(unicode_lower(strip_stream_suffix(c.back())))) return Zone::sensitive;
  if (workspace && path.starts_with(*workspace)) return Zone::workspace;
  if (std::holds_alternative<UncRoot>(path.root)) return Zone::network;
  if (!c.empty())
    for (auto d : kSystemDirs)
      if (common::ascii_iequals(c[0], d)) return machine_store(c) ? Zone::sensitive : Zone::system;
  if (!home) return Zone::other;
  return path.starts_with(*home) ? Zone::home : Zone::other;
}

AnalysisContext AnalysisContext::make(const WinAbsPath& cwd) {
  AnalysisContext ctx;
  ctx.set_cwd(cwd);
  return ctx;
}

void AnalysisContext::set_cwd(const WinAbsPath& path) {
  if (const auto* d = std::get_if<DriveRoot>(&path.root)) drive_cwds[common::ascii_upper(d->letter)] = path;
  cwd = path;
}

void AnalysisContext::forget_cwd() {
  cwd.reset();
  drive_cwds.clear();
}

void AnalysisContext::remember_drive_cwd(char letter, const WinAbsPath& path) {
  drive_cwds[common::ascii_upper(letter)] = path;
}

std::optional<WinAbsPath> AnalysisContext::drive_cwd(char letter) const {
  letter = common::ascii_upper(letter);
  if (cwd)
    if (const auto* d = std::get_if<DriveRoot>(&cwd->root); d && d->letter == letter) return cwd;
  auto it = drive_cwds.find(letter);
  if (it == drive_cwds.end()) return std::nullopt;
  return it->second;
}

Resolution resolve_windows_path(const PathRoots& roots, std::string_view text, const AnalysisContext& ctx) {
  Resolution r;
  if (text == "~" || text.starts_with("~/") || text.starts_with("~\\")) {
    if (!roots.home) return r;
    r.kind = Resolution::Kind::Absolute;
    r.path = *roots.home;
    std::string_view rest = text.substr(1);
    while (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) rest.remove_prefix(1);
    push_components(r.path.components, split_components(rest));
    return r;
  }
  WinPath p = normalize_windows_path(text);
  switch (p.kind) {
    case WinPath::Kind::Absolute:
      r.kind = Resolution::Kind::Absolute;
      r.path = std::move(p.absolute);
      return r;
    case WinPath::Kind::DriveRelative: {
      auto base = ctx.drive_cwd(p.letter);
      if (!base) return r;
      r.kind = Resolution::Kind::Absolute;
      r.path = std::move(*base);
      push_components(r.path.components, std::move(p.components));
      return r;
    }
    case WinPath::Kind::Rooted:
      if (!ctx.cwd) return r;
      r.kind = Resolution::Kind::Absolute;
      r.path.root = ctx.cwd->root;
      push_components(r.path.components, std::move(p.components));
      return r;
    case WinPath::Kind::Relative:
      if (!ctx.cwd) return r;
      r.kind = Resolution::Kind::Absolute;
      r.path = *ctx.cwd;
      push_components(r.path.components, std::move(p.components));
      return r;
    case WinPath::Kind::Provider: r.kind = Resolution::Kind::Provider; return r;
  }
  return r;
}

ResolvedPath classify_unresolved_path(std::string_view text) {
  ResolvedPath r{std::string(text), std::nullopt, Zone::unresolved};
  std::vector<std::string_view> pieces;
  std::size_t i = 0;
  while (i <= text.size()) {
    auto j = text.find_first_of("\\/", i);
    if (j == std::string_view::npos) j = text.size();
    pieces.push_back(text.substr(i, j - i));
    i = j + 1;
  }
  if (is_sensitive_file_name(strip_stream_suffix(pieces.back()))) {
    r.zone = Zone::sensitive;
    return r;
  }
  for (auto piece : pieces)
    for (auto seg : kSensitiveSegments)
      if (strip_stream_suffix(piece) == seg) {
        r.zone = Zone::sensitive;
        return r;
      }
  return r;
}

namespace {

// "GIT~1", "ENVLOC~1.LOC": the form of a short name, which Windows gives a long name beside it (".git", ".env.local").
bool short_name_form(std::string_view piece) {
  const std::size_t dot = piece.rfind('.');
  const std::string_view base = piece.substr(0, dot);
  const std::size_t tilde = base.rfind('~');
  return base.size() <= 8 && (dot == std::string_view::npos || piece.size() - dot <= 4) && tilde != 0 &&
         tilde != std::string_view::npos && tilde + 1 < base.size() &&
         base.find_first_not_of("0123456789", tilde + 1) == std::string_view::npos;
}

// Inside the workspace a short name may stand for any name beside it, those the rules keep (.git, .env) included.
bool names_by_short_name(const PathRoots& roots, const WinAbsPath& path) {
  if (!roots.workspace || !path.starts_with(*roots.workspace)) return false;
  return std::any_of(path.components.begin() + static_cast<std::ptrdiff_t>(roots.workspace->components.size()),
                     path.components.end(), [](const std::string& c) { return short_name_form(c); });
}

}  // namespace

namespace {

// Links in the workspace lead on from one to the next; past a few it is a loop, or too far to tell.
constexpr int kMaxLinksFollowed = 8;

ResolvedPath classify_windows_path(const PathRoots& roots, std::string_view text, const AnalysisContext& ctx,
                                   int links) {
  Resolution res = resolve_windows_path(roots, text, ctx);
  switch (res.kind) {
    case Resolution::Kind::Absolute: {
      if (names_by_short_name(roots, res.path)) return classify_unresolved_path(text);
      const Zone zone = roots.zone_of(res.path);
      std::string resolved = res.path.to_text();
      // A link or junction here pointing elsewhere makes a "workspace" path land where it points.
      if (zone == Zone::workspace && roots.workspace)
        if (auto target = through_workspace_link(*roots.workspace, res.path, resolved)) {
          if (target->empty() || links >= kMaxLinksFollowed) return classify_unresolved_path(text);
          ResolvedPath r = classify_windows_path(roots, *target, ctx, links + 1);
          r.raw = std::string(text);
          return r;
        }
      return ResolvedPath{std::string(text), std::move(resolved), zone};
    }
    case Resolution::Kind::Provider: return ResolvedPath{std::string(text), std::nullopt, Zone::provider};
    case Resolution::Kind::Unresolved: break;
  }
  return classify_unresolved_path(text);
}

}  // namespace

ResolvedPath classify_path(const PathRoots& roots, std::string_view text, const AnalysisContext& ctx, bool dynamic) {
  if (dynamic) return classify_unresolved_path(text);
  return classify_windows_path(roots, text, ctx, 0);
}

bool plain_wildcard(std::string_view text) {
  const auto sep = text.find_last_of("\\/");
  const std::string_view folder = sep == std::string_view::npos ? std::string_view() : text.substr(0, sep);
  const std::string_view name = sep == std::string_view::npos ? text : text.substr(sep + 1);
  if (folder.find_first_of("*?[") != std::string_view::npos || name.find_first_of("[:") != std::string_view::npos)
    return false;
  // ".*" and "?*" also name "..": the parent folder.
  const bool climbs = (name.starts_with('.') || name.starts_with('?')) && patterns_overlap(name, "..");
  return !climbs && !may_name_secret(name);
}

std::optional<ResolvedPath> classify_wildcard_path(const PathRoots& roots, std::string_view text,
                                                   const AnalysisContext& ctx) {
  if (!plain_wildcard(text)) return std::nullopt;
  const auto sep = text.find_last_of("\\/");
  const std::string folder = sep == std::string_view::npos ? "." : std::string(text.substr(0, sep + 1));
  ResolvedPath r = classify_path(roots, folder, ctx, false);
  if (!r.resolved) return std::nullopt;
  r.raw = std::string(text);
  r.resolved = *r.resolved + (r.resolved->ends_with('\\') ? "" : "\\") + std::string(text.substr(sep + 1));
  return r;
}

}  // namespace vantro::policy_core::windows
