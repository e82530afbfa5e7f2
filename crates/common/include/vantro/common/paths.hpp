#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantro::common {

// Windows path texts as they arrive from peers and stored records; pure text functions that touch no
// file system and behave the same on every platform.

// "\\?\UNC\srv\share" becomes "\\srv\share"; "\\?\C:\x" becomes "C:\x"; anything else is unchanged.
std::string strip_verbatim_prefix(std::string_view text);

// "\\?\c:\a\.\b" becomes "C:\a\.\b": a verbatim disk path turned into a plain drive path with an
// upper-case letter. Every other form (shares, devices, verbatim UNC and volumes, relative paths) is
// returned unchanged.
std::string simplify_verbatim_path(std::string_view text);

// The parts of a path text that stays inside the folder it is taken against: "/" and "\" both separate,
// and a root, a drive ("C:"), a ".." part or a leading "." refuse the whole text (nothing), as does the
// empty text. The parts that name something, in order ("" and inner "." are left out).
std::optional<std::vector<std::string_view>> plain_relative_parts(std::string_view path);

// The form in which paths are compared by the permission policies: made absolute against the
// working directory, then resolved component by component (symbolic links followed) while the path
// exists; the rest is appended as written, with "." dropped and ".." removing the previous
// component (never climbing above the root). Never fails; the empty path stays empty.
std::filesystem::path normalize_path(const std::filesystem::path& path);

// The file an absolute path names, as the kernel walks it: every existing component resolved through
// symbolic links, ".." taken from the physical folder reached so far (so `missing/../link/x` names what
// `link/x` names), the missing rest appended as written. The final component is kept as written when
// it is a link (or missing), so an operation on it acts on the link; a trailing "/" or "." follows
// it. Never fails; a relative path is taken against the working directory.
std::filesystem::path resolve_physical_path(const std::filesystem::path& path);

// The text under which a path is stored or shown: the canonical form when the path exists, else the
// path rebuilt without "." components (".." kept); invalid UTF-8 becomes U+FFFD. Never fails; the
// empty path gives the empty text.
std::string absolute_path_string(const std::filesystem::path& path);

// The home folder: $HOME when it holds an absolute path, nothing otherwise.
std::optional<std::string> home_folder();

// A path argument with the home shorthand expanded, the one reading that the tools and the permission
// policy share: "~" alone is the home folder and "~/rest" is rest below it. Every other text ("~name",
// "~+", a tilde further on) comes back as written, and so does every text when the home folder is unknown.
std::string expand_home(std::string_view text);

// The text after the last '.' of the final component; none for a component without '.', for ".." and for
// one whose only '.' is its first character, "" for one ending in '.'. None when not valid UTF-8.
std::optional<std::string> path_extension(const std::filesystem::path& path);
// path_extension with its ASCII letters lower-cased.
std::optional<std::string> lowercase_extension(const std::filesystem::path& path);

}  // namespace vantro::common
