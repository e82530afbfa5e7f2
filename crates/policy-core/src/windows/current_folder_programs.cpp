#include "current_folder_programs.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "vantro/common/ascii.hpp"

namespace vantro::policy_core::windows {
namespace {

// The default PATHEXT, .cpl included as newer systems add it.
bool has_pathext_end(std::string_view name) {
  for (std::string_view ext :
       {".com", ".exe", ".bat", ".cmd", ".vbs", ".vbe", ".js", ".jse", ".wsf", ".wsh", ".msc", ".cpl"})
    if (name.size() > ext.size() && name.ends_with(ext)) return true;
  return false;
}

void add_if_program(std::vector<std::string>& names, std::string name) {
  name = common::ascii_lower(name);
  if (has_pathext_end(name)) names.push_back(std::move(name));
}

// Off Windows a Windows path is looked up by its whole text, as the links are: the folder's entries are either in a
// folder of that name or named by the folder's text and their own below the current one.
void list_program_files(const std::string& text, std::vector<std::string>& names) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::directory_iterator it(text, ec), end; !ec && it != end; it.increment(ec))
    add_if_program(names, it->path().filename().string());
#if !defined(_WIN32)
  const std::string prefix = common::ascii_lower(text) + "\\";
  ec.clear();
  for (fs::directory_iterator it(".", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry.size() > prefix.size() && common::ascii_lower(entry.substr(0, prefix.size())) == prefix &&
        entry.find('\\', prefix.size()) == std::string::npos)
      add_if_program(names, entry.substr(prefix.size()));
  }
#endif
}

}  // namespace

std::optional<std::string> current_folder_program(const WinAbsPath& folder, std::string_view typed, std::string& listed,
                                                  std::vector<std::string>& names) {
  const std::string text = folder.to_text();
  const std::string lower = common::ascii_lower(text);
  if (listed != lower || lower.empty()) {
    listed = lower;
    names.clear();
    list_program_files(text, names);
  }
  for (const auto& name : names)
    if (name == typed || (name.size() > typed.size() && name.starts_with(typed) && name[typed.size()] == '.' &&
                          name.find('.', typed.size() + 1) == std::string::npos))
      return text + (text.ends_with('\\') ? "" : "\\") + name;
  return std::nullopt;
}

}  // namespace vantro::policy_core::windows
