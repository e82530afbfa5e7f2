#pragma once
// desktop.yaml in the configuration folder: the page's preferences (theme, locale, onboarding) and the
// optional daemon section, which a save writes back unchanged. Saves are atomic, and a file that cannot be
// read or parsed is never rewritten, so a broken file never costs its daemon section.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vantro/codec/describe.hpp"
#include "vantro/desktop/remote/daemon_prefs.hpp"

namespace vantro::desktop {

struct DesktopPrefs {
  std::string theme = "light";
  std::string locale{};
  bool onboardingCompleted = false;  // NOLINT(readability-identifier-naming): the file's own key
  friend bool operator==(const DesktopPrefs&, const DesktopPrefs&) = default;
};
constexpr auto describe(codec::tag_t<DesktopPrefs>) {
  using namespace codec;
  using P = DesktopPrefs;
  return record<P>("DesktopPrefs", defaulted("theme", &P::theme), defaulted("locale", &P::locale),
                   defaulted("onboardingCompleted", &P::onboardingCompleted));
}

using remote::DaemonPrefs;

// The file's path, or none when the configuration folder cannot be derived.
std::optional<std::filesystem::path> prefs_path();

// The preferences of the file at `path`; the defaults when it is missing, unreadable or invalid (the last
// two with a warning in the log).
DesktopPrefs load_prefs(const std::filesystem::path& path);
DesktopPrefs load_prefs();

// The daemon section for start-up: none when the file or the section is absent; an error text when the
// file cannot be read or parsed or the section is invalid.
[[nodiscard]] std::expected<std::optional<DaemonPrefs>, std::string> load_daemon_prefs(
    const std::filesystem::path& path);

// Writes the preferences, keeping the daemon section. Refuses, changing nothing, when the present file
// cannot be read or parsed.
[[nodiscard]] std::expected<void, std::string> save_prefs(const std::filesystem::path& path, const DesktopPrefs& prefs);

}  // namespace vantro::desktop
