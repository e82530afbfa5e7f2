// glob, list_dir and grep on a fixture tree: a repository with a .gitignore holding a negation, dependency
// and build folders, a symlink out of the tree, a CRLF file, a binary file and a secret.
#include <sys/stat.h>

#include "file_fixture.hpp"
#include "vantro/file_tools/case_mode.hpp"
#include "vantro/file_tools/ignore_flags.hpp"
#include "vantro/tool_api/args/search.hpp"

namespace vantro::file_tools::testing {
namespace {

class SearchTools : public FileToolFixture {
 protected:
  void SetUp() override {
    FileToolFixture::SetUp();
    write(".git/HEAD", "ref: refs/heads/main\n");
    write(".gitignore", "*.log\n!keep.log\n");
    write("a.rs", "fn main() { needle(); }\n");
    write("src/b.rs", "// needle in a comment\n");
    write("src/app.ts", "class Cart {\n  run(items) {\n    this.save(items);\n  }\n}\n");
    write("src/crlf.txt", "foo\r\nneedle\r\n");
    write("debug.log", "needle\n");
    write("keep.log", "needle\n");
    write("node_modules/m/index.js", "needle\n");
    write("target/out.txt", "needle\n");
    write("Thumbs.db", "needle\n");
    write(".env", "SECRET=needle\n");
    write("bin.dat", std::string("\0needle", 7));
    write("nested/.git/HEAD", "x");
    write("nested/inner.txt", "needle\n");
    write("../outside/secret.txt", "needle\n");
    std::filesystem::create_directory_symlink(root_ / "../outside", root_ / "escape");
  }
};

TEST(IgnoreFlags, AncestorsAndTables) {
  vantro::testing::TempDir dir;
  std::filesystem::create_directories(dir / "a/b");
  EXPECT_EQ(file_tools::ignore_flags(dir / "a/b", false), (file_tools::IgnoreFlags{false, false}));
  std::filesystem::create_directories(dir / "a/.gitignore");
  EXPECT_EQ(file_tools::ignore_flags(dir / "a/b", true), (file_tools::IgnoreFlags{true, false}));
  auto names = file_tools::skipped_dir_names({true, true});
  EXPECT_EQ(names.size(), 38u);
  EXPECT_EQ(names.front(), ".angular");
  EXPECT_EQ(names.back(), "venv");
  EXPECT_EQ(file_tools::skipped_dir_names({false, false}), std::vector<std::string>{".git"});
  using code_grep::EntryKind;
  EXPECT_TRUE(file_tools::keep_walk_entry({true, true},
                                          {"/r/node_modules", "node_modules", "node_modules", EntryKind::file, 1}));
  EXPECT_TRUE(file_tools::keep_walk_entry({true, true}, {"/r/Thumbs.db", "Thumbs.db", "Thumbs.db", EntryKind::dir, 1}));
  EXPECT_FALSE(file_tools::keep_walk_entry({false, false}, {"/r/.git", ".git", ".git", EntryKind::dir, 1}));
  EXPECT_TRUE(case_sensitive_for(tool_api::search::CaseMode::smart, "\\W"));
  EXPECT_FALSE(case_sensitive_for(tool_api::search::CaseMode::smart, "fixme"));
  EXPECT_TRUE(case_sensitive_for(tool_api::search::CaseMode::smart, "\u00c9t\u00e9"));
}

TEST_F(SearchTools, GlobFindsByPatternAndHonoursIgnores) {
  EXPECT_EQ(text_of(call("glob", R"({"pattern":"*.rs"})")),
            "1 path(s) matching \"*.rs\" under " + root_.string() + ":\na.rs\n");
  auto all = text_of(call("glob", R"({"pattern":"**"})"));
  for (std::string_view absent : {"debug.log", "node_modules", "Thumbs.db", ".env", ".git/HEAD", "outside"}) {
    EXPECT_EQ(all.find(absent), std::string::npos) << absent;
  }
  // A .gitignore governs the root, so build output is walked unless a rule excludes it.
  for (std::string_view present : {"keep.log", "src/app.ts", "escape\n", "target/out.txt"})
    EXPECT_NE(all.find(present), std::string::npos);
  auto ignored = text_of(call("glob", R"({"pattern":"**","include_ignored":true})"));
  EXPECT_NE(ignored.find("node_modules/m/index.js"), std::string::npos);
  EXPECT_EQ(ignored.find(".git/HEAD"), std::string::npos);
  EXPECT_EQ(ignored.find(".env"), std::string::npos);
  EXPECT_EQ(text_of(call("glob", R"({"pattern":"README*"})")), "no paths match \"README*\" under " + root_.string());
}

// A name that is not UTF-8 is listed, and reported in a form that is.
TEST_F(SearchTools, GlobListsNamesThatAreNotUtf8) {
  write("raw/caf\xe9.txt", "x");
  EXPECT_EQ(text_of(call("glob", R"({"pattern":"**/*","path":"raw"})")),
            "1 path(s) matching \"**/*\" under " + (root_ / "raw").string() + ":\ncaf\uFFFD.txt\n");
}

TEST_F(SearchTools, GlobOrderLimitsAndFailures) {
  for (int i = 0; i < 5; ++i) {
    auto file = write("many/f" + std::to_string(i) + ".txt", "x");
    std::filesystem::last_write_time(file, std::filesystem::file_time_type(std::chrono::seconds(1000 + i % 3)));
  }
  EXPECT_EQ(text_of(call("glob", R"({"pattern":"many/*","max_results":3})")),
            "5 path(s) matching \"many/*\" under " + root_.string() +
                " \u2014 showing the 3 most recently modified:\nmany/f2.txt\nmany/f1.txt\nmany/f4.txt\n");
  EXPECT_NE(text_of(call("glob", R"({"pattern":"many/*","max_results":0})")).find("showing the 1 most"),
            std::string::npos);
  // Equal times go by component: "a" before "a-b", although '-' is a smaller byte than '/'.
  for (const char* name : {"tie/a-b/x", "tie/a/b", "tie/a/b.c/d"}) {
    std::filesystem::last_write_time(write(name, "x"), std::filesystem::file_time_type(std::chrono::seconds(900)));
  }
  EXPECT_EQ(text_of(call("glob", R"({"pattern":"tie/**/[bdx]"})")),
            "3 path(s) matching \"tie/**/[bdx]\" under " + root_.string() + ":\ntie/a/b\ntie/a/b.c/d\ntie/a-b/x\n");
  EXPECT_EQ(text_of(call("glob", R"({"pattern":"  "})")), "pattern is required");
  EXPECT_EQ(text_of(call("glob", R"({"pattern":"a**b"})")),
            "invalid pattern: error parsing glob 'a**b': invalid use of **; must be one path component");
  EXPECT_EQ(text_of(call("glob", R"({"pattern":"*","path":"a.rs"})")), at("a.rs") + " is not a directory");
}

TEST_F(SearchTools, ListDirListingAndTree) {
  std::string listing = text_of(call("list_dir", "{}"));
  EXPECT_TRUE(listing.starts_with(root_.string() + ":\nnested/\nsrc/\n")) << listing;
  EXPECT_NE(listing.find("a.rs (24 bytes)\n"), std::string::npos);
  EXPECT_NE(listing.find("escape@\n"), std::string::npos);
  EXPECT_EQ(listing.find("node_modules"), std::string::npos);
  // A .gitignore governs the root, so build output is listed.
  EXPECT_NE(listing.find("target/"), std::string::npos);
  std::string tree = text_of(call("list_dir", R"({"path":"src","recursive":true,"max_depth":0})"));
  EXPECT_EQ(tree, at("src") +
                      " (depth 1):\n\u251c\u2500\u2500 app.ts (56 bytes)\n\u251c\u2500\u2500 b.rs (23 bytes)\n"
                      "\u2514\u2500\u2500 crlf.txt (13 bytes)\n");
  std::string capped = text_of(call("list_dir", R"({"recursive":true,"max_entries":2})"));
  EXPECT_TRUE(capped.ends_with("\u2026 stopped at the 2 entry limit; raise max_entries, or list a subdirectory\n"));
  std::string one = text_of(call("list_dir", R"({"max_entries":1})"));
  EXPECT_NE(one.find(" more entries, past the 1 limit\n"), std::string::npos);
  write("only/.git/x", "");
  EXPECT_EQ(text_of(call("list_dir", R"({"path":"only"})")), at("only") + " is empty");
  EXPECT_EQ(text_of(call("list_dir", R"({"path":"a.rs"})")), at("a.rs") + " is not a directory");
  EXPECT_EQ(text_of(call("list_dir", R"({"path":"gone"})")), at("gone") + " does not exist");
}

TEST_F(SearchTools, GrepReportsRolesSymbolsAndSkipsWhatIsIgnoredOrSecret) {
  std::string report = text_of(call("grep", R"({"pattern":"needle"})"));
  EXPECT_TRUE(report.starts_with("6 matches for /needle/ under " + root_.string() + "\n\n")) << report;
  for (std::string_view line : {"a.rs:1: fn main() { needle(); }\n", "src/b.rs:1: // needle in a comment\n",
                                "src/crlf.txt:2: needle\n", "keep.log:1: needle\n", "nested/inner.txt:1: needle\n"}) {
    EXPECT_NE(report.find(line), std::string::npos) << line;
  }
  EXPECT_NE(text_of(call("grep", R"({"pattern":"save"})"))
                .find("src/app.ts:3: [call] (in method Cart.run)     this.save(items);\n"),
            std::string::npos);
  EXPECT_EQ(text_of(call("grep", R"({"pattern":"needle","include":".env"})")),
            "no matches for /needle/ under " + root_.string() + " (include: .env)");
  std::string ignored = text_of(call("grep", R"({"pattern":"needle","include_ignored":true})"));
  EXPECT_NE(ignored.find("node_modules/m/index.js"), std::string::npos);
  EXPECT_NE(ignored.find("debug.log"), std::string::npos);
  EXPECT_EQ(ignored.find(".env"), std::string::npos);
  EXPECT_EQ(ignored.find("outside"), std::string::npos);
}

// Every secret the permission policy keeps from read_file stays out of grep and glob, whatever the include.
TEST_F(SearchTools, SecretsTheReadPolicyDeniesStayHidden) {
  const std::string_view secrets[] = {"vault/server.key", "vault/.git-credentials", "vault/.master", "vault/.key.enc",
                                      "vault/cert.pem", "vault/.env.local", "vault/id_ed25519", "vault/.ssh/config",
                                      "vault/.aws/config", "vault/.netrc", "vault/.npmrc", "vault/.pypirc",
                                      // the policy folds case and knows the Windows form of .netrc
                                      "vault/SERVER.PEM", "vault/.ENV", "vault/Id_Rsa", "vault/_netrc",
                                      "vault/.SSH/config"};
  for (auto secret : secrets) write(std::string(secret), "needle\n");
  for (auto secret : secrets) {
    std::string name(secret.substr(secret.rfind('/') + 1));
    SCOPED_TRACE(secret);
    std::string args = R"({"pattern":"needle","path":"vault","include":")" + name + R"("})";
    EXPECT_TRUE(text_of(call("grep", args)).starts_with("no matches")) << text_of(call("grep", args));
    std::string listed = text_of(call("glob", R"({"pattern":"**/)" + name + R"(","path":"vault"})"));
    EXPECT_TRUE(listed.starts_with("no paths match")) << listed;
  }
}

TEST_F(SearchTools, GrepModesAndFailures) {
  EXPECT_EQ(text_of(call("grep", R"({"pattern":"needle","path":"src/crlf.txt","context_lines":50})")),
            "1 match for /needle/ under " + at("src/crlf.txt") + "\n\ncrlf.txt-1-foo\ncrlf.txt:2: needle\n");
  std::string files = text_of(call("grep", R"({"pattern":"needle","path":"src","files_only":true,"context_lines":3})"));
  EXPECT_TRUE(files.starts_with("2 files for /needle/ under " + at("src") + "\n\n")) << files;
  EXPECT_NE(files.find("\nb.rs\n"), std::string::npos);
  EXPECT_NE(files.find("\ncrlf.txt\n"), std::string::npos);
  auto capped = text_of(call("grep", R"({"pattern":"needle","path":"src","max_matches":1})"));
  EXPECT_TRUE(capped.starts_with("1 match for /needle/ under " + at("src") +
                                 " \u2014 capped at 1, narrow the search to see more\n\n"));
  EXPECT_EQ(text_of(call("grep", R"({"pattern":""})")), "pattern is required");
  EXPECT_EQ(text_of(call("grep", R"({"pattern":"x","path":"gone"})")), at("gone") + " is not a file or directory");
  EXPECT_TRUE(text_of(call("grep", R"({"pattern":"(x"})")).starts_with("invalid regex: "));
  EXPECT_TRUE(text_of(call("grep", R"({"pattern":"x","include":"[x"})")).starts_with("search failed: walk failed: "));
  EXPECT_TRUE(error_of("grep", R"({"path":"x"})").starts_with("invalid arguments: missing field `pattern`"));
  std::stop_source stop;
  ctx_.cancel = stop.get_token();
  stop.request_stop();
  auto cancelled = call("grep", R"({"pattern":"needle"})");
  EXPECT_EQ(cancelled.outcome, transcript::ToolOutcome::Cancelled);
  EXPECT_EQ(text_of(cancelled), "search interrupted");
}

}  // namespace
}  // namespace vantro::file_tools::testing
