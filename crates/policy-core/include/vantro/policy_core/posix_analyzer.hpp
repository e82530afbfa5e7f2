#pragma once
// The analyser of POSIX-shell command lines.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantro/policy_core/analysis.hpp"
#include "vantro/policy_core/limits.hpp"
#include "vantro/policy_core/parser.hpp"
#include "vantro/policy_core/posix_paths.hpp"

namespace vantro::policy_core {

struct CommandSpec;
struct WrapperSpec;
struct FlagMatch;
struct ArchiveMember;

class PosixAnalyzer final : public ShellAnalyzer {
 public:
  PosixAnalyzer(std::string_view workspace_root, std::string_view home);
  Operations analyze(std::string_view command, std::string_view cwd) override;
  ShellDialect shell_dialect() const override { return ShellDialect::posix; }

  // The pushd stack is shared between copies (every pipeline stage and subshell takes one), so a copy
  // costs the same however deep the stack is; entries past kMaxDirStackDepth are remembered only as untracked.
  struct DirEntry {
    std::optional<std::string> dir;
    std::shared_ptr<const DirEntry> below;
    std::size_t depth = 1;
  };
  struct AnalysisState {
    std::shared_ptr<const DirEntry> dir_stack;
    std::size_t untracked_pushes = 0;
    std::optional<std::string> cwd;       // absent: untracked
    std::optional<std::string> venv_bin;  // the bin folder of a workspace environment the line activated
  };

  const PosixRoots& roots() const { return roots_; }

 private:
  void analyze_text(std::string_view text, AnalysisState& state, unsigned depth);
  void analyze_nodes(const std::vector<ShellNode>& nodes, AnalysisState& state, unsigned depth);
  void analyze_simple_command(const SimpleCommand& command, AnalysisState& state, unsigned depth);
  // The command a simple command runs once wrappers are stepped over (posix_analyzer.cpp).
  struct CommandHead {
    std::size_t index = 0;  // of the command word
    std::string name;
    bool stdin_supplied = false;                    // a wrapper (xargs) adds arguments from stdin
    bool stdin_fed = false;                         // its input is a file, a here-document or a pipe
    std::optional<std::optional<std::string>> cwd;  // set when a wrapper runs it elsewhere
  };
  void analyze_command_expansions(const SimpleCommand& command, const AnalysisState& state, unsigned depth);
  // The words with their globs expanded (posix_globs.cpp); none when there are none or one cannot be.
  std::optional<std::vector<Word>> expand_globs(std::span<const Word> words, const std::optional<std::string>& cwd);
  bool expand_pattern(const std::string& pattern, const std::optional<std::string>& cwd, std::vector<Word>& out);
  void record_redirects(std::span<const Redirect> redirects, const std::optional<std::string>& cwd);
  std::optional<CommandHead> find_command_head(std::span<const Word> words, const AnalysisState& state);
  bool skip_wrapper_words(const WrapperSpec& spec, std::span<const Word> words, CommandHead& head,
                          const AnalysisState& state);
  void take_wrapper_flag_value(const WrapperSpec& spec, const FlagMatch& flag, std::span<const Word> words,
                               CommandHead& head, const AnalysisState& state);
  void push_exec(std::string_view name, std::span<const Word> words, bool dynamic_args);
  bool known_with_folder_values(Exec& e) const;
  void analyze_command_head(const CommandHead& head, std::span<const Word> words, AnalysisState& state, unsigned depth);
  // What a fed consumer adds: the files below found folders it walks, an inspection jq keeps to its own fields.
  void note_fed_input(const std::string& name, std::span<const Word> args, bool found_files,
                      const AnalysisState& state);
  void analyze_command_words(const CommandHead& head, std::span<const Word> words, AnalysisState& state,
                             unsigned depth);
  void record_plain_operands(const std::string& name, std::span<const Word> args, const AnalysisState& state);
  void note_stored_trust(std::string_view name, std::span<const Word> args);
  bool track_directory_command(std::string_view name, std::span<const Word> args, AnalysisState& state);
  bool analyze_code_runner(const std::string& name, std::span<const Word> args, AnalysisState& state, unsigned depth);
  void record_git_folder_links(std::size_t from);
  void analyze_word_expansions(const Word& word, const AnalysisState& state, unsigned depth);
  void analyze_parameter_text(std::string_view text, const AnalysisState& state, unsigned depth);
  void analyze_shell(std::string_view name, std::span<const Word> args, AnalysisState& state, unsigned depth);
  bool record_perl_edit(std::span<const Word> args, const AnalysisState& state);
  void analyze_interpreter(std::string_view name, std::span<const Word> args, const AnalysisState& state,
                           unsigned depth);
  void record_interpreter_script(std::string_view name, std::span<const Word> args, std::size_t k,
                                 const AnalysisState& state);
  // A file the line wrote whole from a quoted here-document (posix_written_scripts.cpp): noted as `cat > FILE`
  // writes it, and run as the inline code it is.
  void note_written_text(const SimpleCommand& command, std::span<const Word> words, const CommandHead& head,
                         const std::optional<std::string>& cwd);
  const std::string* written_text(const Word& script, const std::optional<std::string>& cwd) const;
  bool may_change(const std::string& path, std::size_t from) const;
  // "$TMPDIR/NAME" of the confined command's own temporary folder, when nothing in the line may set TMPDIR.
  std::optional<std::string> own_temp_file(const Word& w) const;
  // `arguments`: the words after the script, which python's reader may know as sys.argv.
  bool run_written_text(std::string_view name, const Word& script, const AnalysisState& state, unsigned depth,
                        std::span<const Word> arguments = {});
  // sys.argv of a python run: `first`, then the words, when bash passes each as written.
  static std::optional<std::vector<std::string>> python_argv(std::string first, std::span<const Word> words);
  // Code given at args[k] (-c CODE, -cCODE when `attached`, or - with a here-document) judged by what it reads;
  // for python, the words after the code are its sys.argv.
  bool inline_code_reads(std::string_view name, const std::string& code, const AnalysisState& state,
                         std::span<const Word> args, std::size_t k, bool attached);
  // python -m: the well-known tools run as their commands would, any other module asks.
  void analyze_python_module(std::span<const Word> from_option, const AnalysisState& state, unsigned depth);
  bool time_project_code(std::span<const Word> words, const AnalysisState& state);
  bool record_inline_reads(std::string_view name, const std::string& code, const AnalysisState& state,
                           const std::vector<std::string>* argv = nullptr);
  // Python read as code (posix_inline_reads.cpp): its reads, and the project's modules it imports, which run.
  // `script`: the file the code is run from, whose folder python searches for modules first.
  bool record_python_reads(const std::string& code, const AnalysisState& state,
                           const std::optional<std::string>& script = std::nullopt,
                           const std::vector<std::string>* argv = nullptr);
  // Rscript -e code that only reads workspace files and prints (posix_inline_r.cpp).
  bool record_r_reads(std::span<const Word> args, const AnalysisState& state);
  // A folder inline code reads files below by the names it lists: one holding a secret's file, or a link out.
  bool lists_secrets_below(const ResolvedPath& folder) const;
  bool project_library_constants(std::span<const Word> options, const std::string& code, const AnalysisState& state);
  void analyze_profiled_script(std::string_view module, std::span<const Word> words, const AnalysisState& state,
                               unsigned depth);
  // pydoc and pdb on the project's code (posix_python_tools.cpp); false where the line asks.
  std::optional<ResolvedPath> own_importable_module(const std::string& module, const AnalysisState& state) const;
  bool wrote_standard_module_in(const std::optional<std::string>& folder) const;
  bool analyze_pydoc(std::span<const Word> words, const AnalysisState& state);
  bool analyze_pdb_run(std::span<const Word> words, const AnalysisState& state, unsigned depth);
  bool analyze_traced_script(std::span<const Word> words, const AnalysisState& state, unsigned depth);
  // `git ALIAS …` judged as what the alias stands for (posix_git_aliases.cpp); false where it is no alias.
  bool expand_git_alias(std::span<const Word> args, const AnalysisState& state, unsigned depth);
  // mdbook's book.toml, read as the runners' recipe files are (posix_books.cpp); true when the line asks.
  bool book_loads_foreign(std::span<const Word> args, const std::optional<std::string>& cwd);
  // What the program does beyond its operands (posix_effects.cpp); true when that settles the command.
  bool apply_program_effect(std::string_view name, std::span<const Word> args, const CommandHead& head,
                            const AnalysisState& state);
  void note_fetching_command(std::string_view name, std::span<const Word> args,
                             std::span<const std::optional<std::string>> texts, const std::optional<std::string>& cwd);
  void note_copied_in(std::span<const std::optional<std::string>> texts, const std::optional<std::string>& cwd);
  void analyze_code_argument(std::string_view name, std::span<const Word> args, AnalysisState& state, unsigned depth);
  bool analyze_path_command(std::string_view name, std::span<const Word> args, const std::optional<std::string>& cwd);
  void analyze_dd(std::span<const Word> args, const std::optional<std::string>& cwd);
  struct SpecOperands;  // posix_file_commands.cpp
  SpecOperands read_spec_words(const CommandSpec& spec, std::span<const Word> args,
                               const std::optional<std::string>& cwd);
  void record_spec_operands(const CommandSpec& spec, const SpecOperands& found, std::span<const Word> args,
                            const std::optional<std::string>& cwd);
  void analyze_sed(std::span<const Word> args, const std::optional<std::string>& cwd);
  static bool is_awk(std::string_view name);
  void check_awk(std::span<const Word> args, const Word* program);
  // Programs whose arguments carry commands, code, settings or write targets (posix_code_commands.cpp).
  enum class CodeCommand { none, done, check_operands };
  CodeCommand analyze_code_command(std::string_view name, std::span<const Word> args, AnalysisState& state,
                                   unsigned depth);
  void analyze_runner(std::string_view name, std::span<const Word> args, AnalysisState& state, unsigned depth);
  struct PackageBin {
    std::string program;  // node_modules/.bin/NAME, as a path; empty when the program is not found there
    std::string folder;   // where the package manager runs it
  };
  std::optional<PackageBin> package_bin(std::span<const Word> options, std::span<const Word> run,
                                        const std::optional<std::string>& cwd) const;
  bool run_through_package_manager(std::string_view name, std::span<const Word> args, const AnalysisState& state,
                                   unsigned depth);
  std::span<const Word> listed_words(const CommandHead& head, std::span<const Word> words, const AnalysisState& state,
                                     std::vector<Word>& listed);
  // The consumer's words with the names a listing of history hands it through xargs, put in `fed`
  // (posix_history_feeds.cpp).
  bool with_history_names(const CommandHead& head, std::span<const Word> words, std::vector<Word>& fed);
  // javac's sources listed by a find substitution (posix_found_sources.cpp).
  bool found_sources(std::span<const Word> args, const AnalysisState& state, std::vector<Word>& out);
  // hyperfine's timed lines (posix_benchmarks.cpp).
  bool analyze_benchmark(std::string_view name, std::span<const Word> args, AnalysisState& state, unsigned depth);
  void analyze_find(std::span<const Word> args, AnalysisState& state, unsigned depth);
  void analyze_git(std::span<const Word> args, AnalysisState& state, unsigned depth);
  std::optional<std::size_t> skip_git_options(std::span<const Word> args);
  void analyze_git_config(std::span<const Word> rest, const std::optional<std::string>& cwd);
  void analyze_git_rebase(std::span<const Word> rest, AnalysisState& state, unsigned depth);
  void analyze_git_runner(std::span<const Word> rest, AnalysisState& state, unsigned depth);
  void analyze_tar(std::span<const Word> args, const std::optional<std::string>& cwd);
  struct TarLine;  // posix_code_commands.cpp
  void apply_tar_letter(TarLine& line, char letter, std::optional<std::string_view> value, const Word* word) const;
  void read_tar_options(std::span<const Word> args, std::size_t k, TarLine& line) const;
  void record_tar(TarLine& line, std::span<const Word> args);
  void analyze_downloader(std::string_view name, std::span<const Word> args, const std::optional<std::string>& cwd);
  void note_remote_names(std::span<const Word> args, const std::vector<const Word*>& urls, const ResolvedPath& folder);
  void analyze_sqlite(std::span<const Word> args, const std::optional<std::string>& cwd);
  void analyze_duckdb(std::span<const Word> args, const std::optional<std::string>& cwd);
  void analyze_unzip(std::span<const Word> args, const std::optional<std::string>& cwd);
  // cpio, pax, 7-Zip, rar, ar, jar and bsdtar (posix_archives.cpp); false for any other program.
  bool analyze_archiver(std::string_view name, std::span<const Word> args, const std::optional<std::string>& cwd);
  void analyze_cpio(std::span<const Word> args, const std::optional<std::string>& cwd);
  void analyze_pax(std::span<const Word> args, const std::optional<std::string>& cwd);
  bool check_editor(std::string_view name, std::span<const Word> args);
  bool check_shell_setting(std::string_view name, std::span<const Word> args);
  void analyze_nested_text(std::string_view text, const AnalysisState& state, unsigned depth);
  void analyze_nested_words(std::vector<Word> words, const AnalysisState& state, unsigned depth);
  // Operands of a program no table models that name a path outside the workspace.
  // Sensitive ones are read; others are recorded as `kind` (a write when the kind is not known), or
  // not at all without a kind. A compiler's -I, -L and -F take the whole rest of their word.
  void record_outside_operands(std::span<const Word> args, const std::optional<std::string>& cwd,
                               std::optional<Access> kind = Access::write, bool compiler = false);
  ResolvedPath resolve_value(std::string_view text, const std::optional<std::string>& cwd) const;
  bool names_place_elsewhere(std::string_view name, std::string_view text, bool literal,
                             const std::optional<std::string>& cwd) const;
  void check_place_elsewhere(std::string_view name, std::string_view text, bool literal,
                             const std::optional<std::string>& cwd);
  // What earlier commands of the line did to the file system (posix_file_events.cpp).
  struct SymlinkLine {
    bool symbolic = false;
    bool relative = false;
    bool no_directory = false;
    std::optional<ResolvedPath> directory;
    std::vector<const Word*> targets;  // and the link last, when no folder is given
  };
  bool analyze_symlink(std::span<const Word> args, const std::optional<std::string>& cwd);
  void read_symlink_words(std::span<const Word> args, const std::optional<std::string>& cwd, SymlinkLine& line);
  std::optional<std::string> link_path(std::string_view text, const std::optional<std::string>& base);
  void record_symlink(const Word& target, const std::optional<std::string>& link, bool relative,
                      const std::optional<std::string>& cwd);
  void note_clone(std::span<const Word> rest, const std::optional<std::string>& cwd);
  void note_extraction(const ResolvedPath& folder, const std::optional<ResolvedPath>& archive, std::size_t strip = 0);
  void note_replaced_in_folder(const ResolvedPath& folder, std::span<const Word* const> sources, bool merges_contents);
  void analyze_gzip(bool decompress, std::span<const Word> args, const std::optional<std::string>& cwd);
  void note_sort_output(std::span<const Word> args, const std::optional<std::string>& cwd);
  // Through links in the workspace (posix_followed_links.cpp).
  void note_links_followed(std::string_view name, std::span<const Word> args, const std::optional<std::string>& cwd);
  void note_links_below(const std::string& folder, const std::optional<std::string>& cwd);
  // A secret's file inside a folder an archiver packs (posix_packed_secrets.cpp).
  void note_packed_secrets(std::string_view name, std::span<const Word> args, const std::optional<std::string>& cwd);
  bool note_packed_folder(const ResolvedPath& at);
  // The files find prints below its start points, which xargs hands to a reader: each a name of the workspace
  // starting with its start point, so never an option. One a line, xargs splits them at blanks and quotes.
  struct FoundFiles {
    std::vector<ResolvedPath> starts;
    std::optional<std::string> name_pattern;  // find's one -name (or -iname, then lower case), when it filters
    bool folded = false;
    bool lines = false;          // newline-separated: every name on the walk must hold no blank, quote or backslash
    bool picks_secrets = false;  // a -name or -path of find's is a secret's file name
  };
  static std::optional<FoundFiles> nul_found_files(const SimpleCommand& command, const PosixRoots& roots,
                                                   const std::optional<std::string>& cwd);
  void note_found_files(const FoundFiles& found, const std::optional<std::string>& cwd);
  void note_folder_options(std::string_view name, std::span<const Word> args, const std::optional<std::string>& cwd);
  // A build's install prefix (posix_install_prefix.cpp): noted at its configure step, judged at make install.
  bool project_module_path(std::string_view value, const std::optional<std::string>& cwd) const;
  void note_install_prefix(std::string_view name, std::span<const Word> args, const std::optional<std::string>& cwd);
  void judge_install(std::string_view name, std::span<const Word> args, const std::optional<std::string>& cwd);
  // The files a module of the project's may be, by python's search from the folder (posix_project_modules.cpp).
  std::vector<std::string> project_module_files(const std::string& file, const std::optional<std::string>& cwd) const;
  // just and task run the recipe file they find in their folder or one above (posix_task_runners.cpp).
  bool runs_foreign_recipes(std::string_view name, std::span<const Word> args, const std::optional<std::string>& cwd);
  struct InstallPrefix {
    ResolvedPath path;
    std::optional<std::string> folder;  // where the configure step ran
  };
  std::optional<InstallPrefix> install_prefix_;
  void judge_archive_members(const ResolvedPath& folder, const std::optional<ResolvedPath>& archive, std::size_t strip);
  // Whether an earlier record of the line may have changed `path`; an extraction's own write of its folder is the
  // last record and is passed over.
  bool changed_earlier(const std::string& path, bool but_the_last = false) const;
  // A .git the line wrote at or above `folder`: git then finds a repository the judgement does not.
  bool repository_written_earlier(const std::string& folder) const;
  bool ignore_rules_take_in(const std::string& start) const;  // posix_listed_names.cpp
  // The text of the file the command's input comes from, when it is a small UTF-8 file of the workspace
  // that nothing earlier in the line changed (posix_fed_sql.cpp).
  std::optional<std::string> fed_sql(const std::optional<std::string>& cwd) const;
  void record_member(const std::string& folder, const ArchiveMember& member);
  void note_fetched(const ResolvedPath& path);
  std::optional<std::vector<std::string>> refs_made_in_line() const;
  void read_whole_as_root(std::size_t first, std::string_view name);
  bool is_fetched(const std::optional<std::string>& path) const;
  bool python_runs_written_folder(std::span<const Word> args, const std::optional<std::string>& cwd) const;
  bool reads_what_the_line_wrote(std::size_t first) const;
  bool loads_what_the_line_wrote(std::span<const Word> args, const std::optional<std::string>& cwd) const;
  bool fetched_build_file(const std::optional<std::string>& folder) const;
  void check_fetched_runs(std::size_t first, std::string_view name, std::span<const Word> args,
                          const std::optional<std::string>& cwd);
  bool loads_unjudged_inputs(std::size_t first, std::string_view name, std::span<const Word> args,
                             const std::optional<std::string>& cwd);
  std::optional<std::string> repository_top(const Word& w, const std::optional<std::string>& cwd) const;
  // The words with "$(git rev-parse --show-toplevel)/PATH" put as the path it names, when any is.
  std::optional<std::vector<Word>> with_repository_top(std::span<const Word> words,
                                                       const std::optional<std::string>& cwd) const;
  // The folders a find prints, as it prints them, when it prints folders of the workspace only
  // (posix_found_folders.cpp).
  std::optional<std::vector<std::string>> folders_find_prints(std::span<const std::string> words,
                                                              const std::optional<std::string>& cwd);
  void note_found_folder_loop(const std::vector<ShellNode>& nodes, std::size_t at,
                              const std::optional<std::string>& cwd);
  void track_cd(std::span<const Word> args, AnalysisState& state);
  // `value`: what is assigned, when known.
  void check_env_assignment(std::string_view name, std::optional<std::string_view> value = std::nullopt);
  ResolvedPath resolve_word_path(const Word& word, const std::optional<std::string>& cwd) const;
  void push_path_operations(std::uint8_t access_code, const ResolvedPath& path);
  void opaque(std::string reason, std::string snippet);

  PosixRoots roots_;
  Operations out_;
  std::vector<std::string> fetched_;  // files and folders an earlier command fetched from elsewhere
  struct WrittenText {
    std::string path;
    std::string text;
    std::size_t at;  // the operations recorded after it may change it
  };
  std::vector<WrittenText> written_texts_;
  // The nesting the command being analysed is at and where it runs, and the question of the line's last `cd -`.
  std::uint16_t head_depth_ = 0;
  static constexpr std::uint32_t kNoCdBack = static_cast<std::uint32_t>(-1);
  std::uint32_t cd_back_at_ = kNoCdBack;
  const std::optional<std::string>* head_cwd_ = nullptr;
  void drop_cd_back_that_ends_line();
  std::optional<std::string> written_run_;  // the written file the command being analysed runs, judged as code
  bool current_stdin_fed_ = false;          // the input of the command being analysed is a file or a pipe
  const Word* stdin_file_ = nullptr;        // the file it is, when it is one file and nothing else
  const Word* stdin_text_ = nullptr;        // a quoted here-document's text, when that is its one input
  bool tracked_names_piped_ = false;        // the stage before pipes the names of git's tracked files
  bool stdin_names_tracked_ = false;        // the command being analysed reads those names
  bool index_names_piped_ = false;          // the stage before pipes names of git's index only (git ls-files)
  bool stdin_index_names_ = false;          // the command being analysed reads those names
  bool index_nul_piped_ = false;            // those names end with a NUL each (git ls-files -z)
  bool stdin_index_nul_ = false;
  bool index_read_ = false;  // names were taken as the index read at judgement holds them
  bool index_plain_here(const std::optional<std::string>& cwd, bool files_only);
  // The folders a listing (find, fd, rg, grep -l, git ls-files -o) walks for names it prints, none when they cannot be
  // told (posix_listed_names.cpp); the names there split nowhere and begin with no '-'.
  std::optional<std::vector<std::string>> listing_starts(const SimpleCommand& command,
                                                         const std::optional<std::string>& cwd);
  bool names_split_nowhere(const std::optional<std::vector<std::string>>& starts) const;
  // sed -i given the names a listing piped to xargs prints: the folders below which it writes
  // (posix_listed_names.cpp).
  std::optional<std::vector<std::string>> edited_listed_names(std::string_view name, std::span<const Word> args);
  // `while read -r NAME; do …; done < FILE`: NAME takes FILE's lines, read at judgement, inside the loop.
  void note_file_read_loop(const std::vector<ShellNode>& nodes, std::size_t at, const std::optional<std::string>& cwd);
  // `for NAME in $(git ls-files …)`: NAME takes the index's names, read at judgement (posix_listed_names.cpp).
  void note_index_loop(const std::vector<ShellNode>& nodes, std::size_t at, const std::optional<std::string>& cwd);
  bool note_index_read_loop(const Word& input, const std::string& name, const std::optional<std::string>& cwd);
  const std::vector<ShellNode>* file_loop_nodes_ = nullptr;
  std::size_t file_loop_end_ = 0;
  // The listing whose names the stage before pipes (through filters that keep some), and where it ran; and the one
  // the command being analysed reads.
  struct Lister {
    const SimpleCommand* command = nullptr;
    std::optional<std::string> cwd;
  };
  Lister lister_piped_, stdin_lister_;
  std::optional<FoundFiles> found_files_piped_;  // the stage before pipes these files' names
  std::optional<FoundFiles> stdin_found_files_;  // the command being analysed reads those names
  bool docker_piped_ = false;                    // the stage before is docker's, into a pipe
  bool stdin_from_docker_ = false;               // the command being analysed reads what it prints
  bool environment_filtered_ = false;
  std::string_view line_;             // the whole line being analysed
  bool own_program_ = false;          // the command word is a file of the workspace
  bool own_python_module_ = false;    // a module run by such an interpreter (a virtual environment's own python)
  bool project_environment_ = false;  // run by uv run or poetry run, where the project's src/ is on the path
  const std::optional<std::string>* assignment_cwd_ =
      nullptr;  // where a relative file named by an assignment lies  // the command's
                // output goes to grep for a few plain variables
  std::size_t glob_entries_ = 0;
  std::size_t glob_names_ = 0;
  // Variables a for loop of the line binds to listed words or file names, and that nothing else sets.
  std::vector<std::string> listed_vars_;
  std::vector<std::vector<Word>> listed_words_;  // the words each of listed_vars_ takes, in its order
  bool read_loop_listed_ = false;                // the last of listed_vars_ is a read loop's, until its pipeline ends
  bool names_top_ = false;                       // the line asks git for the repository's top folder
  unsigned read_loop_depth_ = 0;                 // the nesting its pipeline is at (a substitution in it is deeper)
  // A for loop's variable over the folders a find prints, and those folders resolved.
  struct FoundFolders {
    std::string name;
    std::vector<std::string> folders;
    std::optional<std::string> cwd;  // where the loop runs
    unsigned subshells = 0;          // the subshells around the loop
  };
  std::optional<FoundFolders> found_folders_;
  unsigned subshells_ = 0;  // around the command being analysed
  std::optional<std::vector<Word>> with_loop_values(std::span<const Word> words, const std::optional<std::string>& cwd);
  void note_listed_loop_variable(const std::vector<ShellNode>& nodes, std::size_t at,
                                 const std::optional<std::string>& cwd);
  void note_read_loop_variable(const std::vector<ShellNode>& nodes, std::size_t at,
                               const std::optional<std::string>& cwd);
  // Variables only `read`, `mapfile` or `readarray` of the line sets, each holding input the line's own redirections,
  // pipes and here-strings gave it, all of them judged; and those only set to a status (status_vars_, among them).
  std::vector<std::string> line_vars_;
  std::vector<std::string> status_vars_;
  void note_line_variables(const std::vector<ShellNode>& nodes);
  // Lowercase names the line sets only to numbers (among line_vars_ as well).
  std::vector<std::string> numeric_vars_;
  void note_numeric_variables(const std::vector<ShellNode>& nodes);
  // Names declared -i ("i" before the name: every value given it is evaluated as arithmetic) or -A ("A": its
  // subscripts are text).
  std::vector<std::string> typed_vars_;
  bool evaluates_plainly(std::string_view text) const;
  bool counts_in_loop(std::string_view name) const;
  // Leading NAME=$(mktemp …): among listed_vars_, each a name below a private place (posix_private_temp.cpp).
  void note_private_temps(const std::vector<ShellNode>& nodes);
  void settle_private_temps();
  // Arrays of literal words the line's leading assignments give (posix_private_temp.cpp): "${a[@]}", "${a[N]}",
  // "${#a[@]}" and "$a" among listed_vars_; a for list's words with "${a[@]}" put as its elements.
  void note_line_arrays(const std::vector<ShellNode>& nodes);
  std::optional<std::vector<Word>> array_elements(std::span<const Word> list) const;
  std::vector<std::string> array_names_;
  bool mktemp_in_line_ = false;
  // A trap's code with the folder it was set in: it runs later, in whatever folder the line has moved to since.
  struct SetTrap {
    std::string code;
    std::optional<std::string> cwd;
  };
  std::vector<SetTrap> set_traps_;
  bool judging_traps_ = false;
  void judge_traps_in(const AnalysisState& state, unsigned depth);
  bool expands_in_line_ = false;  // the line holds a '$' or a backquote
  // Background jobs a later kill of the line ends, and those kills (posix_line_jobs.cpp).
  std::vector<const ShellNode*> killed_jobs_;
  std::vector<const SimpleCommand*> job_kills_;
  void note_line_jobs(const std::vector<ShellNode>& nodes);
  bool killed_by_line(const ShellNode& node) const;
  bool kills_line_job(const SimpleCommand& command);
  // Substitutions that print only digits put as a number (posix_number_outputs.cpp); none when there are none.
  std::optional<std::vector<Word>> with_number_outputs(std::span<const Word> words) const;
};

std::string join_words(std::span<const Word> words);
// The parse of a word that is a lone `$(…)` of one command, run in the foreground without assignments or
// redirections: that command is its first node.
std::optional<std::vector<ShellNode>> lone_substituted_command(const Word& w);
// How many times the nodes, and the literal code of their traps and evals, may give `name` a value: assignments,
// the operands of read, export and their kin, a command word not known (posix_private_temp.cpp).
std::size_t times_set(const std::vector<ShellNode>& nodes, std::string_view name, unsigned depth = 0);
// An option word whose value is the output of a program that prints one plain token ("-j$(nproc)"), or that
// output as a word of its own: no path, no option, no rule.
bool option_with_token_value(const Word& w);
// "--author=\"$(git config user.name) <a@b>\"": a quoted substitution in the value of an option of `program` that
// only takes text.
bool option_with_text_value(std::string_view program, const Word& w);
// `grep -e "$(git rev-parse --abbrev-ref HEAD)" f`: the word at `at` is a quoted substitution grep takes as its
// pattern whatever it prints (after -e, or first past "--"), never an option or a file.
bool grep_pattern_word(std::string_view program, std::span<const Word> words, std::size_t at);
// protoc's "--plugin=protoc-gen-grpc=\"$(which grpc_cpp_plugin)\"": a known generator found on PATH by its name.
bool plugin_found_by_name(std::string_view program, const Word& w);
// "$(go env GOROOT)/src" listed by ls: the Go install folder, the system's or a release go fetched and checked
// against its checksum database, unless the `line` sets where go finds it.
bool lists_go_root(std::string_view program, const Word& w, std::string_view line);
// tar or cpio naming its archive host:path, a file on another host.
bool names_remote_archive(std::string_view name, std::span<const Word> args);
// The value written into a short option word after its letters: "-o../x" gives "../x", "-isystem/usr/x"
// gives "/usr/x". Only a value that starts like a path counts; "-O2" and "-Wl,-rpath,x" have none.
std::optional<std::string_view> attached_path_value(std::string_view word);

}  // namespace vantro::policy_core
