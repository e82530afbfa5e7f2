#include "vantro/policy_core/command_spec.hpp"

#include <array>

namespace vantro::policy_core {
namespace {

constexpr FlagKind S = FlagKind::switch_;
constexpr FlagKind V = FlagKind::value;
constexpr FlagKind P = FlagKind::path;
constexpr FlagKind O = FlagKind::output;
using N = std::string_view;

constexpr FlagSpec kRm[] = {{"-r", S}, {"-R", S}, {"--recursive", S}, {"-f", S},       {"--force", S},
                            {"-d", S}, {"-i", S}, {"-v", S},          {"--verbose", S}};
constexpr FlagSpec kShred[] = {{"-n", V}, {"--iterations", V}, {"-s", V}, {"--size", V}};
constexpr FlagSpec kTouch[] = {{"-a", S},     {"-m", S}, {"-c", S}, {"--no-create", S}, {"-d", V},
                               {"--date", V}, {"-t", V}, {"-r", P}, {"--reference", P}};
constexpr FlagSpec kMkdir[] = {{"-p", S}, {"--parents", S}, {"-v", S}, {"--verbose", S}, {"-m", V}, {"--mode", V}};
constexpr FlagSpec kTee[] = {{"-a", S}, {"--append", S}, {"-i", S}, {"--ignore-interrupts", S}};
constexpr FlagSpec kTruncate[] = {{"-s", V}, {"--size", V}, {"-r", P}, {"--reference", P}};
constexpr FlagSpec kChmod[] = {{"-R", S}, {"--recursive", S}, {"--from", V}, {"--reference", P}};
constexpr FlagSpec kChown[] = {{"-R", S}, {"--recursive", S}, {"--reference", P}};
constexpr FlagSpec kGrep[] = {{"-i", S},
                              {"--ignore-case", S},
                              {"-v", S},
                              {"--invert-match", S},
                              {"-n", S},
                              {"--line-number", S},
                              {"-r", S},
                              {"-R", S},
                              {"--recursive", S},
                              {"-H", S},
                              {"-h", S},
                              {"-c", S},
                              {"--count", S},
                              {"-l", S},
                              {"--files-with-matches", S},
                              {"-L", S},
                              {"--files-without-match", S},
                              {"-o", S},
                              {"--only-matching", S},
                              {"-w", S},
                              {"--word-regexp", S},
                              {"-x", S},
                              {"--line-regexp", S},
                              {"-E", S},
                              {"--extended-regexp", S},
                              {"-F", S},
                              {"--fixed-strings", S},
                              {"-G", S},
                              {"-P", S},
                              {"--perl-regexp", S},
                              {"-s", S},
                              {"--no-messages", S},
                              {"-q", S},
                              {"--quiet", S},
                              {"-a", S},
                              {"--text", S},
                              {"-I", S},
                              {"-z", S},
                              {"-Z", S},
                              {"--null", S},
                              {"-b", S},
                              {"-T", S},
                              {"--color", S},
                              {"--colour", S},
                              {"--line-buffered", S},
                              {"--label", V},
                              {"-e", V},
                              {"--regexp", V},
                              {"-m", V},
                              {"--max-count", V},
                              {"-A", V},
                              {"--after-context", V},
                              {"-B", V},
                              {"--before-context", V},
                              {"-C", V},
                              {"--context", V},
                              {"-d", V},
                              {"--directories", V},
                              {"--include", V},
                              {"--exclude", V},
                              {"--exclude-dir", V},
                              {"-f", P},
                              {"--file", P}};
// GNU grep's own: ag and ack read some of the same letters otherwise ("ag -D" is a switch).
constexpr FlagSpec kGnuGrepOwn[] = {{"--no-ignore-case", S},
                                    {"--null-data", S},
                                    {"-U", S},
                                    {"--binary", S},
                                    {"-y", S},
                                    {"--byte-offset", S},
                                    {"--with-filename", S},
                                    {"--no-filename", S},
                                    {"--silent", S},
                                    {"--dereference-recursive", S},
                                    {"--initial-tab", S},
                                    {"--no-group-separator", S},
                                    {"--basic-regexp", S},
                                    {"-0", S},
                                    {"-1", S},
                                    {"-2", S},
                                    {"-3", S},
                                    {"-4", S},
                                    {"-5", S},
                                    {"-6", S},
                                    {"-7", S},
                                    {"-8", S},
                                    {"-9", S},
                                    {"--binary-files", V},
                                    {"-D", V},
                                    {"--devices", V},
                                    {"--group-separator", V},
                                    {"--exclude-from", P}};

template <std::size_t A, std::size_t B>
constexpr std::array<FlagSpec, A + B> joined(const FlagSpec (&a)[A], const FlagSpec (&b)[B]) {
  std::array<FlagSpec, A + B> out{};
  for (std::size_t i = 0; i < A; ++i) out[i] = a[i];
  for (std::size_t i = 0; i < B; ++i) out[A + i] = b[i];
  return out;
}
constexpr auto kGnuGrep = joined(kGrep, kGnuGrepOwn);

constexpr FlagSpec kRg[] = {{"-i", S},
                            {"--ignore-case", S},
                            {"-v", S},
                            {"--invert-match", S},
                            {"-n", S},
                            {"--line-number", S},
                            {"-S", S},
                            {"--smart-case", S},
                            {"-u", S},
                            {"--unrestricted", S},
                            {"--hidden", S},
                            {"-c", S},
                            {"--count", S},
                            {"-l", S},
                            {"--files-with-matches", S},
                            {"-w", S},
                            {"--word-regexp", S},
                            {"-x", S},
                            {"--line-regexp", S},
                            {"-F", S},
                            {"--fixed-strings", S},
                            {"-o", S},
                            {"--only-matching", S},
                            {"-N", S},
                            {"--no-line-number", S},
                            {"--no-heading", S},
                            {"--column", S},
                            {"--files", S},
                            {"--no-ignore", S},
                            {"--json", S},
                            {"-p", S},
                            {"--pretty", S},
                            {"--color", V},
                            {"--max-depth", V},
                            {"-j", V},
                            {"--threads", V},
                            {"-e", V},
                            {"--regexp", V},
                            {"-g", V},
                            {"--glob", V},
                            {"-t", V},
                            {"--type", V},
                            {"-T", V},
                            {"--type-not", V},
                            {"-m", V},
                            {"--max-count", V},
                            {"-A", V},
                            {"--after-context", V},
                            {"-B", V},
                            {"--before-context", V},
                            {"-C", V},
                            {"--context", V},
                            {"-f", P},
                            {"--file", P},
                            // What its documentation adds that only shapes the matching, the walk and the output;
                            // --pre runs a command on each file and -z a decompressor from the PATH: both ask. Help and
                            // version are known only alone, where nothing else is read.
                            {"--auto-hybrid-regex", S},
                            {"--no-auto-hybrid-regex", S},
                            {"--binary", S},
                            {"--no-binary", S},
                            {"--block-buffered", S},
                            {"--no-block-buffered", S},
                            {"-b", S},
                            {"--byte-offset", S},
                            {"--no-byte-offset", S},
                            {"-s", S},
                            {"--case-sensitive", S},
                            {"--count-matches", S},
                            {"--crlf", S},
                            {"--no-crlf", S},
                            {"--debug", S},
                            {"--trace", S},
                            {"--files-without-match", S},
                            {"-L", S},
                            {"--follow", S},
                            {"--no-follow", S},
                            {"--glob-case-insensitive", S},
                            {"--no-glob-case-insensitive", S},
                            {"--heading", S},
                            {"--no-hidden", S},
                            {"-.", S},
                            {"--ignore-file-case-insensitive", S},
                            {"--no-ignore-file-case-insensitive", S},
                            {"--include-zero", S},
                            {"--no-include-zero", S},
                            {"--line-buffered", S},
                            {"--no-line-buffered", S},
                            {"--max-columns-preview", S},
                            {"--no-max-columns-preview", S},
                            {"--mmap", S},
                            {"--no-mmap", S},
                            {"-U", S},
                            {"--multiline", S},
                            {"--no-multiline", S},
                            {"--multiline-dotall", S},
                            {"--no-multiline-dotall", S},
                            {"--no-config", S},
                            {"-I", S},
                            {"--no-filename", S},
                            {"-H", S},
                            {"--with-filename", S},
                            {"--no-ignore-dot", S},
                            {"--no-ignore-exclude", S},
                            {"--no-ignore-files", S},
                            {"--no-ignore-global", S},
                            {"--no-ignore-messages", S},
                            {"--no-ignore-parent", S},
                            {"--no-ignore-vcs", S},
                            {"--no-messages", S},
                            {"--no-pcre2-unicode", S},
                            {"--pcre2-unicode", S},
                            {"--no-unicode", S},
                            {"--unicode", S},
                            {"--no-require-git", S},
                            {"--require-git", S},
                            {"-0", S},
                            {"--null", S},
                            {"--null-data", S},
                            {"--one-file-system", S},
                            {"--no-one-file-system", S},
                            {"--passthru", S},
                            {"--passthrough", S},
                            {"-P", S},
                            {"--pcre2", S},
                            {"--no-pcre2", S},
                            {"--pcre2-version", S},
                            {"--no-pre", S},
                            {"-q", S},
                            {"--quiet", S},
                            {"--stats", S},
                            {"--no-stats", S},
                            {"-a", S},
                            {"--text", S},
                            {"--no-text", S},
                            {"--trim", S},
                            {"--no-trim", S},
                            {"--type-list", S},
                            {"--vimgrep", S},
                            {"--no-context-separator", S},
                            {"--no-column", S},
                            {"--no-fixed-strings", S},
                            {"--no-invert-match", S},
                            {"--no-json", S},
                            {"--no-search-zip", S},
                            {"--sort-files", S},
                            {"--no-sort-files", S},
                            {"--no-encoding", S},
                            {"--colors", V},
                            {"--context-separator", V},
                            {"--dfa-size-limit", V},
                            {"-E", V},
                            {"--encoding", V},
                            {"--engine", V},
                            {"--field-context-separator", V},
                            {"--field-match-separator", V},
                            {"--iglob", V},
                            {"-M", V},
                            {"--max-columns", V},
                            {"--max-filesize", V},
                            {"--path-separator", V},
                            {"--pre-glob", V},
                            {"--regex-size-limit", V},
                            {"-r", V},
                            {"--replace", V},
                            {"--sort", V},
                            {"--sortr", V},
                            {"--type-add", V},
                            {"--type-clear", V},
                            {"--ignore-file", P},
                            {"-d", V}};

// The silver searcher: its file types are switches of their own (--cpp); -p names an ignore file it reads.
constexpr FlagSpec kAg[] = {{"-i", S},
                            {"--ignore-case", S},
                            {"-s", S},
                            {"--case-sensitive", S},
                            {"-S", S},
                            {"--smart-case", S},
                            {"-v", S},
                            {"--invert-match", S},
                            {"-w", S},
                            {"--word-regexp", S},
                            {"-Q", S},
                            {"--literal", S},
                            {"-l", S},
                            {"--files-with-matches", S},
                            {"-L", S},
                            {"--files-without-matches", S},
                            {"-c", S},
                            {"--count", S},
                            {"-o", S},
                            {"--only-matching", S},
                            {"--nocolor", S},
                            {"--color", S},
                            {"--noheading", S},
                            {"--heading", S},
                            {"--nogroup", S},
                            {"--group", S},
                            {"--column", S},
                            {"--vimgrep", S},
                            {"--numbers", S},
                            {"--nonumbers", S},
                            {"--filename", S},
                            {"--nofilename", S},
                            {"-H", S},
                            {"--break", S},
                            {"--nobreak", S},
                            {"-u", S},
                            {"--unrestricted", S},
                            {"--hidden", S},
                            {"-U", S},
                            {"--skip-vcs-ignores", S},
                            {"-t", S},
                            {"--all-text", S},
                            {"-a", S},
                            {"--all-types", S},
                            {"-n", S},
                            {"--norecurse", S},
                            {"-0", S},
                            {"--null", S},
                            {"--print0", S},
                            {"--silent", S},
                            {"--stats", S},
                            {"--one-device", S},
                            {"--search-binary", S},
                            {"-z", S},
                            {"--search-zip", S},
                            {"--depth", V},
                            {"-G", V},
                            {"--file-search-regex", V},
                            {"--ignore", V},
                            {"--ignore-dir", V},
                            {"-m", V},
                            {"--max-count", V},
                            {"-W", V},
                            {"--width", V},
                            {"--workers", V},
                            {"-g", V},
                            {"-p", P},
                            {"--path-to-ignore", P},
                            {"--cpp", S},
                            {"--cc", S},
                            {"--python", S},
                            {"--js", S},
                            {"--ts", S},
                            {"--go", S},
                            {"--rust", S},
                            {"--ruby", S},
                            {"--java", S},
                            {"--kotlin", S},
                            {"--shell", S},
                            {"--html", S},
                            {"--css", S},
                            {"--json", S},
                            {"--yaml", S},
                            {"--markdown", S},
                            {"--make", S},
                            {"--cmake", S},
                            {"--csharp", S},
                            {"--php", S},
                            {"--perl", S},
                            {"--lua", S},
                            {"--swift", S},
                            {"--scala", S},
                            {"--haskell", S},
                            {"--elixir", S},
                            {"--sql", S},
                            {"--objc", S},
                            {"--protobuf", S},
                            {"--vue", S},
                            {"--hh", S},
                            {"--text", S}};
// bat reads its files; --pager names a program to run, and its configuration and cache options write the home.
constexpr FlagSpec kBat[] = {{"-n", S},
                             {"--number", S},
                             {"-p", S},
                             {"--plain", S},
                             {"-P", S},
                             {"-A", S},
                             {"--show-all", S},
                             {"-u", S},
                             {"--unbuffered", S},
                             {"-s", S},
                             {"--squeeze-blank", S},
                             {"-d", S},
                             {"--diff", S},
                             {"-S", S},
                             {"--chop-long-lines", S},
                             {"-f", S},
                             {"--force-colorization", S},
                             {"--list-languages", S},
                             {"--list-themes", S},
                             {"--paging", V},
                             {"-l", V},
                             {"--language", V},
                             {"-r", V},
                             {"--line-range", V},
                             {"-H", V},
                             {"--highlight-line", V},
                             {"--theme", V},
                             {"--style", V},
                             {"--tabs", V},
                             {"--wrap", V},
                             {"--terminal-width", V},
                             {"--color", V},
                             {"--italic-text", V},
                             {"--decorations", V},
                             {"--file-name", V},
                             {"-m", V},
                             {"--map-syntax", V},
                             {"--diff-context", V},
                             {"--nonprintable-notation", V}};
constexpr FlagSpec kAwk[] = {{"-v", V},       {"-F", V},     {"--field-separator", V},
                             {"-f", P},       {"--file", P}, {"-e", V},
                             {"--source", V}, {"-E", P},     {"--exec", P},
                             {"-l", V},       {"--load", V}, {"-i", P},
                             {"--include", P}};
constexpr FlagSpec kCp[] = {{"-r", S}, {"-R", S},      {"--recursive", S}, {"-f", S}, {"--force", S},
                            {"-p", S}, {"-v", S},      {"--verbose", S},   {"-t", V}, {"--target-directory", V},
                            {"-S", V}, {"--suffix", V}};
constexpr FlagSpec kLn[] = {{"-s", S}, {"--symbolic", S},         {"-f", S}, {"--force", S},
                            {"-t", V}, {"--target-directory", V}, {"-S", V}, {"--suffix", V}};
constexpr FlagSpec kInstall[] = {
    {"-D", S},      {"-d", S},       {"--directory", S}, {"-t", V},     {"--target-directory", V},
    {"-S", V},      {"--suffix", V}, {"-m", V},          {"--mode", V}, {"-o", V},
    {"--owner", V}, {"-g", V},       {"--group", V}};
constexpr FlagSpec kRsync[] = {{"-a", S},
                               {"--archive", S},
                               {"-r", S},
                               {"--recursive", S},
                               {"-v", S},
                               {"--verbose", S},
                               {"-n", S},
                               {"--dry-run", S},
                               {"-z", S},
                               {"--compress", S},
                               {"--delete", S},
                               {"--del", S},
                               {"--delete-before", S},
                               {"--delete-during", S},
                               {"--delete-delay", S},
                               {"--delete-after", S},
                               {"--delete-excluded", S},
                               {"-e", V},
                               {"--rsh", V},
                               {"--exclude", V},
                               {"--include", V},
                               {"-f", V},
                               {"--filter", V},
                               {"--compare-dest", V},
                               {"--backup-dir", V},
                               {"-T", V},
                               {"--temp-dir", V},
                               {"--max-size", V},
                               {"--min-size", V},
                               {"--bwlimit", V},
                               {"--timeout", V},
                               {"--chmod", V},
                               {"--files-from", P}};

// diff shows the text of the file its --from-file or --to-file names beside each operand.
constexpr FlagSpec kDiff[] = {{"--from-file", P}, {"--to-file", P}, {"-X", P}, {"--exclude-from", P}};

// uniq writes what it keeps into its second operand.
constexpr FlagSpec kUniq[] = {{"-f", V}, {"--skip-fields", V}, {"-s", V}, {"--skip-chars", V},
                              {"-w", V}, {"--check-chars", V}};

constexpr N kTargetDir[] = {"-t", "--target-directory"};
constexpr N kReference[] = {"--reference"};
constexpr N kSearchOperand[] = {"-e", "--regexp", "-f", "--file"};
constexpr N kAwkOperand[] = {"-f", "--file", "-e", "--source", "-E", "--exec"};

using L = OperandLayout;
using A = AccessCode;

constexpr CommandSpec kReadOnlySpec{{}, {}, L::paths, A::read, A::read, {}, false, false};
constexpr CommandSpec kDiffSpec{kDiff, {}, L::paths, A::read, A::read, {}, false, false};
constexpr CommandSpec kUniqSpec{kUniq, {}, L::input_then_output, A::read, A::write, {}, false, false};
constexpr CommandSpec kXxdSpec{{}, {}, L::input_then_output, A::read, A::write, {}, false, false};
constexpr CommandSpec kRmSpec{kRm, {}, L::paths, A::delete_, A::read, {}, false, true};
constexpr CommandSpec kShredSpec{kShred, {}, L::paths, A::delete_, A::read, {}, false, true};
constexpr CommandSpec kTouchSpec{kTouch, {}, L::paths, A::write, A::read, {}, false, true};
constexpr CommandSpec kMkdirSpec{kMkdir, {}, L::paths, A::write, A::read, {}, false, true};
constexpr CommandSpec kTeeSpec{kTee, {}, L::paths, A::write, A::read, {}, false, true};
constexpr CommandSpec kTruncateSpec{kTruncate, {}, L::paths, A::write, A::read, {}, false, true};
constexpr CommandSpec kChmodSpec{kChmod, {}, L::mode_first, A::write, A::read, kReference, false, true};
constexpr CommandSpec kChownSpec{kChown, {}, L::mode_first, A::write, A::read, kReference, false, true};
constexpr CommandSpec kGrepSpec{kGrep, {}, L::pattern_first, A::read, A::read, kSearchOperand, false, true};
constexpr CommandSpec kGnuGrepSpec{kGnuGrep, {}, L::pattern_first, A::read, A::read, kSearchOperand, false, true};
constexpr CommandSpec kRgSpec{kRg, {}, L::pattern_first, A::read, A::read, kSearchOperand, false, true};
constexpr CommandSpec kAgSpec{kAg, {}, L::pattern_first, A::read, A::read, {}, false, true};
constexpr CommandSpec kBatSpec{kBat, {}, L::paths, A::read, A::read, {}, false, true};
constexpr CommandSpec kAwkSpec{kAwk, {}, L::pattern_first, A::read, A::read, kAwkOperand, false, true};
constexpr CommandSpec kCpSpec{kCp, kTargetDir, L::sources_then_destination, A::read, A::write, {}, false, true};
constexpr CommandSpec kMvSpec{kCp, kTargetDir, L::sources_then_destination, A::move, A::write, {}, false, true};
constexpr CommandSpec kLnSpec{kLn, kTargetDir, L::sources_then_destination, A::read, A::write, {}, false, true};
constexpr CommandSpec kInstallSpec{kInstall, kTargetDir, L::sources_then_destination, A::read, A::write, {},
                                   false,    true};
constexpr CommandSpec kRsyncSpec{kRsync, {}, L::sources_then_destination, A::read, A::write, {}, true, true, true};

struct Entry {
  N name;
  const CommandSpec* spec;
};
constexpr Entry kCommands[] = {{"cat", &kReadOnlySpec},
                               {"less", &kReadOnlySpec},
                               {"more", &kReadOnlySpec},
                               {"head", &kReadOnlySpec},
                               {"tail", &kReadOnlySpec},
                               {"wc", &kReadOnlySpec},
                               {"sort", &kReadOnlySpec},
                               {"uniq", &kUniqSpec},
                               {"strings", &kReadOnlySpec},
                               {"xxd", &kXxdSpec},
                               {"od", &kReadOnlySpec},
                               {"file", &kReadOnlySpec},
                               {"stat", &kReadOnlySpec},
                               {"readlink", &kReadOnlySpec},
                               {"du", &kReadOnlySpec},
                               {"md5", &kReadOnlySpec},
                               {"md5sum", &kReadOnlySpec},
                               {"sha1sum", &kReadOnlySpec},
                               {"sha256sum", &kReadOnlySpec},
                               {"shasum", &kReadOnlySpec},
                               {"base64", &kReadOnlySpec},
                               {"hexdump", &kReadOnlySpec},
                               {"nl", &kReadOnlySpec},
                               {"cut", &kReadOnlySpec},
                               {"column", &kReadOnlySpec},
                               {"diff", &kDiffSpec},
                               {"rm", &kRmSpec},
                               {"rmdir", &kRmSpec},
                               {"unlink", &kRmSpec},
                               {"shred", &kShredSpec},
                               {"touch", &kTouchSpec},
                               {"mkdir", &kMkdirSpec},
                               {"tee", &kTeeSpec},
                               {"truncate", &kTruncateSpec},
                               {"chmod", &kChmodSpec},
                               {"chown", &kChownSpec},
                               {"chgrp", &kChownSpec},
                               {"grep", &kGnuGrepSpec},
                               {"egrep", &kGnuGrepSpec},
                               {"fgrep", &kGnuGrepSpec},
                               {"ack", &kGrepSpec},
                               {"ag", &kAgSpec},
                               {"rg", &kRgSpec},
                               {"awk", &kAwkSpec},
                               {"gawk", &kAwkSpec},
                               {"mawk", &kAwkSpec},
                               {"nawk", &kAwkSpec},
                               {"cp", &kCpSpec},
                               {"mv", &kMvSpec},
                               {"ln", &kLnSpec},
                               {"install", &kInstallSpec},
                               {"rsync", &kRsyncSpec},
                               {"bat", &kBatSpec},
                               {"batcat", &kBatSpec}};

constexpr FlagSpec kEnv[] = {{"-i", S}, {"--ignore-environment", S},
                             {"-0", S}, {"--null", S},
                             {"-v", S}, {"--debug", S},
                             {"-u", V}, {"--unset", V},
                             {"-C", V}, {"--chdir", V},
                             {"-S", V}, {"--split-string", V}};
constexpr FlagSpec kSudo[] = {{"-n", S}, {"--non-interactive", S},
                              {"-k", S}, {"-K", S},
                              {"-b", S}, {"--background", S},
                              {"-E", S}, {"--preserve-env", S},
                              {"-H", S}, {"--set-home", S},
                              {"-i", S}, {"--login", S},
                              {"-s", S}, {"--shell", S},
                              {"-S", S}, {"--stdin", S},
                              {"-v", S}, {"--validate", S},
                              {"-l", S}, {"--list", S},
                              {"-A", S}, {"--askpass", S},
                              {"-P", S}, {"--preserve-groups", S},
                              {"-N", S}, {"--no-update", S},
                              {"-u", V}, {"--user", V},
                              {"-g", V}, {"--group", V},
                              {"-p", V}, {"--prompt", V},
                              {"-h", V}, {"--host", V},
                              {"-r", V}, {"--role", V},
                              {"-t", V}, {"--type", V},
                              {"-T", V}, {"--command-timeout", V},
                              {"-R", V}, {"--chroot", V},
                              {"-U", V}, {"--other-user", V},
                              {"-C", V}, {"--close-from", V}};
constexpr FlagSpec kNice[] = {{"-n", V}, {"--adjustment", V}};
constexpr FlagSpec kExec[] = {{"-c", S}, {"-l", S}, {"-a", V}};
constexpr FlagSpec kTime[] = {
    {"-p", S}, {"-v", S},       {"-a", S}, {"--append", S}, {"--verbose", S}, {"--portability", S},
    {"-o", O}, {"--output", O}, {"-f", V}, {"--format", V}};
constexpr FlagSpec kXargs[] = {{"-0", S},          {"--null", S},
                               {"-r", S},          {"--no-run-if-empty", S},
                               {"-t", S},          {"--verbose", S},
                               {"-x", S},          {"--exit", S},
                               {"-p", S},          {"--interactive", S},
                               {"-i", S},          {"-E", V},
                               {"--eof", V},       {"-I", V},
                               {"--replace", V},   {"-d", V},
                               {"--delimiter", V}, {"-L", V},
                               {"-l", V},          {"-n", V},
                               {"--max-args", V},  {"-P", V},
                               {"--max-procs", V}, {"-s", V},
                               {"--max-chars", V}, {"-a", P},
                               {"--arg-file", P}};
constexpr FlagSpec kStdbuf[] = {{"-i", V}, {"--input", V}, {"-o", V}, {"--output", V}, {"-e", V}, {"--error", V}};
constexpr FlagSpec kSetsid[] = {{"-f", S}, {"--fork", S}, {"-w", S}, {"--wait", S}, {"-c", S}, {"--ctty", S}};
constexpr FlagSpec kTimeout[] = {{"-v", S},           {"--verbose", S},   {"--preserve-status", S},
                                 {"--foreground", S}, {"-s", V},          {"--signal", V},
                                 {"-k", V},           {"--kill-after", V}};
constexpr FlagSpec kCommand[] = {{"-p", S}, {"-v", S}, {"-V", S}};
constexpr FlagSpec kPkexec[] = {{"--user", V}, {"--disable-internal-agent", S}, {"--keep-cwd", S}};
constexpr FlagSpec kIonice[] = {{"-c", V}, {"--class", V}, {"-n", V}, {"--classdata", V}, {"-t", S}, {"--ignore", S}};
constexpr FlagSpec kChrt[] = {{"-b", S}, {"--batch", S},         {"-d", S}, {"--deadline", S}, {"-f", S}, {"--fifo", S},
                              {"-i", S}, {"--idle", S},          {"-o", S}, {"--other", S},    {"-r", S}, {"--rr", S},
                              {"-R", S}, {"--reset-on-fork", S}, {"-v", S}, {"--verbose", S}};
constexpr FlagSpec kTaskset[] = {{"-c", S}, {"--cpu-list", S}, {"-a", S}, {"--all-tasks", S}};
constexpr FlagSpec kFakeroot[] = {{"-l", V}, {"--lib", V}, {"--faked", V},           {"-s", P},
                                  {"-i", P}, {"-u", S},    {"--unknown-is-real", S}, {"-b", V}};

// Tracers and profilers of the program they start; attaching to another process (-p) or setting its
// environment (-E) is not among their flags.
constexpr FlagSpec kStrace[] = {{"-f", S},
                                {"-F", S},
                                {"-c", S},
                                {"-C", S},
                                {"-w", S},
                                {"-T", S},
                                {"-t", S},
                                {"-r", S},
                                {"-y", S},
                                {"-k", S},
                                {"-i", S},
                                {"-q", S},
                                {"-v", S},
                                {"-x", S},
                                {"-z", S},
                                {"-Z", S},
                                {"-n", S},
                                {"-A", S},
                                {"-e", V},
                                {"-s", V},
                                {"-a", V},
                                {"-X", V},
                                {"-S", V},
                                {"-I", V},
                                {"-P", P},
                                {"-o", O},
                                {"--output", O},
                                {"--trace", V},
                                {"--string-limit", V},
                                {"--summary-only", S},
                                {"--summary", S},
                                {"--follow-forks", S},
                                {"--output-separately", S},
                                {"--columns", V},
                                {"--signal", V},
                                {"--status", V},
                                {"--quiet", V},
                                {"--timestamps", V},
                                {"--syscall-times", V},
                                {"--decode-fds", V}};
// perf's counting and sampling runs of the program it starts; attaching (-p, -t), watching the whole machine (-a,
// -C) or a cgroup (-G) is not among their flags.
constexpr FlagSpec kPerfStat[] = {
    {"-e", V},      {"--event", V},          {"-r", V},           {"--repeat", V},
    {"-d", S},      {"--detailed", S},       {"-x", V},           {"--field-separator", V},
    {"-I", V},      {"--interval-print", V}, {"-M", V},           {"--metrics", V},
    {"-j", S},      {"--json", S},           {"-v", S},           {"--verbose", S},
    {"-B", S},      {"--big-num", S},        {"--no-big-num", S}, {"-D", V},
    {"--delay", V}, {"--topdown", S},        {"-n", S},           {"--null", S},
    {"-q", S},      {"--quiet", S},          {"--no-inherit", S}, {"-o", O},
    {"--output", O}};
constexpr FlagSpec kPerfRecord[] = {{"-e", V},
                                    {"--event", V},
                                    {"-g", S},
                                    {"--call-graph", V},
                                    {"-F", V},
                                    {"--freq", V},
                                    {"-c", V},
                                    {"--count", V},
                                    {"-q", S},
                                    {"--quiet", S},
                                    {"-v", S},
                                    {"--verbose", S},
                                    {"-s", S},
                                    {"--stat", S},
                                    {"-T", S},
                                    {"--timestamp", S},
                                    {"-d", S},
                                    {"--data", S},
                                    {"--no-inherit", S},
                                    {"-b", S},
                                    {"--branch-any", S},
                                    {"-j", V},
                                    {"--branch-filter", V},
                                    {"-m", V},
                                    {"--mmap-pages", V},
                                    {"--all-user", S},
                                    {"-o", O},
                                    {"--output", O}};
constexpr FlagSpec kLtrace[] = {{"-f", S},       {"-c", S},         {"-C", S},           {"-S", S},       {"-i", S},
                                {"-r", S},       {"-t", S},         {"-T", S},           {"-L", S},       {"-b", S},
                                {"-n", V},       {"-s", V},         {"-e", V},           {"-a", V},       {"-A", V},
                                {"-D", V},       {"-w", V},         {"-x", V},           {"-l", P},       {"-o", O},
                                {"--output", O}, {"--demangle", S}, {"--no-signals", S}, {"--library", P}};
constexpr FlagSpec kValgrind[] = {{"-q", S},
                                  {"-v", S},
                                  {"--quiet", S},
                                  {"--verbose", S},
                                  {"--tool", V},
                                  {"--leak-check", V},
                                  {"--show-leak-kinds", V},
                                  {"--errors-for-leak-kinds", V},
                                  {"--show-reachable", V},
                                  {"--track-origins", V},
                                  {"--error-exitcode", V},
                                  {"--num-callers", V},
                                  {"--trace-children", V},
                                  {"--track-fds", V},
                                  {"--undef-value-errors", V},
                                  {"--child-silent-after-fork", V},
                                  {"--time-stamp", V},
                                  {"--demangle", V},
                                  {"--read-var-info", V},
                                  {"--max-stackframe", V},
                                  {"--main-stacksize", V},
                                  {"--fair-sched", V},
                                  {"--gen-suppressions", V},
                                  {"--xml", V},
                                  {"--cache-sim", V},
                                  {"--branch-sim", V},
                                  {"--dump-instr", V},
                                  {"--pages-as-heap", V},
                                  {"--threshold", V},
                                  {"--depth", V},
                                  {"--time-unit", V},
                                  {"--suppressions", P},
                                  {"--log-file", O},
                                  {"--xml-file", O},
                                  {"--callgrind-out-file", O},
                                  {"--cachegrind-out-file", O},
                                  {"--massif-out-file", O},
                                  {"--dhat-out-file", O}};

constexpr N kEnvChdir[] = {"-C", "--chdir"};
constexpr N kEnvSplit[] = {"-S", "--split-string"};

constexpr WrapperSpec kEnvW{kEnv, kEnvChdir, kEnvSplit, 0, false, false, true};
constexpr WrapperSpec kSudoW{kSudo, {}, {}, 0, true, false, false};
constexpr WrapperSpec kNiceW{kNice, {}, {}, 0, false, false, false};
constexpr WrapperSpec kExecW{kExec, {}, {}, 0, false, false, false};
constexpr WrapperSpec kTimeW{kTime, {}, {}, 0, false, false, false};
constexpr WrapperSpec kXargsW{kXargs, {}, {}, 0, false, true, false};
constexpr WrapperSpec kNohupW{{}, {}, {}, 0, false, false, false};
constexpr WrapperSpec kStdbufW{kStdbuf, {}, {}, 0, false, false, false};
constexpr WrapperSpec kSetsidW{kSetsid, {}, {}, 0, false, false, false};
constexpr WrapperSpec kTimeoutW{kTimeout, {}, {}, 1, false, false, false};
constexpr WrapperSpec kCommandW{kCommand, {}, {}, 0, false, false, false};
constexpr WrapperSpec kPkexecW{kPkexec, {}, {}, 0, true, false, false};
constexpr WrapperSpec kIoniceW{kIonice, {}, {}, 0, false, false, false};
constexpr WrapperSpec kChrtW{kChrt, {}, {}, 1, false, false, false};
constexpr WrapperSpec kTasksetW{kTaskset, {}, {}, 1, false, false, false};
constexpr WrapperSpec kPlainW{{}, {}, {}, 0, false, false, false};
constexpr WrapperSpec kFakerootW{kFakeroot, {}, {}, 0, false, false, false};
constexpr WrapperSpec kStraceW{kStrace, {}, {}, 0, false, false, false};
constexpr WrapperSpec kValgrindW{kValgrind, {}, {}, 0, false, false, false};
constexpr WrapperSpec kLtraceW{kLtrace, {}, {}, 0, false, false, false};
constexpr WrapperSpec kPerfStatW{kPerfStat, {}, {}, 0, false, false, false};
constexpr WrapperSpec kPerfRecordW{kPerfRecord, {}, {}, 0, false, false, false};
// A sampling profiler that starts the command after its options; --pid, which attaches to another process,
// is left out.
constexpr FlagSpec kPySpyRecord[] = {{"-o", O},
                                     {"--output", O},
                                     {"-f", V},
                                     {"--format", V},
                                     {"-r", V},
                                     {"--rate", V},
                                     {"-d", V},
                                     {"--duration", V},
                                     {"-s", S},
                                     {"--subprocesses", S},
                                     {"-F", S},
                                     {"--function", S},
                                     {"-g", S},
                                     {"--gil", S},
                                     {"-t", S},
                                     {"--threads", S},
                                     {"-i", S},
                                     {"--idle", S},
                                     {"-n", S},
                                     {"--native", S},
                                     {"--nolineno", S},
                                     {"--nonblocking", S},
                                     {"--full-filenames", S}};
constexpr WrapperSpec kPySpyRecordW{kPySpyRecord, {}, {}, 0, false, false, false};

struct WrapperEntry {
  N name;
  const WrapperSpec* spec;
};
constexpr WrapperEntry kWrappers[] = {
    {"env", &kEnvW},
    {"sudo", &kSudoW},
    {"doas", &kSudoW},
    {"nice", &kNiceW},
    {"exec", &kExecW},
    {"time", &kTimeW},
    {"xargs", &kXargsW},
    {"nohup", &kNohupW},
    {"stdbuf", &kStdbufW},
    {"setsid", &kSetsidW},
    {"timeout", &kTimeoutW},
    {"command", &kCommandW},
    {"builtin", &kCommandW},
    // Beyond the fixed list: process wrappers whose wrapped command is analysed the same way.
    {"busybox", &kPlainW},
    {"pkexec", &kPkexecW},
    {"ionice", &kIoniceW},
    {"chrt", &kChrtW},
    {"taskset", &kTasksetW},
    {"unbuffer", &kPlainW},
    {"eatmydata", &kPlainW},
    {"fakeroot", &kFakerootW},
    {"strace", &kStraceW},
    {"valgrind", &kValgrindW},
    {"ltrace", &kLtraceW},
    // Looked up by the analysis only as "perf" with one of these subcommands.
    {"perf stat", &kPerfStatW},
    {"perf record", &kPerfRecordW},
    {"py-spy record", &kPySpyRecordW},
    // Looked up by the analysis only as git's bisect run: it runs the command at each revision it checks out.
    {"git bisect run", &kPlainW}};

}  // namespace

const CommandSpec* spec_for(std::string_view name) {
  for (const auto& e : kCommands)
    if (e.name == name) return e.spec;
  return nullptr;
}

const WrapperSpec* wrapper_for(std::string_view name) {
  for (const auto& e : kWrappers)
    if (e.name == name) return e.spec;
  return nullptr;
}

bool contains_name(std::span<const std::string_view> names, std::string_view name) {
  for (auto n : names)
    if (n == name) return true;
  return false;
}

std::optional<FlagMatch> match_flag(std::string_view word, std::span<const FlagSpec> flags, bool value_ends_cluster) {
  if (word.size() < 2 || word[0] != '-') return std::nullopt;
  if (word[1] == '-') {
    auto eq = word.find('=');
    std::string_view name = eq == std::string_view::npos ? word : word.substr(0, eq);
    std::optional<std::string_view> value;
    if (eq != std::string_view::npos) value = word.substr(eq + 1);
    for (const auto& f : flags)
      if (f.name == name) return FlagMatch{f.name, f.kind, value};
    return std::nullopt;
  }
  for (const auto& f : flags)
    if (f.name == word) return FlagMatch{f.name, f.kind, std::nullopt};
  if (word.size() == 2) return std::nullopt;
  for (char c : word)
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  for (const auto& f : flags)
    if (f.name.size() == 2 && f.kind != FlagKind::switch_ && f.name == word.substr(0, 2))
      return FlagMatch{f.name, f.kind, word.substr(2)};
  // Switches, then at most one letter that takes a value: the rest of the word, or the next word ("-nA3", "-rnf F").
  for (std::size_t k = 1; k < word.size(); ++k) {
    const FlagSpec* letter = nullptr;
    for (const auto& f : flags)
      if (f.name.size() == 2 && f.name[1] == word[k]) {
        letter = &f;
        break;
      }
    if (!letter || (letter->kind != FlagKind::switch_ && !value_ends_cluster)) return std::nullopt;
    if (letter->kind == FlagKind::switch_) continue;
    std::optional<std::string_view> value;
    if (k + 1 < word.size()) value = word.substr(k + 1);
    return FlagMatch{letter->name, letter->kind, value};
  }
  return FlagMatch{"<flag-cluster>", FlagKind::switch_, std::nullopt};
}

}  // namespace vantro::policy_core
