#include "current_folder_programs.hpp"

#include <filesystem>
#include <system_error>
#if !defined(_WIN32)
#include <sys/stat.h>

#include <cstring>
#endif

#include "vantro/common/ascii.hpp"

namespace vantro::policy_core::windows {
namespace {

// The default PATHEXT, .cpl included as newer systems add it.
constexpr std::string_view kPathExtensions[] = {".com", ".exe", ".bat", ".cmd", ".vbs", ".vbe",
                                                ".js",  ".jse", ".wsf", ".wsh", ".msc", ".cpl"};

#if defined(_WIN32)
// `name` (lower case) is `typed` or `typed` with one of those extensions.
bool runs_for(std::string_view name, std::string_view typed) {
  if (name == typed) return true;
  if (!name.starts_with(typed)) return false;
  const std::string_view ext = name.substr(typed.size());
  for (std::string_view e : kPathExtensions)
    if (ext == e) return true;
  return false;
}
#endif

}  // namespace

std::optional<std::string> current_folder_program(const WinAbsPath& folder, std::string_view typed,
                                                  std::shared_ptr<FolderListing>& listing) {
  std::string text = folder.to_text();
  if (!text.ends_with('\\')) text += '\\';
#if defined(_WIN32)
  const std::string lower = common::ascii_lower(text);
  if (!listing || listing->folder != lower) {
    listing = std::make_shared<FolderListing>(FolderListing{lower, {}});
    std::error_code ec;
    for (std::filesystem::directory_iterator it(text, ec), end; !ec && it != end; it.increment(ec))
      listing->names.push_back(common::ascii_lower(it->path().filename().string()));
  }
  for (const auto& name : listing->names)
    if (runs_for(name, typed)) return text + name;
  return std::nullopt;
#else
  // Off Windows a Windows path is looked up by its whole text, as the links are; a few lookups by name cost less
  // than a listing of the folder the text lies in.
  (void)listing;
  char at[4096];
  if (text.size() + typed.size() + 5 > sizeof at) return std::nullopt;
  std::memcpy(at, text.data(), text.size());
  std::memcpy(at + text.size(), typed.data(), typed.size());
  char* const end = at + text.size() + typed.size();
  struct stat st;
  *end = '\0';
  if (::stat(at, &st) == 0 && !S_ISDIR(st.st_mode)) return std::string(at);
  for (std::string_view e : kPathExtensions) {
    std::memcpy(end, e.data(), e.size());
    end[e.size()] = '\0';
    if (::stat(at, &st) == 0 && !S_ISDIR(st.st_mode)) return std::string(at);
  }
  return std::nullopt;
#endif
}

}  // namespace vantro::policy_core::windows
