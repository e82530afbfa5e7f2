#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "effect_words.hpp"
#include "python_reader.hpp"
#include "vantro/policy_core/posix_analyzer.hpp"
#include "vantro/policy_core/posix_paths.hpp"
#include "vantro/policy_core/text.hpp"

namespace vantro::policy_core {
namespace {

// The modules of python's own library (and yaml's), any of which its libraries may import in turn.
constexpr std::string_view kLibraryModules =
    "__future__ _abc _aix_support _android_support _apple_support _ast _asyncio _bisect _blake2 _bootsubprocess "
    "_bz2 _codecs _codecs_cn _codecs_hk _codecs_iso2022 _codecs_jp _codecs_kr _codecs_tw _collections "
    "_collections_abc _colorize _compat_pickle _compression _contextvars _crypt _csv _ctypes _curses _curses_panel "
    "_datetime _dbm _decimal _elementtree _frozen_importlib _frozen_importlib_external _functools _gdbm _hashlib "
    "_heapq _imp _io _ios_support _json _locale _lsprof _lzma _markupbase _md5 _msi _multibytecodec "
    "_multiprocessing _opcode _opcode_metadata _operator _osx_support _overlapped _pickle _posixshmem "
    "_posixsubprocess _py_abc _pydatetime _pydecimal _pyio _pylong _pyrepl _queue _random _scproxy _sha1 _sha256 "
    "_sha3 _sha512 _signal _sitebuiltins _socket _sqlite3 _sre _ssl _stat _statistics _string _strptime _struct "
    "_symtable _sysconfig _thread _threading_local _tkinter _tokenize _tracemalloc _typing _uuid _warnings _weakref "
    "_weakrefset _winapi _yaml _zoneinfo abc aifc annotationlib antigravity argparse array ast asynchat asyncio "
    "asyncore atexit audioop base64 bdb binascii bisect builtins bz2 cProfile calendar cgi cgitb chunk cmath cmd "
    "code codecs codeop collections colorsys compileall compression concurrent configparser contextlib contextvars "
    "copy copyreg crypt csv ctypes curses dataclasses datetime dbm decimal difflib dis distutils doctest email "
    "encodings ensurepip enum errno faulthandler fcntl filecmp fileinput fnmatch fractions ftplib functools gc "
    "genericpath getopt getpass gettext glob graphlib grp gzip hashlib heapq hmac html http idlelib imaplib imghdr "
    "imp importlib inspect io ipaddress itertools json keyword lib2to3 linecache locale logging lzma mailbox "
    "mailcap marshal math mimetypes mmap modulefinder msilib msvcrt multiprocessing netrc nis nntplib nt ntpath "
    "nturl2path numbers opcode operator optparse os ossaudiodev pathlib pdb pickle pickletools pipes pkgutil "
    "platform plistlib poplib posix posixpath pprint profile pstats pty pwd py_compile pyclbr pydoc pydoc_data "
    "pyexpat queue quopri random re readline reprlib resource rlcompleter runpy sched secrets select selectors "
    "shelve shlex shutil signal site smtpd smtplib sndhdr socket socketserver spwd sqlite3 sre_compile "
    "sre_constants sre_parse ssl stat statistics string stringprep struct subprocess sunau symtable sys sysconfig "
    "syslog tabnanny tarfile telnetlib tempfile termios textwrap this threading time timeit tkinter token tokenize "
    "tomllib trace traceback tracemalloc tty turtle turtledemo types typing unicodedata unittest urllib uu uuid "
    "venv warnings wave weakref webbrowser winreg winsound wsgiref xdrlib xml xmlrpc yaml zipapp zipfile zipimport "
    "zlib zoneinfo "
    // pandas and what it imports.
    "pandas numpy dateutil pytz tzdata six pyarrow openpyxl ";

// The working folder is the first place python looks for a module: one there named as a library's is what runs
// when that library is imported, whichever step left it.
// The script run (`own`) is only its own text again, should a library import it by its name.
bool shadows_a_library(const std::string& folder, const std::optional<std::string>& own) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!effects::in_list(kLibraryModules, name.substr(0, name.find('.'))) || it->path() == own) continue;
    if (!it->is_directory(ec)) {
      if (name.ends_with(".py") || name.ends_with(".pyc") || name.ends_with(".so")) return true;
      continue;
    }
    std::error_code inner;
    for (fs::directory_iterator in(it->path(), inner), stop; !inner && in != stop; in.increment(inner))
      if (in->path().filename().string().starts_with("__init__.")) return true;
  }
  return false;
}

// Python takes a compiled module (x.so, x.cpython-312-x86_64-linux-gnu.so) before the x.py beside it.
bool native_beside(const std::filesystem::path& source) {
  namespace fs = std::filesystem;
  const std::string stem = source.stem().string() + ".";
  std::error_code ec;
  for (fs::directory_iterator it(source.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(stem) && name.ends_with(".so")) return true;
  }
  return false;
}

}  // namespace

bool PosixAnalyzer::record_python_reads(const std::string& code, const AnalysisState& state,
                                        const std::optional<std::string>& script,
                                        const std::vector<std::string>* argv) {
  const auto reads = read_python_code(code, argv);
  if (!reads) return false;
  // The environment is where secrets live: a variable read by a secret's name asks.
  if (std::any_of(reads->variables.begin(), reads->variables.end(),
                  [](const std::string& v) { return effects::secret_name(v); }))
    return false;
  // Python looks for modules in the working folder first (a script's own folder when it runs one), the ones its
  // libraries import in turn too: a module or a folder the line wrote there may be what runs.
  const auto here = script ? std::optional<std::string>(script->substr(0, script->rfind('/')))
                           : resolve_value(".", state.cwd).resolved;
  if (here && shadows_a_library(*here, script)) return false;
  if (here && std::any_of(fetched_.begin(), fetched_.end(), [&](const std::string& f) {
        if (f == script || !path_starts_with(f, *here) || f.size() <= here->size() + 1) return false;
        const std::string_view rest = std::string_view(f).substr(here->size() + 1);
        return rest.find('/') != std::string_view::npos || rest.ends_with(".py") || rest.ends_with(".pyc") ||
               rest.ends_with(".so") || rest.ends_with(".pth");
      }))
    return false;
  // The project's own modules run as python -m runs them: each a regular file here that nothing in the line
  // wrote, a package's __init__ with it.
  std::vector<ResolvedPath> scripts;
  auto regular = [&](const std::string& candidate) -> std::optional<ResolvedPath> {
    ResolvedPath path = resolve_value(candidate, here);
    struct stat st;
    if (path.zone != Zone::workspace || !path.resolved || is_fetched(path.resolved) ||
        ::stat(path.resolved->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !here ||
        native_beside(std::filesystem::path(*here) / candidate))
      return std::nullopt;
    return path;
  };
  for (const auto& m : reads->project) {
    std::string prefix;
    for (std::size_t at = 0;;) {
      const std::size_t slash = m.find('/', at);
      prefix = m.substr(0, slash);
      const bool leaf = slash == std::string::npos;
      if (auto package = regular(prefix + "/__init__.py")) scripts.push_back(*package);
      else if (auto file = leaf ? regular(prefix + ".py") : std::nullopt) scripts.push_back(*file);
      else return false;
      if (leaf) break;
      at = slash + 1;
    }
  }
  std::vector<ResolvedPath> read;
  for (const auto& path : reads->files) read.push_back(resolve_value(path, state.cwd));
  for (const auto& path : reads->folders) read.push_back(resolve_value(path, state.cwd));
  // A Path made of a folder, or a loop over a listing, reads what the folder holds.
  if (std::any_of(read.begin(), read.end(), [&](const ResolvedPath& p) { return lists_secrets_below(p); }))
    return false;
  for (const auto& path : reads->listed) read.push_back(resolve_value(path, state.cwd));
  for (auto& path : read) out_.emplace_back(PathAccess{std::move(path), Access::read});
  for (const auto& path : reads->writes) {
    out_.emplace_back(PathAccess{resolve_value(path, state.cwd), Access::write});
    note_fetched(std::get<PathAccess>(out_.back()).target);
  }
  for (auto& s : scripts) out_.emplace_back(Script{"python", std::move(s)});
  return true;
}

bool PosixAnalyzer::inline_code_reads(std::string_view name, const std::string& code, const AnalysisState& state,
                                      std::span<const Word> args, std::size_t k, bool attached) {
  std::optional<std::vector<std::string>> argv;
  if ((name == "python" || name == "python3") && (attached ? k + 1 : k + 2) <= args.size())
    argv = python_argv(args[k].literal_text() == "-" ? "-" : "-c", args.subspan(attached ? k + 1 : k + 2));
  return record_inline_reads(name, code, state, argv ? &*argv : nullptr) ||
         (name == "ruby" && project_library_constants(args.first(k), code, state));
}

bool PosixAnalyzer::lists_secrets_below(const ResolvedPath& folder) const {
  namespace fs = std::filesystem;
  constexpr std::size_t kMaxListed = 20000;
  std::error_code ec;
  if (folder.zone != Zone::workspace || !folder.resolved || !fs::is_directory(*folder.resolved, ec)) return false;
  std::size_t seen = 0;
  fs::recursive_directory_iterator it(*folder.resolved, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (++seen > kMaxListed || is_sensitive_file_name(it->path().filename().string())) return true;
    if (resolve_value(it->path().string(), std::nullopt).zone != Zone::workspace) return true;
  }
  return static_cast<bool>(ec);
}

}  // namespace vantro::policy_core
