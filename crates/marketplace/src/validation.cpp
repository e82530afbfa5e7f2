// Checks of the texts a user types for the marketplace.
#include "vantro/marketplace/validation.hpp"

#include <vector>

#include "vantro/common/utf8.hpp"
#include "vantro/marketplace/file_ops.hpp"

namespace vantro::marketplace {

namespace fs = std::filesystem;

namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_owner_text(std::string_view text) {
  // "." and ".." would name a folder above the unpacked tree and another API path.
  if (text.empty() || text == "." || text == "..") return false;
  for (char c : text)
    if (!is_ascii_alnum(c) && c != '-' && c != '_' && c != '.') return false;
  return true;
}

bool has_ref_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t n = common::decode_utf8(text, i, cp);
    if (n == 0) {
      ++i;
      continue;
    }
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return true;
    i += n;
  }
  return false;
}

std::string strip_git_suffix(std::string_view name) {
  while (name.ends_with(".git")) name.remove_suffix(4);
  return std::string(name);
}

std::vector<std::string_view> split(std::string_view text, bool keep_empty) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('/', start);
    const std::string_view part =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (keep_empty || !part.empty()) parts.push_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

std::string join(const std::vector<std::string_view>& parts, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < parts.size(); ++i) {
    if (!out.empty()) out += '/';
    out += parts[i];
  }
  return out;
}

std::expected<GithubSource, MarketplaceError> parse_web_path(std::string_view rest) {
  const auto parts = split(rest, false);
  if (parts.size() < 2) return fail_message("GitHub URL needs owner/repository");
  GithubSource source{std::string(parts[0]), strip_git_suffix(parts[1]), std::nullopt, std::nullopt};
  if (parts.size() > 2 && (parts[2] == "tree" || parts[2] == "blob")) {
    if (parts.size() > 3) source.git_ref = std::string(parts[3]);
    if (parts.size() > 4) source.subpath = join(parts, 4);
  }
  return source;
}

std::expected<GithubSource, MarketplaceError> parse_short_form(std::string_view text) {
  GithubSource source;
  if (const auto hash = text.find('#'); hash != std::string_view::npos) {
    if (hash + 1 < text.size()) source.subpath = std::string(text.substr(hash + 1));
    text = text.substr(0, hash);
  }
  if (const auto at = text.rfind('@'); at != std::string_view::npos) {
    if (at + 1 < text.size()) source.git_ref = std::string(text.substr(at + 1));
    text = text.substr(0, at);
  }
  const auto parts = split(text, true);
  if (parts.size() < 2) return fail_message("repository must be owner/repository");
  source.owner = std::string(parts[0]);
  source.repository = strip_git_suffix(parts[1]);
  if (!source.subpath && parts.size() > 2) source.subpath = join(parts, 2);
  return source;
}

}  // namespace

std::expected<std::string, MarketplaceError> validate_text_field(std::string_view text, std::string_view name,
                                                                 std::size_t limit) {
  std::string_view rest = common::trim_unicode_white_space(text);
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (rest.starts_with(kBom)) rest.remove_prefix(kBom.size());
  if (rest.size() > limit) return fail_message(std::string(name) + " is too long");
  for (std::size_t i = 0; i < rest.size();) {
    char32_t cp = 0;
    const std::size_t n = common::decode_utf8(rest, i, cp);
    if (n == 0) {
      ++i;
      continue;
    }
    if (is_invisible_control(cp)) return fail_message(std::string(name) + " contains invisible control characters");
    i += n;
  }
  return std::string(rest);
}

std::expected<GithubSource, MarketplaceError> parse_github_source(std::string_view text) {
  auto cleaned = validate_text_field(text, "repository", 4096);
  if (!cleaned) return std::unexpected(cleaned.error());
  std::string value = std::move(*cleaned);
  const std::string ssh = "git@" + std::string(kGithubHost) + ":";
  const std::string https = "https://" + std::string(kGithubHost) + "/";
  const std::string http = "http://" + std::string(kGithubHost) + "/";
  if (value.starts_with(ssh)) value = https + value.substr(ssh.size());
  std::expected<GithubSource, MarketplaceError> source;
  if (value.starts_with(https)) source = parse_web_path(std::string_view(value).substr(https.size()));
  else if (value.starts_with(http)) source = parse_web_path(std::string_view(value).substr(http.size()));
  else source = parse_short_form(value);
  if (!source) return source;
  if (auto valid = validate_github_source(*source); !valid) return std::unexpected(valid.error());
  return source;
}

std::expected<void, MarketplaceError> validate_github_source(const GithubSource& source) {
  if (!is_owner_text(source.owner)) return fail_message("invalid GitHub owner");
  if (!is_owner_text(source.repository)) return fail_message("invalid GitHub repository");
  if (source.subpath)
    if (auto ok = check_relative_path(*source.subpath); !ok) return ok;
  if (source.git_ref && has_ref_control(*source.git_ref)) return fail_message("Git ref contains control characters");
  return {};
}

std::expected<std::string, MarketplaceError> validate_identifier(std::string_view text) {
  auto cleaned = validate_text_field(text, "identifier", 128);
  if (!cleaned) return cleaned;
  bool ok = !cleaned->empty() && cleaned->front() != '.';
  for (char c : *cleaned)
    if (!is_ascii_alnum(c) && c != '-' && c != '_' && c != '.' && c != '@') ok = false;
  if (!ok) return fail_message("identifier may only contain letters, digits, '-', '_', '.', and '@'");
  return cleaned;
}

std::expected<fs::path, MarketplaceError> validate_folder_path(std::string_view text) {
  auto cleaned = validate_text_field(text, "folder path", 16384);
  if (!cleaned) return std::unexpected(cleaned.error());
  std::error_code ec;
  fs::path canonical = fs::canonical(fs::path(*cleaned), ec);
  if (ec) return std::unexpected(MarketplaceError::io(fs::path(*cleaned), ec));
  const auto status = fs::symlink_status(canonical, ec);
  if (ec || !fs::is_directory(status)) return fail_message("not a directory: " + *cleaned);
  return canonical;
}

}  // namespace vantro::marketplace
