// Server recognition, the promotion preface and the advice added to shell results.
#include "vantro/shell/command_classify.hpp"

#include <gtest/gtest.h>

#include "vantro/shell/output_capture.hpp"

namespace vantro::shell {
namespace {

TEST(CommandClassify, ServerReason) {
  struct Case {
    std::string_view command;
    std::string_view reason;  // empty: none
  };
  for (const Case& c : std::initializer_list<Case>{
           {"npm run dev -- --port 3000", "a package script that serves"},
           {"npx tsc --watch", "a watch or follow mode"},
           {"npx vite", "a framework dev server"},
           {"npx vitest run", "a framework dev server"},
           {"vite build", ""},
           {"npm test", ""},
           {"PHP -S localhost:8000", "an application server"},
           {"bundle exec rails s", ""},
           {"rails s -p 3000", "an application server"},
           {"uvicorn app:main", "a Python application server"},
           {"./gradlew bootRun", "a JVM dev server"},
           {"python3 -m http.server 8080", "a static server"},
           {"tail -f log.txt", "a watch or follow mode"},
       }) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(server_reason(c.command).value_or(""), c.reason);
  }
}

TEST(CommandClassify, MissingProgramAdvice) {
  OutputCapture rg_missing(kStderrHeadChars, kStderrTailChars);
  rg_missing.push("bash: line 1: rg: command not found\n");
  OutputCapture tool_missing(kStderrHeadChars, kStderrTailChars);
  tool_missing.push("sh: 1: ./bin/tool: Not Found");
  OutputCapture other(kStderrHeadChars, kStderrTailChars);
  other.push("permission denied\n");
  struct Case {
    std::optional<std::int32_t> code;
    const OutputCapture& err;
    std::string_view command;
    std::string_view program;  // empty: no advice
  };
  for (const Case& c : std::initializer_list<Case>{
           {127, rg_missing, "rg -n foo", "rg"},
           {127, tool_missing, "FOO=1 ./bin/tool --flag", "tool"},
           {127, tool_missing, "A=1 B=2", ""},
           {127, other, "rg foo", ""},
           {9009, rg_missing, "rg foo", ""},
           {std::nullopt, rg_missing, "rg foo", ""},
       }) {
    SCOPED_TRACE(c.command);
    auto advice = missing_program_advice(c.code, c.err, c.command);
    if (c.program.empty()) {
      EXPECT_EQ(advice, std::nullopt);
      continue;
    }
    const std::string p(c.program);
    EXPECT_EQ(advice.value_or(""), "--- " + p + " is not on the PATH ---\n- Check with `command -v " + p +
                                       "`.\n- If it is a project dependency, install the project's dependencies and "
                                       "retry.\n- If it is installed somewhere unusual, call it by its full path.");
  }
}

TEST(CommandClassify, WorktreeAdvice) {
  struct Case {
    bool exited_zero;
    std::string_view command;
    std::string_view starts;  // empty: no advice
  };
  for (const Case& c : std::initializer_list<Case>{
           {true, "git -C repo worktree add ../wt", "--- this checkout is not managed by vantro ---\n"},
           {true, "/usr/bin/git worktree remove ../wt", "--- careful with the session's own checkout ---\n"},
           {true, "git worktree prune", "--- careful with the session's own checkout ---\n"},
           {true, "git worktree list", ""},
           {true, "git worktree", ""},
           {true, "worktree add x", ""},
           {false, "git -C repo worktree add ../wt", ""},
       }) {
    SCOPED_TRACE(c.command);
    auto advice = worktree_advice(c.exited_zero, c.command);
    if (c.starts.empty()) {
      EXPECT_EQ(advice, std::nullopt);
    } else {
      EXPECT_TRUE(advice.value_or("").starts_with(c.starts));
    }
  }
}

TEST(CommandClassify, PromotionPreface) {
  OutputCapture out(kStdoutHeadChars, kStdoutTailChars);
  OutputCapture err(kStderrHeadChars, kStderrTailChars);
  EXPECT_EQ(promotion_preface("make\nmake install", "/w", out, err),
            "Output collected before promotion:\ncommand: make \u2026 (17 characters total)\ncwd: /w");
  out.push("built\n");
  err.push("warn");
  EXPECT_EQ(promotion_preface("make", "/w", out, err),
            "Output collected before promotion:\ncommand: make\ncwd: /w\n\n--- stdout (6 chars) ---\nbuilt\n"
            "\n\n--- stderr (4 chars) ---\nwarn");
}

}  // namespace
}  // namespace vantro::shell
