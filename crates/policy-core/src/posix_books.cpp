// mdbook builds a book from the folder it is given: book.toml there names the preprocessors and renderers it runs
// (`command = "…"`, or mdbook-NAME found on PATH, as a Makefile names its tools) and where the book is written.
// Those are the project's own, run confined; a book.toml the line wrote, or one that names a program, a source or
// a build folder outside the workspace, is not.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/policy_core/posix_analyzer.hpp"
#include "vantro/policy_core/posix_paths.hpp"
#include "vantro/policy_core/text.hpp"

namespace vantro::policy_core {
namespace {

constexpr std::size_t kMaxBookTomlBytes = 64 * 1024;
constexpr std::size_t kMaxPageBytes = 1024 * 1024;
constexpr std::size_t kMaxPages = 4000;

std::string_view trimmed_book_line(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r')) t.remove_suffix(1);
  return t;
}

// A one-line TOML string, basic or literal, with nothing but a comment after it.
std::optional<std::string> book_string(std::string_view v) {
  if (v.size() < 2 || (v[0] != '"' && v[0] != '\'') || v.starts_with("\"\"\"") || v.starts_with("'''"))
    return std::nullopt;
  const auto end = v.find(v[0], 1);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view text = v.substr(1, end - 1);
  if (v[0] == '"' && text.find('\\') != std::string_view::npos) return std::nullopt;
  const auto after = trimmed_book_line(v.substr(end + 1));
  if (!after.empty() && after[0] != '#') return std::nullopt;
  return std::string(text);
}

// Each quoted string of a value: no path from the root or the home, none climbing out.
bool book_strings_stay_here(std::string_view value) {
  for (std::size_t at = value.find_first_of("\"'"); at != std::string_view::npos;) {
    const auto end = value.find(value[at], at + 1);
    if (end == std::string_view::npos) return false;
    const std::string_view s = value.substr(at + 1, end - at - 1);
    if (s.starts_with('/') || s.starts_with('~') || s.find("..") != std::string_view::npos) return false;
    at = value.find_first_of("\"'", end + 1);
  }
  return true;
}

struct BookSettings {
  std::vector<std::string> folders;   // src, theme and the build folder, as written
  std::vector<std::string> commands;  // each preprocessor's and renderer's
  std::vector<std::string> strings;   // every other quoted value: a file a renderer may copy in
  std::optional<std::string> build_dir;
  std::optional<std::string> src;
};

// The quoted strings of a value, as written.
void book_strings(std::string_view value, std::vector<std::string>& out) {
  for (std::size_t at = value.find_first_of("\"'"); at != std::string_view::npos;) {
    const auto end = value.find(value[at], at + 1);
    if (end == std::string_view::npos) return;
    out.emplace_back(value.substr(at + 1, end - at - 1));
    at = value.find_first_of("\"'", end + 1);
  }
}

// The settings that say what runs and where it reads and writes; a line of another shape (a multi-line value, an
// inline table, a dotted key) is not read.
std::optional<BookSettings> read_book_toml(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text(kMaxBookTomlBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad() || static_cast<std::size_t>(in.gcount()) > kMaxBookTomlBytes) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  BookSettings out;
  std::string section;
  for (std::string_view rest = text; !rest.empty();) {
    const auto cut = rest.find('\n');
    const std::string_view line = trimmed_book_line(rest.substr(0, cut));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      const auto end = line.find(']');
      if (end == std::string_view::npos || line.find_first_of("\"'") != std::string_view::npos) return std::nullopt;
      section = std::string(trimmed_book_line(line.substr(1, end - 1)));
      continue;
    }
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = trimmed_book_line(line.substr(0, eq));
    const std::string_view value = trimmed_book_line(line.substr(eq + 1));
    if (key.empty() || key.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") !=
                           std::string_view::npos)
      return std::nullopt;
    if (value.starts_with("\"\"\"") || value.starts_with("'''") || value.starts_with('{')) return std::nullopt;
    if (value.starts_with('[') && value.find(']') == std::string_view::npos) return std::nullopt;
    // Files a renderer copies in (additional-css, additional-js) or watches: none from outside.
    if (!key.ends_with("-url") && !key.ends_with("-url-template") && !book_strings_stay_here(value))
      return std::nullopt;
    const bool command = key == "command";
    const bool folder = (section == "book" && key == "src") || (section == "build" && key == "build-dir") ||
                        (section.starts_with("output.") && key == "theme");
    if (!command && !folder) {
      if (!key.ends_with("-url") && !key.ends_with("-url-template")) book_strings(value, out.strings);
      continue;
    }
    auto s = book_string(value);
    if (!s) return std::nullopt;
    if (command) out.commands.push_back(std::move(*s));
    else {
      if (key == "build-dir") out.build_dir = *s;
      if (key == "src") out.src = *s;
      out.folders.push_back(std::move(*s));
    }
  }
  return out;
}

// The words of a command, each without the name before `=` and its quotes.
std::vector<std::string_view> command_words(std::string_view command) {
  std::vector<std::string_view> out;
  for (std::string_view rest = command; !rest.empty();) {
    const auto cut = rest.find_first_of(" \t");
    std::string_view w = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    const auto eq = w.find('=');
    if (eq != std::string_view::npos) w = w.substr(eq + 1);
    while (!w.empty() && (w.front() == '\'' || w.front() == '"')) w.remove_prefix(1);
    while (!w.empty() && (w.back() == '\'' || w.back() == '"')) w.remove_suffix(1);
    if (!w.empty()) out.push_back(w);
  }
  return out;
}

// Every word of a command: no path from the root or the home, none climbing out.
bool command_stays_here(std::string_view command) {
  for (const std::string_view w : command_words(command))
    if (w.starts_with('/') || w.starts_with('~') || w.starts_with('$') || w.find("..") != std::string_view::npos)
      return false;
  return true;
}

// The files the pages take in by `{{#include PATH}}` and its kin and the chapters the summary links, each as written
// from the page's folder, and every link among the pages; nothing when they are more or larger than is read here.
std::optional<std::vector<std::string>> files_pages_take_in(const std::string& pages) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(pages, fs::directory_options::skip_permission_denied, ec);
  if (ec) return out;  // no pages: nothing taken in
  std::size_t seen = 0;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec || ++seen > kMaxPages) return std::nullopt;
    const fs::directory_entry& e = *it;
    const std::string at = e.path().string();
    if (e.is_symlink(ec)) {
      out.push_back(at);
      continue;
    }
    if (!e.is_regular_file(ec) || e.path().extension() != ".md") continue;
    if (e.file_size(ec) > kMaxPageBytes) return std::nullopt;
    std::ifstream in(at, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string folder = e.path().parent_path().string();
    // The summary's links are the chapters read in.
    if (e.path().filename() == "SUMMARY.md")
      for (auto k = text.find("]("); k != std::string::npos; k = text.find("](", k + 2)) {
        const auto stop = text.find_first_of(")# \t\r\n", k + 2);
        const std::string path = text.substr(k + 2, stop == std::string::npos ? std::string::npos : stop - k - 2);
        if (!path.empty() && path.find("://") == std::string::npos)
          out.push_back(path.starts_with('/') ? path : folder + "/" + path);
      }
    // mdbook takes blanks around the `#`: `{{ #include PATH }}` too.
    constexpr const char* kBlanks = " \t\r\n";
    for (auto k = text.find("{{"); k != std::string::npos; k = text.find("{{", k + 2)) {
      auto w = text.find_first_not_of(kBlanks, k + 2);
      if (w == std::string::npos) break;
      if (text[w] != '#') continue;
      w = text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_", w + 1);
      w = w == std::string::npos ? w : text.find_first_not_of(kBlanks, w);
      if (w == std::string::npos) break;
      const auto stop = text.find_first_of(" \t\r\n:}", w);
      const std::string path = text.substr(w, stop == std::string::npos ? std::string::npos : stop - w);
      if (path.empty()) continue;
      out.push_back(path.starts_with('/') || path.starts_with('~') ? path : folder + "/" + path);
    }
  }
  return out;
}

}  // namespace

bool PosixAnalyzer::book_loads_foreign(std::span<const Word> args, const std::optional<std::string>& cwd) {
  auto ask = [&](std::string reason) {
    opaque(std::move(reason), join_words(args));
    return true;
  };
  if (!cwd) return false;
  if (line_.find("MDBOOK_") != std::string::npos) return ask("mdbook given settings by its environment");
  std::optional<std::string> dir, dest;
  bool subcommand = false, test = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const auto lit = args[k].literal_text();
    if (!lit) return false;
    if ((*lit == "-d" || *lit == "--dest-dir") && k + 1 < args.size()) dest = args[++k].literal_text();
    else if (lit->starts_with("--dest-dir=")) dest = lit->substr(11);
    else if (lit->starts_with("-d") && lit->size() > 2) dest = lit->substr((*lit)[2] == '=' ? 3 : 2);
    else if (*lit == "-L" || *lit == "--library-path" || *lit == "-c" || *lit == "--chapter") ++k;
    else if (!lit->starts_with('-') && !subcommand) {
      subcommand = true;
      test = *lit == "test";
    } else if (!lit->starts_with('-') && !dir) dir = *lit;
  }
  const ResolvedPath root = resolve_value(dir.value_or("."), cwd);
  if (root.zone != Zone::workspace || !root.resolved) return false;
  const std::string toml = *root.resolved + "/book.toml";
  const auto written = [&](const std::string& at) {
    return is_fetched(at) || std::any_of(out_.begin(), out_.end(), [&](const Operation& op) {
             const auto* p = std::get_if<PathAccess>(&op);
             return p && p->access == Access::write &&
                    (!p->target.resolved || path_starts_with(at, *p->target.resolved));
           });
  };
  if (written(toml)) return ask("mdbook reads a book.toml an earlier command wrote");
  BookSettings settings;
  struct stat st;
  if (::lstat(toml.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return ask("mdbook reads a book.toml that is no plain file");
    auto read = read_book_toml(toml);
    if (!read) return ask("mdbook reads a book.toml of a shape not read here");
    settings = std::move(*read);
  }
  // A name here may be a link out: what a word or a value names is read where it leads.
  const auto leads_out = [&](std::string_view f) {
    const ResolvedPath at = resolve_value(std::string(f), root.resolved);
    return at.zone != Zone::workspace;
  };
  for (const auto& c : settings.commands)
    if (!command_stays_here(c) || std::ranges::any_of(command_words(c), leads_out))
      return ask("book.toml runs a program from outside the workspace");
  if (std::ranges::any_of(settings.strings, leads_out)) return ask("book.toml copies in a file from outside");
  const auto inside = [&](const std::string& f) {
    const ResolvedPath at = resolve_value(f, root.resolved);
    return at.zone == Zone::workspace && at.resolved && !written(*at.resolved);
  };
  for (const auto& f : settings.folders)
    if (!inside(f)) return ask("book.toml names a folder outside the workspace");
  const std::string build = dest.value_or(settings.build_dir.value_or("book"));
  if (!inside(build)) return ask("mdbook writes the book outside the workspace");
  const ResolvedPath build_at = resolve_value(build, root.resolved);
  // Pages the line wrote are read into the book, and test compiles and runs their code and the files they
  // include from beside the book.
  const ResolvedPath pages = resolve_value(settings.src.value_or("src"), root.resolved);
  const std::string& below = test ? *root.resolved : pages.resolved.value_or(*root.resolved);
  const auto writes_below = [&](const std::string& f) {
    return path_starts_with(f, below) && !(build_at.resolved && path_starts_with(f, *build_at.resolved));
  };
  if (std::ranges::any_of(fetched_, writes_below) || std::ranges::any_of(out_, [&](const Operation& op) {
        const auto* p = std::get_if<PathAccess>(&op);
        return p && p->access != Access::read && p->target.resolved && writes_below(*p->target.resolved);
      }))
    return ask("mdbook reads pages an earlier command wrote");
  // A page takes a file's text into the book, where it is read as the book's: none from outside, none a secret's.
  if (pages.resolved) {
    const auto taken = files_pages_take_in(*pages.resolved);
    if (!taken) return ask("mdbook reads more pages than are read here");
    for (const auto& f : *taken)
      if (resolve_value(f, root.resolved).zone != Zone::workspace)
        return ask("a page of the book takes in a file from outside or a secret's");
  }
  // The build empties the folder it writes the book to, and clean removes it.
  out_.emplace_back(PathAccess{build_at, Access::delete_});
  return false;
}

}  // namespace vantro::policy_core
