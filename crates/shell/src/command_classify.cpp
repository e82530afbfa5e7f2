// The server table, the promotion preface and the two advice texts.
#include "vantro/shell/command_classify.hpp"

#include <fmt/format.h>

#include <array>
#include <initializer_list>
#include <vector>

#include "vantro/common/ascii.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/shell/output_capture.hpp"

namespace vantro::shell {
namespace {

struct ServerGroup {
  std::initializer_list<std::string_view> patterns;
  std::string_view reason;
};

const std::array<ServerGroup, 8> kServers{{
    {{"npm run dev", "npm start", "pnpm dev", "yarn dev", "bun dev"}, "a package script that serves"},
    {{"next dev", "next start", "nuxt dev", "vite dev", "astro dev", "remix dev"}, "a framework dev server"},
    {{"nodemon", "webpack serve", "webpack-dev-server", "live-server", "http-server"}, "a watcher or static server"},
    {{"flask run", "uvicorn", "gunicorn", "hypercorn", "daphne", "manage.py runserver"}, "a Python application server"},
    {{"rails server", "rails s ", "php -s", "caddy run"}, "an application server"},
    {{"bootrun", "spring-boot:run", "quarkus:dev"}, "a JVM dev server"},
    {{"python -m http.server", "python3 -m http.server"}, "a static server"},
    {{"--watch", "-w --", "tail -f", "tail --follow"}, "a watch or follow mode"},
}};

// Words split at Unicode white space.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < text.size()) {
    char32_t cp = 0;
    std::size_t len = common::decode_utf8(text, i, cp);
    const bool space = len > 0 && common::is_unicode_white_space(cp);
    if (len == 0) len = 1;
    if (space && start != std::string_view::npos) {
      words.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

constexpr std::string_view kWorktreeAdd =
    "--- this checkout is not managed by vantro ---\n"
    "- The session's working directory has NOT changed: later tool calls still run where they did before, and "
    "relative paths still resolve there.\n"
    "- Use enter_worktree instead when the point is to *work* in a worktree \u2014 it moves the session, and "
    "exit_worktree keeps or removes the checkout in one step.\n"
    "- Checkpoints and rollback follow the session's directory, so changes made in this checkout are outside what "
    "/changes and undo can see.";

constexpr std::string_view kWorktreeRemove =
    "--- careful with the session's own checkout ---\n"
    "- If this removed the worktree the session is running in, its working directory now points at a directory "
    "that no longer exists and every later tool call will fail.\n"
    "- exit_worktree is the one that moves the session back first, then removes.";

}  // namespace

std::optional<std::string_view> server_reason(std::string_view command) {
  const std::string lower = common::ascii_lower(command);
  for (const ServerGroup& group : kServers) {
    for (std::string_view pattern : group.patterns) {
      if (lower.find(pattern) != std::string::npos) return group.reason;
    }
  }
  if (lower.find("vite") != std::string::npos && lower.find("vite build") == std::string::npos) {
    return "a framework dev server";
  }
  return std::nullopt;
}

std::string promotion_preface(std::string_view command, const std::filesystem::path& cwd, const OutputCapture& out,
                              const OutputCapture& err) {
  std::string text =
      fmt::format("Output collected before promotion:\ncommand: {}\ncwd: {}", command_summary(command), cwd.string());
  if (out.total_chars() > 0) text += fmt::format("\n\n--- stdout ({} chars) ---\n{}", out.total_chars(), out.render());
  if (err.total_chars() > 0) text += fmt::format("\n\n--- stderr ({} chars) ---\n{}", err.total_chars(), err.render());
  return text;
}

std::optional<std::string> missing_program_advice(std::optional<std::int32_t> exit_code, const OutputCapture& err,
                                                  std::string_view command) {
  if (exit_code != 127) return std::nullopt;
  const std::string stderr_text = common::ascii_lower(err.render());
  bool marked = false;
  for (std::string_view marker : {"command not found", "not found", "not recognized"}) {
    marked = marked || stderr_text.find(marker) != std::string::npos;
  }
  if (!marked) return std::nullopt;
  for (std::string_view word : words_of(command)) {
    if (word.find('=') != std::string_view::npos && !word.starts_with('/')) continue;
    const std::size_t slash = word.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? word : word.substr(slash + 1);
    return fmt::format(
        "--- {0} is not on the PATH ---\n- Check with `command -v {0}`.\n- If it is a project dependency, install "
        "the project's dependencies and retry.\n- If it is installed somewhere unusual, call it by its full path.",
        name);
  }
  return std::nullopt;
}

std::optional<std::string_view> worktree_advice(bool exited_zero, std::string_view command) {
  if (!exited_zero) return std::nullopt;
  const std::vector<std::string_view> words = words_of(command);
  std::size_t i = 0;
  while (i < words.size() && words[i] != "git" && !words[i].ends_with("/git")) ++i;
  while (i < words.size() && words[i] != "worktree") ++i;
  if (i + 1 >= words.size()) return std::nullopt;
  const std::string_view action = words[i + 1];
  if (action == "add") return kWorktreeAdd;
  if (action == "remove" || action == "prune") return kWorktreeRemove;
  return std::nullopt;
}

}  // namespace vantro::shell
