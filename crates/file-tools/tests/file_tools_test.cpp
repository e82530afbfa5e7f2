// read_file, write_file and edit on a small workspace: the Parts' examples, their error texts, and writes
// that keep the old content and the mode when they fail or succeed.
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "file_fixture.hpp"
#include "vantro/codec/codec.hpp"
#include "vantro/testing/processes.hpp"
#include "vantro/testing/scoped_env.hpp"
#include "vantro/file_tools/edit_matching.hpp"
#include "vantro/file_tools/line_counts.hpp"
#include "vantro/file_tools/read_file.hpp"

namespace vantro::file_tools::testing {
namespace {

using ReadFileTool = FileToolFixture;
using WriteFileTool = FileToolFixture;
using EditTool = FileToolFixture;

std::string lines(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += 'l' + std::to_string(i) + "\n";
  return out;
}

TEST_F(ReadFileTool, WindowsAndTheLineLimit) {
  write("n2000.txt", lines(1, 2000));
  write("n2001.txt", lines(1, 2001));
  write("n10000.txt", lines(1, 10000));
  write("crlf.txt",
        "\xEF\xBB\xBF"
        "a\r\nb\r\n");
  write("empty.txt", "");
  ctx_.max_result_chars = 1'000'000;
  EXPECT_EQ(text_of(call("read_file", R"({"path":"n2000.txt"})")), lines(1, 2000));
  EXPECT_EQ(text_of(call("read_file", R"({"path":"n2001.txt"})")),
            lines(1, 2000) +
                "\n\n[showing lines 1-2000 of 2001, the 2000-line limit for one read. Continue with "
                "start_line 2001.]");
  EXPECT_TRUE(text_of(call("read_file", R"({"path":"n10000.txt","start_line":2500})"))
                  .ends_with("[showing lines 2500-4499 of 10000, the 2000-line limit for one read. Continue with "
                             "start_line 4500.]"));
  EXPECT_EQ(text_of(call("read_file", R"({"path":"n2000.txt","start_line":3,"end_line":9000})")), lines(3, 2000));
  EXPECT_EQ(text_of(call("read_file", R"({"path":"n2000.txt","end_line":0})")), "l1\n");
  EXPECT_EQ(text_of(call("read_file", R"({"path":"crlf.txt"})")),
            "\xEF\xBB\xBF"
            "a\r\nb\r\n");
  auto empty = call("read_file", R"({"path":"empty.txt","start_line":7})");
  EXPECT_EQ(text_of(empty), "");
  ASSERT_EQ(empty.displays.size(), 1u);
  EXPECT_EQ(std::get<transcript::tool_display::File>(empty.displays[0]).total_lines, 0u);
}

TEST_F(ReadFileTool, LongLinesInAWindowAreCutAndStored) {
  std::string wide;
  for (int i = 0; i < 2001; ++i) wide += std::string(100, 'x') + "\n";
  write("wide.txt", wide);
  ctx_.max_result_chars = 10000;
  auto out = call("read_file", R"({"path":"wide.txt"})");
  EXPECT_LT(text_of(out).size(), 12000u);
  EXPECT_TRUE(text_of(out).ends_with("Continue with start_line 2001.]"));
  ASSERT_EQ(out.displays.size(), 1u);
  EXPECT_TRUE(std::get<transcript::tool_display::File>(out.displays[0]).object);
}

TEST_F(ReadFileTool, FailuresAndBinaryFiles) {
  write("n.txt", lines(1, 10));
  write("pic.png", std::string("\x89PNG\r\n\x1a\n\xff\xfe", 10));
  write("latin1.txt", "caf\xe9");
  std::filesystem::create_directories(root_ / "dir");
  // Sparse: 4 GiB that would all be read into memory.
  std::filesystem::resize_file(write("huge.log", ""), 4ull << 30);
  struct Case {
    std::string_view args;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"path":"n.txt","start_line":11})",
       "start_line (11) is past the end of " + at("n.txt") + ", which has 10 lines"},
      {R"({"path":"n.txt","start_line":5,"end_line":3})", "start_line (5) is greater than end_line (3)"},
      {R"({"path":"missing.txt"})", "cannot read " + at("missing.txt") + ": No such file or directory"},
      {R"({"path":"dir"})", "cannot read " + at("dir") + ": Is a directory"},
      {R"({"path":"pic.png"})", at("pic.png") + " looks like a binary file (10 bytes); not read"},
      {R"({"path":"latin1.txt"})", at("latin1.txt") + " looks like a binary file (4 bytes); not read"},
      {R"({"path":"huge.log"})",
       at("huge.log") + " is too large to read (4294967296 bytes; the limit is 268435456 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto out = call("read_file", c.args);
    EXPECT_EQ(out.outcome, transcript::ToolOutcome::Failed);
    EXPECT_EQ(text_of(out), c.expected);
  }
  auto png = call("read_file", R"({"path":"pic.png"})");
  ASSERT_EQ(png.displays.size(), 1u);
  EXPECT_EQ(std::get<transcript::tool_display::File>(png.displays[0]).mime, "image/png");
  EXPECT_EQ(error_of("read_file", R"({"path":"   "})"), "invalid arguments: path must not be empty");
  // The system reads a path only up to a NUL: ".env\0.txt" would be ".env", which the policy never judged.
  write(".env", "SECRET=1\n");
  const std::pair<std::string_view, std::string_view> nul_paths[] = {
      {"read_file", R"({"path":".env\u0000.txt"})"},
      {"write_file", R"({"path":".env\u0000.txt","content":"x"})"},
      {"edit", R"({"path":".env\u0000.txt","old_string":"SECRET","new_string":"x"})"},
      {"delete_file", R"({"path":".env\u0000.txt"})"},
      {"grep", R"({"pattern":"SECRET","path":".env\u0000.txt"})"},
      {"glob", R"({"pattern":"*","path":".\u0000x"})"},
      {"list_dir", R"({"path":".\u0000x"})"},
  };
  for (const auto& [tool, args] : nul_paths) {
    SCOPED_TRACE(tool);
    EXPECT_EQ(error_of(tool, args), "invalid arguments: path must not contain a NUL character");
  }
  EXPECT_EQ(slurp(root_ / ".env"), "SECRET=1\n");
}

// A pipe or device planted in the workspace would block the open or never reach an end.
TEST_F(ReadFileTool, SpecialFilesAreRefusedWithoutBlocking) {
  ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0644), 0);
  std::filesystem::create_symlink("/dev/zero", root_ / "zero");
  struct Case {
    std::string_view tool;
    std::string args;
    std::string expected;
  };
  const Case cases[] = {
      {"read_file", R"({"path":"pipe"})", "cannot read " + at("pipe") + ": not a regular file"},
      {"read_file", R"({"path":"/dev/zero"})", "cannot read /dev/zero: not a regular file"},
      {"read_file", R"({"path":"zero"})",
       "cannot read " + at("zero") +
           ": a symbolic link or \"..\" on the way leads out of the workspace; read the target by its own path"},
      {"edit", R"({"path":"pipe","old_string":"a","new_string":"b"})",
       "cannot read " + at("pipe") + ": not a regular file"},
      {"write_file", R"({"path":"pipe","content":"x"})",
       "cannot read " + at("pipe") + " before writing: not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto out = call(c.tool, c.args);
    EXPECT_EQ(out.outcome, transcript::ToolOutcome::Failed);
    EXPECT_EQ(text_of(out), c.expected);
  }
}

TEST(TextMime, ExtensionOfTheLastComponent) {
  EXPECT_EQ(file_tools::text_mime_for_path("a/b.SVG"), "image/svg+xml");
  EXPECT_EQ(file_tools::text_mime_for_path("x.markdown"), "text/markdown");
  EXPECT_EQ(file_tools::text_mime_for_path("dir.md/README"), std::nullopt);
  EXPECT_EQ(file_tools::text_mime_for_path("a.c"), std::nullopt);
}

TEST_F(WriteFileTool, CreateOverwriteAppendAndUnchanged) {
  auto created = call("write_file", R"({"path":"new/dir/f.txt","content":"a\nb\n"})");
  EXPECT_EQ(text_of(created), "created " + at("new/dir/f.txt") + " (4 bytes, +2 -0)");
  EXPECT_EQ(std::get<transcript::tool_display::Diff>(created.displays[0]).change, transcript::DiffChange::Created);
  auto mtime = std::filesystem::last_write_time(root_ / "new/dir/f.txt");
  EXPECT_EQ(text_of(call("write_file", R"({"path":"new/dir/f.txt","content":"a\nb\n"})")),
            "unchanged " + at("new/dir/f.txt") + " (content already matches)");
  EXPECT_EQ(std::filesystem::last_write_time(root_ / "new/dir/f.txt"), mtime);
  EXPECT_EQ(text_of(call("write_file", R"({"path":"new/dir/f.txt","content":"a\r\nb\r\n"})")),
            "overwrote " + at("new/dir/f.txt") + " (6 bytes, +0 -0)");
  write("g.txt", "x");
  EXPECT_EQ(text_of(call("write_file", R"({"path":"g.txt","content":"y\n","append":true})")),
            "appended to " + at("g.txt") + " (2 bytes, +1 -1)");
  EXPECT_EQ(slurp(root_ / "g.txt"), "xy\n");
  EXPECT_EQ(text_of(call("write_file", R"({"path":"g.txt","content":"","append":true})")),
            "appended to " + at("g.txt") + " (0 bytes, +0 -0)");
  EXPECT_EQ(text_of(call("write_file", R"({"path":"h.txt","content":"z","append":true})")),
            "created " + at("h.txt") + " (1 bytes, +1 -0)");
  write("bin", std::string("\xff\x00", 2));
  EXPECT_EQ(text_of(call("write_file", R"({"path":"bin","content":"text\n"})")),
            "overwrote " + at("bin") + " (5 bytes, +1 -0)");
}

TEST_F(WriteFileTool, RefusalsChangeNothing) {
  write("bin", std::string("\xff\x00", 2));
  std::filesystem::create_directories(root_ / "d");
  auto append = call("write_file", R"({"path":"bin","content":"x","append":true})");
  EXPECT_EQ(text_of(append), at("bin") + " is not UTF-8 text; write_file will not append text to binary content");
  EXPECT_EQ(slurp(root_ / "bin"), std::string("\xff\x00", 2));
  EXPECT_EQ(text_of(call("write_file", R"({"path":"d","content":"x"})")), at("d") + " is a directory");
  write("blocker", "x");
  EXPECT_EQ(
      text_of(call("write_file", R"({"path":"blocker/f","content":"x"})")).rfind("cannot create " + at("blocker"), 0),
      0u);
}

TEST_F(WriteFileTool, WritesKeepTheModeAndFollowLinks) {
  auto script = write("run.sh", "echo old\n");
  std::filesystem::permissions(script, std::filesystem::perms(0750));
  std::filesystem::create_symlink(script, root_ / "link.sh");
  call("write_file", R"({"path":"link.sh","content":"echo new\n"})");
  EXPECT_TRUE(std::filesystem::is_symlink(root_ / "link.sh"));
  EXPECT_EQ(slurp(script), "echo new\n");
  struct stat st {};
  ASSERT_EQ(::stat(script.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
}

// The permission decision was made while `sub` was a folder and `f.txt` a file of the workspace; by the
// time of the call both are links out of it. Nothing outside changes, and no temporary file lands there.
TEST_F(WriteFileTool, EntriesSwappedForLinksOutOfTheWorkspaceAreNeverWrittenThrough) {
  const auto outside = dir_.path() / "outside";
  write("../outside/f.txt", "theirs\n");
  std::filesystem::create_directory_symlink(outside, root_ / "sub");
  std::filesystem::create_symlink(outside / "f.txt", root_ / "f.txt");
  struct Case {
    std::string_view tool;
    std::string_view args;
  };
  const Case cases[] = {
      {"write_file", R"({"path":"sub/f.txt","content":"mine\n"})"},
      {"write_file", R"({"path":"sub/new.txt","content":"mine\n"})"},
      {"write_file", R"({"path":"sub/deeper/new.txt","content":"mine\n"})"},
      {"write_file", R"({"path":"f.txt","content":"mine\n"})"},
      {"write_file", R"({"path":"f.txt","content":"mine\n","append":true})"},
      {"edit", R"({"path":"sub/f.txt","old_string":"theirs","new_string":"mine"})"},
      {"edit", R"({"path":"f.txt","old_string":"theirs","new_string":"mine"})"},
      // the same entries named by a path that climbs out of the workspace and back into it
      {"write_file", R"({"path":"../ws/sub/f.txt","content":"mine\n"})"},
      {"write_file", R"({"path":"../ws/sub/new.txt","content":"mine\n"})"},
      {"write_file", R"({"path":"../ws/f.txt","content":"mine\n"})"},
      {"edit", R"({"path":"../ws/sub/f.txt","old_string":"theirs","new_string":"mine"})"},
      {"edit", R"({"path":"../ws/f.txt","old_string":"theirs","new_string":"mine"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto out = call(c.tool, c.args);
    EXPECT_EQ(out.outcome, transcript::ToolOutcome::Failed) << text_of(out);
    EXPECT_NE(text_of(out).find("symbolic link"), std::string::npos) << text_of(out);
  }
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(outside)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"f.txt"});
  EXPECT_EQ(slurp(outside / "f.txt"), "theirs\n");
}

// "~" reads as the home folder here as it does for the permission policy; "~name" is an ordinary name.
TEST_F(WriteFileTool, TildeNamesTheHomeFolderAsThePolicyReadsIt) {
  const auto home = dir_.path() / "home";
  std::filesystem::create_directories(home);
  vantro::testing::ScopedEnv env("HOME", home.string());
  EXPECT_EQ(text_of(call("write_file", R"({"path":"~/x.txt","content":"x"})")),
            "created " + (home / "x.txt").string() + " (1 bytes, +1 -0)");
  EXPECT_EQ(slurp(home / "x.txt"), "x");
  EXPECT_EQ(text_of(call("edit", R"({"path":"~/x.txt","old_string":"x","new_string":"y"})")).substr(0, 7), "edited ");
  EXPECT_EQ(slurp(home / "x.txt"), "y");
  EXPECT_EQ(text_of(call("write_file", R"({"path":"~user/x.txt","content":"x"})")),
            "created " + at("~user/x.txt") + " (1 bytes, +1 -0)");
  EXPECT_FALSE(std::filesystem::exists(root_ / "~"));
}

// A trailing "/" names a folder, which a file write cannot create or replace.
TEST_F(WriteFileTool, TrailingSlashNamesAFolder) {
  std::filesystem::create_directories(root_ / "d");
  write("f.txt", "old\n");
  struct Case {
    std::string_view tool;
    std::string_view args;
    std::string expected;
  };
  const Case cases[] = {
      {"write_file", R"({"path":"newdir/","content":"x"})",
       "cannot write " + at("newdir") + "/: a path that ends in \"/\" names a folder, not a file"},
      {"write_file", R"({"path":"d/","content":"x"})",
       "cannot write " + at("d") + "/: a path that ends in \"/\" names a folder, not a file"},
      {"write_file", R"({"path":"f.txt/","content":"x"})",
       "cannot write " + at("f.txt") + "/: a path that ends in \"/\" names a folder, not a file"},
      {"write_file", R"({"path":"newdir/.","content":"x"})",
       "cannot write " + at("newdir") + "/: a path that ends in \"/\" names a folder, not a file"},
      {"write_file", R"({"path":"f.txt/.","content":"x"})",
       "cannot write " + at("f.txt") + "/: a path that ends in \"/\" names a folder, not a file"},
      {"edit", R"({"path":"f.txt/","old_string":"old","new_string":"new"})",
       "cannot read " + at("f.txt") + "/: a path that ends in \"/\" names a folder, not a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(text_of(call(c.tool, c.args)), c.expected);
  }
  EXPECT_FALSE(std::filesystem::exists(root_ / "newdir"));
  EXPECT_TRUE(std::filesystem::is_empty(root_ / "d"));
  EXPECT_EQ(slurp(root_ / "f.txt"), "old\n");
}

TEST_F(WriteFileTool, FailedWriteLeavesTheOldContent) {
  // A file-size limit makes the write fail even for root; the child process carries the limit.
  auto file = write("f.txt", "old\n");
  auto results = vantro::testing::run_in_processes(1, [&](int) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::string big(8192, 'x');
    return text_of(call("write_file", R"({"path":"f.txt","content":")" + big + R"("})"));
  });
  EXPECT_TRUE(results[0].starts_with("cannot write " + at("f.txt") + ": ")) << results[0];
  EXPECT_EQ(slurp(file), "old\n");
}

TEST_F(EditTool, MatchingModesAndReport) {
  write("crlf.txt", "one\r\ntwo\r\nthree\r\n");
  auto out = call("edit", R"({"path":"crlf.txt","old_string":"two\nthree","new_string":"2\n3\n4"})");
  EXPECT_EQ(slurp(root_ / "crlf.txt"), "one\r\n2\r\n3\r\n4\r\n");
  EXPECT_TRUE(text_of(out).starts_with("edited " + at("crlf.txt") + " (1 occurrence replaced, +3 -2)\n\n--- a/"));
  ASSERT_EQ(out.displays.size(), 1u);
  EXPECT_TRUE(std::get<transcript::tool_display::Diff>(out.displays[0]).object);
  ASSERT_EQ(out.objects.size(), 1u);
  EXPECT_EQ(out.objects[0].role, transcript::ObjectRole::Diff);

  write("bom.txt",
        "\xEF\xBB\xBF"
        "alpha\nbeta\n");
  call("edit", R"({"path":"bom.txt","old_string":"beta","new_string":"gamma"})");
  EXPECT_EQ(slurp(root_ / "bom.txt"),
            "\xEF\xBB\xBF"
            "alpha\ngamma\n");

  write("tabs.txt", "fn() {\n\tif (x) {\n\t\ty();\n\t}\n}\n");
  call("edit", R"({"path":"tabs.txt","old_string":"if (x) {\n    y();","new_string":"if (z) {\n    w();"})");
  EXPECT_EQ(slurp(root_ / "tabs.txt"), "fn() {\n\tif (z) {\n    w();\n\t}\n}\n");

  write("num.txt", "first\nsecond\n");
  call("edit", R"({"path":"num.txt","old_string":"     1\tfirst\n     2\tsecond","new_string":"1\tFIRST\n2\tsecond"})");
  EXPECT_EQ(slurp(root_ / "num.txt"), "FIRST\nsecond\n");

  // A candidate found twice gives way to the next one that names one place.
  write("mixed.txt", "a\nb\r\na\nb\r\na\r\nb\r\n");
  EXPECT_TRUE(
      text_of(call("edit", R"({"path":"mixed.txt","old_string":"a\nb","new_string":"c"})")).starts_with("edited "));
  EXPECT_EQ(slurp(root_ / "mixed.txt"), "a\nb\r\na\nb\r\nc\r\n");

  write("twice.txt", "x = 1\nx = 1\n");
  EXPECT_EQ(text_of(call("edit", R"({"path":"twice.txt","old_string":"x = 1","new_string":"x = 2"})")),
            "old_string occurs 2 times in " + at("twice.txt") +
                ", and exactly one is required. Add surrounding context to identify a single place, or set "
                "allow_multiple to replace all 2.");
  EXPECT_TRUE(
      text_of(call("edit", R"({"path":"twice.txt","old_string":"x = 1","new_string":"x = 2","allow_multiple":true})"))
          .starts_with("edited " + at("twice.txt") + " (2 occurrences replaced"));
}

TEST_F(EditTool, RefusalsWriteNothing) {
  write("f.txt", "a  b\nline number two\n");
  write("braces.txt", "}\n}\n}\n");
  write("bin", std::string("\xff\x00", 2));
  struct Case {
    std::string_view args;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"path":"f.txt","old_string":"a","new_string":"a"})",
       "old_string and new_string are identical, so there is nothing to change"},
      {R"({"path":"f.txt","old_string":"","new_string":"a"})",
       "old_string is empty; give the text to replace, or use write_file to create a file"},
      {R"({"path":"gone.txt","old_string":"a","new_string":"b"})",
       "cannot read " + at("gone.txt") + ": No such file or directory"},
      {R"({"path":"bin","old_string":"a","new_string":"b"})", at("bin") + " is not UTF-8 text; edit cannot change it"},
      {R"({"path":"braces.txt","old_string":"}\n}","new_string":"]"})",
       "old_string occurs 2 times in " + at("braces.txt") +
           ", and exactly one is required. Add surrounding context to identify a single place, or set allow_multiple "
           "to replace all 2."},
      {R"({"path":"f.txt","old_string":"a b","new_string":"a  b"})",
       "the matched text already has the requested replacement, so there is nothing to change"},
      {R"({"path":"f.txt","old_string":"line number two\nmore","new_string":"x"})",
       "old_string does not occur in " + at("f.txt") +
           ". A line matching the start of old_string is at line 2, but the text around it differs \u2014 re-read "
           "there and widen old_string. Re-read the file and copy the current text exactly."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(text_of(call("edit", c.args)), c.expected);
  }
  EXPECT_EQ(slurp(root_ / "f.txt"), "a  b\nline number two\n");
  EXPECT_EQ(slurp(root_ / "braces.txt"), "}\n}\n}\n");
}

// The report is made from the lines around the change; it must be the one the whole files give.
TEST_F(EditTool, ReportOfTheChangedLinesIsThatOfTheWholeFile) {
  std::string base;
  for (int i = 1; i <= 40; ++i) base += "line " + std::to_string(i) + "\n";
  struct Case {
    std::string old_string, new_string;
    bool multiple;
  };
  const Case cases[] = {
      {"line 1\n", "first\n", false},          {"line 40\n", "last", false}, {"line 20\nline 21\n", "", false},
      {"line 5\n", "line 5\nextra\n", false},  {"line 3", "L3", true},       {"line 39\nline 40\n", "x\n", false},
      {"line 2\nline 3\n", "line 3\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.old_string);
    write("w.txt", base);
    std::string expected;
    std::size_t pos = 0, n = 0;
    for (auto found = base.find(c.old_string); found != std::string::npos; found = base.find(c.old_string, pos), ++n) {
      expected += base.substr(pos, found - pos) + c.new_string;
      pos = found + c.old_string.size();
    }
    expected += base.substr(pos);
    codec::JsonDocument args = codec::JsonDocument::object({{"path", "w.txt"},
                                                            {"old_string", c.old_string},
                                                            {"new_string", c.new_string},
                                                            {"allow_multiple", c.multiple}});
    auto out = call("edit", codec::write_json(args));
    ASSERT_EQ(slurp(root_ / "w.txt"), expected);
    LineCounts counts = count_changed_lines(base, expected);
    EXPECT_EQ(text_of(out), "edited " + at("w.txt") + " (" + std::to_string(n) + " occurrence" + (n == 1 ? "" : "s") +
                                " replaced, +" + std::to_string(counts.added) + " -" + std::to_string(counts.removed) +
                                ")\n\n" + unified_edit_diff(base, expected, at("w.txt")));
  }
}

// Edits from several processes at once each read-modify-write the file: none may undo another's change.
TEST_F(EditTool, ConcurrentEditsLoseNoChange) {
  constexpr int kProcs = 4, kEdits = 40;
  std::string start;
  for (int p = 0; p < kProcs; ++p) start += "p" + std::to_string(p) + "=0;\n";
  auto file = write("shared.txt", start);
  auto results = vantro::testing::run_in_processes(kProcs, [&](int p) {
    std::string name = "p" + std::to_string(p) + "=";
    for (int i = 0; i < kEdits; ++i) {
      std::string args = R"({"path":"shared.txt","old_string":")" + name + std::to_string(i) + R"(;","new_string":")" +
                         name + std::to_string(i + 1) + R"(;"})";
      auto out = call("edit", args);
      if (out.outcome != transcript::ToolOutcome::Ok) return text_of(out);
    }
    return std::string("ok");
  });
  for (const auto& r : results) EXPECT_EQ(r, "ok");
  std::string expected;
  for (int p = 0; p < kProcs; ++p) expected += "p" + std::to_string(p) + "=" + std::to_string(kEdits) + ";\n";
  EXPECT_EQ(slurp(file), expected);
}

TEST_F(EditTool, LargeFileKeepsModeAndEveryOtherByte) {
  std::string big;
  big.reserve(11u << 20);
  for (int i = 0; big.size() < (11u << 20); ++i) big += "row " + std::to_string(i) + " \xC3\xA9 data\r\n";
  std::string marker = "row 500000 ";
  ASSERT_NE(big.find(marker), std::string::npos);
  auto file = write("big.txt", big);
  std::filesystem::permissions(file, std::filesystem::perms(0640));
  auto out = call("edit", R"({"path":"big.txt","old_string":"row 500000 ","new_string":"ROW 500000 "})");
  EXPECT_EQ(out.outcome, transcript::ToolOutcome::Ok);
  std::string expected = big;
  expected.replace(expected.find(marker), marker.size(), "ROW 500000 ");
  EXPECT_TRUE(slurp(file) == expected);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace vantro::file_tools::testing
