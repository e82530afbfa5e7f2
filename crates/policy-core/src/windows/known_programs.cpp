// The allow-list of the Windows shells: cmd's own commands, the system's programs that only read or show, the
// PowerShell cmdlets that only read, show or touch the paths the analysis binds, and the cross-platform build and
// test tools, judged by the POSIX side's forms. A name not listed, a switch not listed, asks.
#include "known_programs.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/common/ascii.hpp"
#include "vantro/common/word_table.hpp"
#include "vantro/policy_core/known_forms.hpp"
#include "vantro/policy_core/text.hpp"
#include "word_text.hpp"

namespace vantro::policy_core::windows {
namespace {

// How the words after the program (and its subcommand) are read.
enum class Words : std::uint8_t {
  any,       // the analysis judges what they name, or they name nothing beyond the console
  switches,  // every switch listed; operands are free
  listed,    // every word listed: the operands are settings, not files
  none,      // no words
  posix,     // the POSIX side's form of the same program
};

// Where a name means the form: cmd's own commands, PowerShell's cmdlets, aliases and functions, or a program
// file either shell finds on the search path.
enum Where : std::uint8_t { kCmd = 1, kPs = 2, kProgram = 4 };

struct Form {
  std::string_view key;  // lower case: "program" or "program subcommand"
  Words words;
  // Lower case; "x*" takes anything written on ("/o:-d", "/a-d"), "/#" a number ("/3" of fc).
  std::string_view switches = {};
  std::uint8_t where = kProgram;
};

constexpr Form kForms[] = {
    // cmd's own commands: the analysis judges the paths of those that touch files.
    {"echo", Words::any, {}, kCmd},
    {"dir", Words::any, {}, kCmd},
    {"type", Words::any, {}, kCmd},
    {"copy", Words::any, {}, kCmd},
    {"del", Words::any, {}, kCmd},
    {"erase", Words::any, {}, kCmd},
    {"move", Words::any, {}, kCmd},
    {"ren", Words::any, {}, kCmd},
    {"rename", Words::any, {}, kCmd},
    {"md", Words::any, {}, kCmd},
    {"mkdir", Words::any, {}, kCmd},
    {"rd", Words::any, {}, kCmd},
    {"rmdir", Words::any, {}, kCmd},
    {"mklink", Words::any, {}, kCmd},
    {"set", Words::any, {}, kCmd},
    {"setlocal", Words::any, {}, kCmd},
    {"endlocal", Words::none, {}, kCmd},
    {"title", Words::any, {}, kCmd},
    {"cls", Words::none, {}, kCmd},
    {"ver", Words::none, {}, kCmd},
    {"vol", Words::any, {}, kCmd},
    {"exit", Words::any, {}, kCmd},
    {"pause", Words::none, {}, kCmd},
    // path without words prints; with them it sets the search path. date and time without /t read a new one.
    {"path", Words::none, {}, kCmd},
    {"date /t", Words::none, {}, kCmd},
    {"time /t", Words::none, {}, kCmd},
    // The system's programs that only read files or show the machine's state.
    {"where", Words::switches, "/r /q /f /t", kProgram},
    // findstr's /g, /f and /d read the strings, the file list and the folders from elsewhere.
    {"findstr", Words::switches, "/b /e /l /r /s /i /x /v /n /m /o /p /offline /off /c:* /a:*", kProgram},
    {"find", Words::switches, "/v /c /n /i /off /offline", kProgram},
    {"fc", Words::switches, "/a /b /c /l /lb* /n /off /offline /t /u /w /#", kProgram},
    {"more", Words::switches, "/e /c /p /s /t*", kProgram},
    // sort's /o writes the file named next, a hook of git's as well as any other: the analysers judge that write.
    {"sort", Words::switches, "/r /+* /l /m /rec /t /uniq /unique /c /case_sensitive /o /output", kProgram},
    {"tree", Words::switches, "/f /a", kProgram},
    {"hostname", Words::none, {}, kProgram},
    // whoami's /priv (and /all, which holds it) lists the rights a raise of privilege looks for.
    {"whoami", Words::listed, "/user /groups /upn /fqdn /logonid /claims /fo /nh table list csv", kProgram},
    // No /s, /u, /p: another machine, with a password.
    {"systeminfo", Words::listed, "/fo /nh table list csv", kProgram},
    {"tasklist", Words::switches, "/v /svc /m /fo /nh /fi /apps", kProgram},
    {"netstat", Words::switches, "-a -b -e -f -n -o -p -q -r -s -t -x -y", kProgram},
    {"ipconfig", Words::listed, "/all /displaydns", kProgram},
    {"certutil -hashfile", Words::switches, {}, kProgram},
    {"chcp", Words::any, {}, kProgram},
    // Windows' own tar: the analysis reads its few plain forms, an extraction's members included.
    {"tar", Words::any, {}, kProgram},
    {"timeout", Words::switches, "/t /nobreak", kProgram},
    {"attrib", Words::any, {}, kProgram},
    {"xcopy", Words::any, {}, kProgram},
    {"robocopy", Words::any, {}, kProgram},
    {"msbuild", Words::switches, {}, kProgram},
    // The project's test assemblies, as dotnet test runs them; settings files, adapter folders, data collectors
    // and diagnostics logs load or write what the line does not show.
    {"vstest.console", Words::switches,
     "/tests:* /testcasefilter:* /parallel /inisolation /platform:* /framework:* /listtests /lt /logger:trx* "
     "/logger:console* /logger:html* /resultsdirectory:* /blame /nologo /?",
     kProgram},
    // What keys hold secrets is judged beside it; reg's writers ask in every shell.
    {"reg query", Words::any, {}, kProgram},
    {"wmic", Words::switches, {}, kProgram},
    // The project's own build and test tools, as the POSIX side knows them.
    {"git", Words::posix},
    {"npm", Words::posix},
    {"pnpm", Words::posix},
    {"yarn", Words::posix},
    {"npx", Words::posix},
    {"node", Words::posix},
    {"tsc", Words::posix},
    {"eslint", Words::posix},
    {"prettier", Words::posix},
    {"cargo", Words::posix},
    {"rustc", Words::posix},
    {"rustup", Words::posix},
    {"go", Words::posix},
    {"gofmt", Words::posix},
    {"python", Words::posix},
    {"python3", Words::posix},
    {"py", Words::posix},
    {"pip", Words::posix},
    {"pytest", Words::posix},
    {"ruff", Words::posix},
    {"black", Words::posix},
    {"mypy", Words::posix},
    {"tox", Words::posix},
    {"uv", Words::posix},
    {"poetry", Words::posix},
    {"dotnet", Words::posix},
    {"dotnet --list-sdks", Words::none},
    {"dotnet --list-runtimes", Words::none},
    {"java", Words::posix},
    {"javac", Words::posix},
    {"gradle", Words::posix},
    {"mvn", Words::posix},
    {"cmake", Words::posix},
    {"ctest", Words::posix},
    {"ninja", Words::posix},
    {"docker", Words::posix},
    {"gh", Words::posix},
    {"curl", Words::posix},
    {"jq", Words::posix},
    // A database of the workspace, its statements judged as on the POSIX side.
    {"sqlite3", Words::posix},
    {"clang-format", Words::posix},
    // Git for Windows' POSIX tools that only read and print, by names no PowerShell alias takes (there ls, cat,
    // sort, curl and rm are cmdlets); sed only printing lines by number.
    {"grep", Words::posix},
    {"head", Words::posix},
    {"tail", Words::posix},
    {"wc", Words::posix},
    {"sed", Words::posix},
    // PowerShell's cmdlets that read, show or compare, and those whose paths the analysis binds.
    {"get-childitem", Words::any, {}, kPs},
    {"get-content", Words::any, {}, kPs},
    {"get-item", Words::any, {}, kPs},
    {"get-itemproperty", Words::any, {}, kPs},
    {"get-itempropertyvalue", Words::any, {}, kPs},
    {"test-path", Words::any, {}, kPs},
    {"resolve-path", Words::any, {}, kPs},
    {"split-path", Words::any, {}, kPs},
    {"join-path", Words::any, {}, kPs},
    {"convert-path", Words::any, {}, kPs},
    {"get-location", Words::any, {}, kPs},
    {"select-string", Words::any, {}, kPs},
    {"select-xml", Words::any, {}, kPs},
    {"select-object", Words::any, {}, kPs},
    {"sort-object", Words::any, {}, kPs},
    {"where-object", Words::any, {}, kPs},
    {"group-object", Words::any, {}, kPs},
    {"measure-object", Words::any, {}, kPs},
    {"measure-command", Words::any, {}, kPs},
    {"compare-object", Words::any, {}, kPs},
    {"tee-object", Words::any, {}, kPs},
    {"get-unique", Words::any, {}, kPs},
    {"format-table", Words::any, {}, kPs},
    {"format-list", Words::any, {}, kPs},
    {"format-wide", Words::any, {}, kPs},
    {"format-custom", Words::any, {}, kPs},
    {"out-string", Words::any, {}, kPs},
    {"out-host", Words::any, {}, kPs},
    {"out-null", Words::any, {}, kPs},
    {"out-default", Words::any, {}, kPs},
    {"out-file", Words::any, {}, kPs},
    {"write-host", Words::any, {}, kPs},
    {"write-error", Words::any, {}, kPs},
    {"write-warning", Words::any, {}, kPs},
    {"write-verbose", Words::any, {}, kPs},
    {"convertto-json", Words::any, {}, kPs},
    {"convertfrom-json", Words::any, {}, kPs},
    {"convertto-csv", Words::any, {}, kPs},
    {"convertfrom-csv", Words::any, {}, kPs},
    {"import-csv", Words::any, {}, kPs},
    {"export-csv", Words::any, {}, kPs},
    {"test-json", Words::any, {}, kPs},
    {"get-filehash", Words::any, {}, kPs},
    {"get-command", Words::any, {}, kPs},
    {"get-help", Words::any, {}, kPs},
    {"get-member", Words::any, {}, kPs},
    {"get-process", Words::any, {}, kPs},
    {"get-service", Words::any, {}, kPs},
    {"get-nettcpconnection", Words::any, {}, kPs},
    {"get-date", Words::any, {}, kPs},
    {"get-culture", Words::any, {}, kPs},
    {"get-host", Words::any, {}, kPs},
    {"get-uptime", Words::any, {}, kPs},
    {"get-timezone", Words::any, {}, kPs},
    {"get-computerinfo", Words::any, {}, kPs},
    {"get-psdrive", Words::any, {}, kPs},
    {"get-module", Words::any, {}, kPs},
    {"get-alias", Words::any, {}, kPs},
    {"new-timespan", Words::any, {}, kPs},
    {"start-sleep", Words::any, {}, kPs},
    {"clear-host", Words::none, {}, kPs},
    {"new-item", Words::any, {}, kPs},
    {"copy-item", Words::any, {}, kPs},
    {"move-item", Words::any, {}, kPs},
    {"rename-item", Words::any, {}, kPs},
    {"remove-item", Words::any, {}, kPs},
    {"set-content", Words::any, {}, kPs},
    {"add-content", Words::any, {}, kPs},
    {"expand-archive", Words::any, {}, kPs},
    {"compress-archive", Words::any, {}, kPs},
    // Network clients as curl is one: what they send and where is judged beside them.
    {"invoke-webrequest", Words::any, {}, kPs},
    {"invoke-restmethod", Words::any, {}, kPs},
    // The project's tests, as pytest runs them.
    {"invoke-pester", Words::any, {}, kPs},
    // Aliases the analysis leaves as written.
    {"where", Words::any, {}, kPs},
    {"sort", Words::any, {}, kPs},
    {"select", Words::any, {}, kPs},
    {"measure", Words::any, {}, kPs},
    {"group", Words::any, {}, kPs},
    {"compare", Words::any, {}, kPs},
    {"diff", Words::any, {}, kPs},
    {"fc", Words::any, {}, kPs},
    {"ft", Words::any, {}, kPs},
    {"fl", Words::any, {}, kPs},
    {"fw", Words::any, {}, kPs},
    {"sls", Words::any, {}, kPs},
    {"gcm", Words::any, {}, kPs},
    {"gm", Words::any, {}, kPs},
    {"gps", Words::any, {}, kPs},
    {"ps", Words::any, {}, kPs},
    {"gp", Words::any, {}, kPs},
    {"gl", Words::any, {}, kPs},
    {"pwd", Words::any, {}, kPs},
    {"rvpa", Words::any, {}, kPs},
    {"ipcsv", Words::any, {}, kPs},
    {"sleep", Words::any, {}, kPs},
    {"cls", Words::none, {}, kPs},
    {"clear", Words::none, {}, kPs},
    {"more", Words::any, {}, kPs},
    // A sweep of each stack's everyday reads: the bytes of a file the analysis binds, shown.
    {"format-hex", Words::any, {}, kPs},
    {"get-executionpolicy", Words::any, {}, kPs},
    {"comp", Words::switches, "/d /a /l /n=* /c /off /offline /m", kProgram},
};

// The table sorted by key when compiled: a judgement looks names up without building an index first.
constexpr auto kSorted = [] {
  std::array<Form, std::size(kForms)> sorted{};
  std::copy(std::begin(kForms), std::end(kForms), sorted.begin());
  std::sort(sorted.begin(), sorted.end(), [](const Form& a, const Form& b) { return a.key < b.key; });
  return sorted;
}();

// The programs known with subcommands of their own ("certutil -hashfile").
constexpr std::string_view kWithSubcommands[] = {"certutil", "date", "dotnet", "reg", "time"};

// A key given twice for one way of finding it would leave its second form unused; a subcommand's program is listed.
constexpr bool keys_sound() {
  for (std::size_t k = 0; k + 1 < kSorted.size(); ++k)
    if (kSorted[k].key == kSorted[k + 1].key && (kSorted[k].where & kSorted[k + 1].where)) return false;
  for (const auto& f : kSorted)
    if (const auto space = f.key.find(' ');
        space != std::string_view::npos && std::find(std::begin(kWithSubcommands), std::end(kWithSubcommands),
                                                     f.key.substr(0, space)) == std::end(kWithSubcommands))
      return false;
  return true;
}
static_assert(keys_sound());

// The initials of those programs: most names are told apart from them by one bit.
constexpr std::uint32_t kSubcommandInitials = [] {
  std::uint32_t bits = 0;
  for (std::string_view head : kWithSubcommands) bits |= 1u << (head[0] - 'a');
  return bits;
}();

bool has_subcommands(std::string_view head) {
  return !head.empty() && head[0] >= 'a' && head[0] <= 'z' && (kSubcommandInitials >> (head[0] - 'a') & 1u) &&
         common::in_table(kWithSubcommands, head);
}

const Form* find(std::uint8_t where, std::string_view key) {
  // The first letters decide most steps of the search without a compare of the whole names.
  auto at = std::lower_bound(kSorted.begin(), kSorted.end(), key, [](const Form& f, std::string_view k) {
    return f.key[0] != k[0] ? f.key[0] < k[0] : f.key < k;
  });
  for (; at != kSorted.end() && at->key == key; ++at)
    if (at->where & where) return &*at;
  return nullptr;
}

bool is_switch(std::string_view w) { return w.size() > 1 && (w[0] == '/' || w[0] == '-'); }

bool names_switch(std::string_view list, std::string_view word) {
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = std::min(list.find(' ', at), list.size());
    const std::string_view item = list.substr(at, end - at);
    at = end + 1;
    if (item == word) return true;
    if (item.ends_with('*') && word.starts_with(item.substr(0, item.size() - 1))) return true;
    if (item == "/#" && word.size() > 1 && word[0] == '/' &&
        word.find_first_not_of("0123456789", 1) == std::string_view::npos)
      return true;
  }
  return false;
}

// "-ano": each letter a listed switch; findstr reads "/spin" as its four letters too.
bool known_switch(std::string_view list, std::string_view word, bool slash_letters = false) {
  if (names_switch(list, word)) return true;
  if (slash_letters && word[0] == '/' && word.size() > 2)
    return std::all_of(word.begin() + 1, word.end(), [&](char c) {
      return c != ':' && names_switch(list, std::string{'/', c});
    });
  if (word[0] != '-' || word.size() < 3) return false;
  for (std::size_t k = 1; k < word.size(); ++k)
    if (!names_switch(list, std::string{'-', word[k]})) return false;
  return true;
}

// A switch's value written on to it that names a place beyond the folder: a drive, a rooted, UNC or home
// path, a climb out, an address. The POSIX forms check their values by POSIX rules only.
bool value_leaves(std::string_view word) {
  for (std::size_t k = 1; k < word.size(); ++k) {
    const char c = word[k];
    const char next = k + 1 < word.size() ? word[k + 1] : '\0';
    const char prev = word[k - 1];
    if (is_ascii_alpha(c) && next == ':' && k + 2 < word.size() && (word[k + 2] == '\\' || word[k + 2] == '/'))
      return true;
    if ((prev == '=' || prev == ':') && (c == '\\' || c == '/' || c == '~')) return true;
    if (c == '.' && next == '.' && (k + 2 == word.size() || word[k + 2] == '\\' || word[k + 2] == '/')) return true;
  }
  return false;
}

// ninja's options that set how many jobs run and what it prints: -j N, -k N, -l N, -v, -n, -d explain.
bool ninja_jobs_only(std::span<const std::string> words) {
  const auto number = [](std::string_view v) {
    return !v.empty() && v.find_first_not_of("0123456789") == std::string_view::npos;
  };
  for (std::size_t k = 0; k < words.size(); ++k) {
    const std::string_view w = words[k];
    if (w == "-v" || w == "-n") continue;
    const bool counted = w.size() >= 2 && w[0] == '-' && (w[1] == 'j' || w[1] == 'k' || w[1] == 'l');
    if (counted && w.size() > 2 && number(w.substr(2))) continue;
    if (counted && w.size() == 2 && k + 1 < words.size() && number(words[k + 1])) {
      ++k;
      continue;
    }
    if (w == "-d" && k + 1 < words.size() && (words[k + 1] == "explain" || words[k + 1] == "stats")) {
      ++k;
      continue;
    }
    return false;
  }
  return true;
}

// msbuild's properties and targets that pick a configuration and build, test or pack here; others name tools,
// loggers and deployments.
bool msbuild_words(std::span<const std::string> words) {
  constexpr std::string_view kProperties[] = {"configuration",
                                              "platform",
                                              "targetframework",
                                              "runtimeidentifier",
                                              "outdir",
                                              "outputpath",
                                              "version",
                                              "warninglevel",
                                              "treatwarningsaserrors",
                                              "debugtype",
                                              "debugsymbols",
                                              "optimize",
                                              "continuousintegrationbuild",
                                              "restorelockedmode"};
  constexpr std::string_view kTargets[] = {"build", "rebuild", "clean", "restore", "test", "vstest", "pack"};
  for (const auto& word : words) {
    // "@file" reads further switches from that file.
    if (word.starts_with('@')) return false;
    if (!is_switch(word)) {
      // cmd splits a /p: or /t: list at ";" and ",", but msbuild gets the list whole: a word with "=" is one
      // more property, a bare name one more target.
      const std::string word_lower = common::ascii_lower(word);
      const std::string_view wl = word_lower;
      if (const std::size_t eq = wl.find('='); eq != std::string_view::npos) {
        if (!common::in_table(kProperties, wl.substr(0, eq)) || value_leaves(wl)) return false;
      } else if (wl.find_first_of(".\\/") == std::string_view::npos && !common::in_table(kTargets, wl)) {
        return false;
      }
      continue;
    }
    const std::string lower = common::ascii_lower(std::string_view(word).substr(1));
    const std::string_view w = lower;
    const std::size_t colon = w.find(':');
    const std::string_view name = w.substr(0, colon);
    const std::string_view value = colon == std::string_view::npos ? std::string_view() : w.substr(colon + 1);
    if (name == "m" || name == "maxcpucount" || name == "nologo" || name == "restore" || name == "r" || name == "v" ||
        name == "verbosity" || name == "bl" || name == "binarylogger" || name == "nr" || name == "nodereuse" ||
        name == "warnaserror" || name == "graph" || name == "tl" || name == "clp" ||
        name == "consoleloggerparameters" || name == "version" || name == "ver" || name == "?" || name == "help" ||
        name == "h")
      continue;
    if (name == "t" || name == "target") {
      for (std::size_t at = 0; at <= value.size();) {
        const std::size_t end = std::min(value.find_first_of(";,", at), value.size());
        if (!common::in_table(kTargets, value.substr(at, end - at))) return false;
        at = end + 1;
      }
      continue;
    }
    if (name != "p" && name != "property") return false;
    for (std::size_t at = 0; at < value.size();) {
      const std::size_t end = std::min(value.find_first_of(";,", at), value.size());
      const std::string_view setting = value.substr(at, end - at);
      if (!common::in_table(kProperties, setting.substr(0, setting.find('=')))) return false;
      at = end + 1;
    }
  }
  return true;
}

// New-Item's link types: the link points where its target says, which the analysis does not follow.
bool links(std::string_view word) {
  const std::string lower = common::ascii_lower(word);
  const std::string_view w = lower;
  return w.find("symboliclink") != std::string_view::npos || w.find("junction") != std::string_view::npos ||
         w.find("hardlink") != std::string_view::npos;
}

// "wmic cpu get name": an alias's properties, on this machine (no /node), with no method called.
bool wmic_reads(std::span<const std::string> words) {
  if (words.size() < 2 || !common::ascii_iequals(words[1], "get")) return false;
  // A process's command line carries the tokens it was started with.
  if (common::ascii_iequals(words[0], "process") &&
      std::any_of(words.begin() + 2, words.end(), [](const std::string& w) {
        return w.find('*') != std::string::npos || common::ascii_lower(w).find("commandline") != std::string::npos;
      }))
    return false;
  return std::none_of(words.begin(), words.end(), [](const std::string& w) {
    return w.starts_with('/') || common::ascii_iequals(w, "call") || common::ascii_iequals(w, "set") ||
           common::ascii_iequals(w, "create") || common::ascii_iequals(w, "delete");
  });
}

// vstest.console's operands: test assemblies of the folder, by a relative name that stays below it.
bool vstest_assemblies_here(std::span<const std::string> words) {
  return std::all_of(words.begin(), words.end(), [](const std::string& w) {
    if (is_switch(w)) return true;
    const std::string lower = common::ascii_lower(w);
    return lower.ends_with(".dll") && lower.find_first_of(":~%") == std::string::npos && !lower.starts_with('\\') &&
           !value_leaves("=" + lower);
  });
}

bool windows_words(const Form& form, std::span<const std::string> words) {
  if (form.words == Words::none) return words.empty();
  if (form.key == "msbuild" && !msbuild_words(words)) return false;
  if (form.key == "vstest.console" && !vstest_assemblies_here(words)) return false;
  if (form.key == "wmic" && !wmic_reads(words)) return false;
  const bool letters = form.key == "findstr";
  for (const auto& word : words) {
    if (form.key == "new-item" && links(word)) return false;
    const bool option = is_switch(word);
    if (option && value_leaves(word)) return false;
    if (form.words == Words::any || form.key == "msbuild") continue;
    const std::string w = common::ascii_lower(word);
    if (form.words == Words::listed ? !names_switch(form.switches, w)
                                    : option && !known_switch(form.switches, w, letters))
      return false;
  }
  return true;
}

// py's choice of version (-3, -3.12, -V:3.12) comes before python's own words.
bool py_version(std::string_view a) {
  return a.starts_with("-V:") || (a.size() > 1 && a[0] == '-' && a[1] >= '2' && a[1] <= '3' &&
                                  a.find_first_not_of("0123456789.", 1) == std::string_view::npos);
}

// "sed -n 1,20p FILE...": addresses of lines and p, nothing that writes, reads a script or runs a command.
bool prints_lines_by_number(std::span<const std::string> args) {
  if (args.size() < 4 || args[1] != "-n") return false;
  // -i and --in-place write the lines printed over the file read.
  if (std::any_of(args.begin() + 3, args.end(), [](const std::string& w) { return w.starts_with('-'); })) return false;
  const std::string_view script = args[2];
  return script.size() > 1 && script.ends_with('p') && script.find_first_not_of("0123456789,$", 0) == script.size() - 1;
}

// sqlite3 writes the database it opens, which nothing else here judges as a write: Windows drops a name's trailing
// dots and spaces and takes a short name for its long one, so ".git.\hooks\x" and "GIT~1\hooks\x" are below .git.
bool database_named_plainly(std::span<const std::string> args) {
  for (std::size_t k = 1; k < args.size(); ++k) {
    const std::string& w = args[k];
    if (w == "-separator" || w == "-newline" || w == "-nullvalue") {
      ++k;
      continue;
    }
    if (w.starts_with('-')) continue;
    for (std::size_t at = 0; at <= w.size();) {
      const std::size_t end = std::min(w.find_first_of("\\/", at), w.size());
      const std::string_view piece = std::string_view(w).substr(at, end - at);
      at = end + 1;
      if (piece == "." || piece == ".." || piece.empty()) continue;
      if (piece.back() == '.' || piece.back() == ' ') return false;
      if (const auto tilde = piece.find('~'); tilde != std::string_view::npos && tilde + 1 < piece.size() &&
                                              piece[tilde + 1] >= '0' && piece[tilde + 1] <= '9')
        return false;
    }
    return true;
  }
  return true;
}

// The POSIX form of a cross-platform tool. A word of cmd that begins with "/" is a rooted path to such a tool,
// which cmd's analysis takes for a switch; a value written on to an option is checked by Windows rules too.
bool posix_form(const Exec& exec, WindowsShell shell) {
  if (exec.head == "sed" && !prints_lines_by_number(exec.args)) return false;
  if (exec.head == "sqlite3" && !database_named_plainly(exec.args)) return false;
  // Nothing confines the Windows shells: a recursive grep reads every file below, .env and keys included.
  // A long option may be cut to any prefix (--rec, --der, --dir=recurse).
  if (exec.head == "grep" && std::any_of(exec.args.begin() + 1, exec.args.end(), [](const std::string& w) {
        if (w.size() > 1 && w[0] == '-' && w[1] != '-') return w.find_first_of("rRd") != std::string::npos;
        if (!w.starts_with("--") || w.size() == 2) return false;
        const std::string_view option = std::string_view(w).substr(2, w.find('=') - 2);
        return std::string_view("recursive").starts_with(option) ||
               std::string_view("dereference-recursive").starts_with(option) ||
               std::string_view("directories").starts_with(option);
      }))
    return false;
  // wc opens the names its list file holds, which no one judged: another user's files, or \\host\share, where
  // Windows signs in with the user's own credentials. --f is the only long option it begins.
  if (exec.head == "wc" &&
      std::any_of(exec.args.begin() + 1, exec.args.end(), [](const std::string& w) { return w.starts_with("--f"); }))
    return false;
  // cmake --build hands the words after "--" to the native tool: under the Visual Studio generators, msbuild.
  std::size_t end = exec.args.size();
  if (exec.head == "cmake" && exec.args.size() > 2 && exec.args[1] == "--build") {
    const auto split = std::find(exec.args.begin() + 2, exec.args.end(), "--");
    // Only switches: a project or response file named there is one the line chose, outside as well. msbuild takes
    // "-" switches as it takes "/" ones; ninja's tools (-t msvc runs a command) and files are not listed.
    const auto native = [](const std::string& w) {
      return w.starts_with('/') || w.starts_with('@') || (w.starts_with('-') && w.size() > 1);
    };
    if (split != exec.args.end() && split + 1 != exec.args.end()) {
      const std::span<const std::string> tail(split + 1, exec.args.end());
      if (!ninja_jobs_only(tail) &&
          (!std::all_of(tail.begin(), tail.end(), native) || !msbuild_words(tail) ||
           std::any_of(tail.begin(), tail.end(), [](const std::string& w) { return value_leaves(w); })))
        return false;
      end = static_cast<std::size_t>(split - exec.args.begin());
    }
  }
  Exec as_posix{exec.head, {exec.head}, exec.dynamic_args};
  for (std::size_t k = 1; k < end; ++k) {
    const std::string& w = exec.args[k];
    if ((shell == WindowsShell::cmd && w.starts_with('/')) || (is_switch(w) && value_leaves(w))) return false;
    if (exec.head == "py" && k == as_posix.args.size() && py_version(w)) continue;
    as_posix.args.push_back(w);
  }
  if (exec.head == "py") as_posix.head = as_posix.args[0] = "python";
  if (!known_safe_form(as_posix)) return false;
  // python -m MODULE: the module's words by the module's own form, as the POSIX analysis judges them.
  if (as_posix.head != "python" && as_posix.head != "python3") return true;
  const auto m = std::find(as_posix.args.begin() + 1, as_posix.args.end(), "-m");
  if (m == as_posix.args.end() || m + 1 == as_posix.args.end()) return true;
  Exec module{*(m + 1), {m + 1, as_posix.args.end()}, exec.dynamic_args};
  return known_safe_form(module);
}

// gradlew and mvnw of the project take their tools' forms; other files of it are judged where they lie.
bool known_file(const Exec& exec) {
  std::string name = common::ascii_lower(last_component(exec.args[0]));
  for (std::string_view ext : {".bat", ".cmd", ".exe"})
    if (name.ends_with(ext)) name.resize(name.size() - ext.size());
  if (name != "gradlew" && name != "mvnw") return true;
  // Nothing confines them here: a property naming a folder elsewhere (-Dmaven.repo.local=C:\...) writes there.
  for (std::size_t k = 1; k < exec.args.size(); ++k)
    if (is_switch(exec.args[k]) && value_leaves(exec.args[k])) return false;
  Exec as_tool = exec;
  as_tool.head = name == "gradlew" ? "gradle" : "mvn";
  return known_safe_form(as_tool);
}

// A command word that names a file rather than a command found by name: a folder before it, and in PowerShell
// not a cmdlet qualified by its module (Microsoft.PowerShell.Utility\Get-Date).
bool names_file(std::string_view word, WindowsShell shell) {
  if (std::none_of(word.begin(), word.end(), [](char c) { return c == '\\' || c == '/'; })) return false;
  if (shell == WindowsShell::cmd) return true;
  const std::string_view last = last_component(word);
  return word.starts_with('.') || word.starts_with('\\') || word.starts_with('/') || word.starts_with('~') ||
         (word.size() > 1 && word[1] == ':') || last.find('.') != std::string_view::npos ||
         last.find('-') == std::string_view::npos;
}

}  // namespace

bool names_sort_output(std::string_view program, std::string_view word) {
  return program == "sort" && (common::ascii_iequals(word, "/o") || common::ascii_iequals(word, "/output"));
}

bool has_windows_form(std::string_view name) { return !name.empty() && find(kCmd | kPs | kProgram, name); }

bool cross_platform_tool(std::string_view name) {
  const Form* form = find(kProgram, name);
  return form && form->words == Words::posix;
}

bool native_switch(std::string_view program, std::string_view word) {
  if (word.size() < 2 || word[0] != '/') return false;
  const Form* form = find(kProgram, program);
  if (!form || (form->words != Words::switches && form->words != Words::listed)) return false;
  return known_switch(form->switches, common::ascii_lower(word), form->key == "findstr");
}

bool known_windows_form(const Exec& exec, WindowsShell shell) {
  if (exec.args.empty() || exec.head.empty() || exec.dynamic_args || !plain_program_name(exec.args[0])) return false;
  const std::string_view word = exec.args[0];
  // gradlew.bat in cmd's current folder is the project's: cmd looks there before the search path.
  const bool dotted = word.size() > 4 && word[word.size() - 4] == '.';
  if (names_file(word, shell) ||
      (shell == WindowsShell::cmd && dotted &&
       (common::ascii_iequals(word, "gradlew.bat") || common::ascii_iequals(word, "mvnw.cmd"))))
    return known_file(exec);
  // A name with its program's ending is that file on the search path, never a command of the shell itself.
  const std::string_view ending = word.substr(word.size() - std::min<std::size_t>(4, word.size()));
  const bool program_file = dotted && (common::ascii_iequals(ending, ".exe") || common::ascii_iequals(ending, ".com"));
  std::span<const std::string> words(exec.args.begin() + 1, exec.args.end());
  const bool subcommands = !words.empty() && has_subcommands(exec.head);
  const std::uint8_t own = shell == WindowsShell::cmd ? kCmd : kPs;
  const Form* form = nullptr;
  for (const std::uint8_t where : {program_file ? std::uint8_t{0} : own, std::uint8_t{kProgram}}) {
    if (!where) continue;
    if (subcommands) form = find(where, exec.head + " " + common::ascii_lower(words[0]));
    if (form) {
      words = words.subspan(1);
      break;
    }
    if ((form = find(where, exec.head))) break;
  }
  if (!form) return false;
  if (form->words == Words::posix) return posix_form(exec, shell);
  return windows_words(*form, words);
}

}  // namespace vantro::policy_core::windows
