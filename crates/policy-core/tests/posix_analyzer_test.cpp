#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantro/policy_core/posix_analyzer.hpp"

using namespace vantro::policy_core;
using vantro::policy_core::testing::explain_all;
using vantro::policy_core::testing::Lines;

namespace {

Lines posix(std::string_view command, std::string_view cwd = "/w") {
  return explain_all(analyze_command(ShellDialect::posix, command, cwd, "/w", "/home/u"));
}

struct PosixCase {
  const char* command;
  Lines lines;
};

}  // namespace

TEST(PosixAnalyzer, CommandsWrappersAndInterpreters) {
  const PosixCase cases[] = {
      {"sudo rm -rf /tmp/x",
       {"exec    sudo  [sudo rm -rf /tmp/x]", "exec    rm  [rm -rf /tmp/x]", "delete  /tmp/x -> /tmp/x [other]"}},
      {"rm -rf build", {"exec    rm  [rm -rf build]", "delete  build -> /w/build [workspace]"}},
      {"/usr/bin/rm x",
       {"script  direct: /usr/bin/rm -> /usr/bin/rm [system]", "exec    rm  [/usr/bin/rm x]",
        "delete  x -> /w/x [workspace]"}},
      {"cat \"$F\"", {"exec    cat  [cat $F]  (dynamic args)", "read    $F -> <unresolved> [unresolved]"}},
      {"ls *.txt", {"exec    ls  [ls *.txt]"}},
      {"ls [ab].txt", {"exec    ls  [ls [ab].txt]"}},
      {"cd sub && cat a.txt",
       {"cwd     sub -> /w/sub [workspace]", "exec    cat  [cat a.txt]", "read    a.txt -> /w/sub/a.txt [workspace]"}},
      {"(cd /x); cat a", {"cwd     /x -> /x [other]", "exec    cat  [cat a]", "read    a -> /w/a [workspace]"}},
      {"echo $(rm -rf y)",
       {"exec    rm  [rm -rf y]", "delete  y -> /w/y [workspace]", "exec    echo  [echo $(rm -rf y)]  (dynamic args)"}},
      {"cat < in > out 2>&1",
       {"read    in -> /w/in [workspace]", "write   out -> /w/out [workspace]", "exec    cat  [cat]"}},
      {"> out.txt", {"write   out.txt -> /w/out.txt [workspace]"}},
      {"bash -c 'rm x'", {"exec    bash  [bash -c rm x]", "exec    rm  [rm x]", "delete  x -> /w/x [workspace]"}},
      {"bash -lc $CMD",
       {"exec    bash  [bash -lc $CMD]  (dynamic args)", "opaque  bash -c with dynamic payload: $CMD"}},
      {"bash", {"exec    bash  [bash]", "opaque  bash reading commands from stdin"}},
      {"bash +o posix run.sh",
       {"exec    bash  [bash +o posix run.sh]", "script  bash: run.sh -> /w/run.sh [workspace]"}},
      {"python3 -m pytest -q", {"exec    python3  [python3 -m pytest -q]", "exec    pytest  [pytest -q]"}},
      {"python3 -m http.server",
       {"exec    python3  [python3 -m http.server]",
        "opaque  module execution (-m), no file path to bind to: -m http.server"}},
      {"python -c 'print(1)'", {"exec    python  [python -c print(1)]"}},
      {"python -c 'exec(1)'",
       {"exec    python  [python -c exec(1)]", "opaque  inline python code (not analyzed): exec(1)"}},
      {"deno run main.ts", {"exec    deno  [deno run main.ts]", "script  deno: main.ts -> /w/main.ts [workspace]"}},
      {"node", {"exec    node  [node]", "opaque  node reading code from stdin"}},
      {"PATH=/tmp/x make", {"opaque  env assignment PATH can hijack what executes", "exec    make  [make]"}},
      {"env LD_PRELOAD=/tmp/a.so make",
       {"opaque  env assignment LD_PRELOAD can hijack what executes", "exec    make  [make]"}},
      {"env -S 'a b' make", {"opaque  -S changes env argument parsing (not modeled): -S a b make"}},
      {"nice -5 make", {"opaque  unknown option -5 to nice — refusing to guess the command head: -5 make"}},
      {"timeout 10 make", {"exec    make  [make]"}},
      {"env", {"opaque  env prints the environment, where secrets live: env"}},
      {"xargs nice", {"opaque  xargs with stdin-supplied command: xargs nice"}},
      {"find . | xargs rm",
       {"exec    find  [find .]", "read    . -> /w [workspace]", "exec    rm  [rm]  (dynamic args)"}},
      {"myprog ~/.aws/credentials",
       {"exec    myprog  [myprog ~/.aws/credentials]",
        "read    ~/.aws/credentials -> /home/u/.aws/credentials [sensitive]"}},
      {"myprog notes.txt", {"exec    myprog  [myprog notes.txt]"}},
      {"./deploy.sh prod",
       {"script  direct: ./deploy.sh -> /w/deploy.sh [workspace]", "exec    deploy.sh  [./deploy.sh prod]"}},
      {". ./env.sh; cat x",
       {"exec    .  [. ./env.sh]", "script  source: ./env.sh -> /w/env.sh [workspace]", "exec    cat  [cat x]",
        "read    x -> <unresolved> [unresolved]"}},
      {"cd -; rm x",
       {"opaque  cd - (previous dir untracked) — cwd unknown from here: cd -", "exec    rm  [rm x]",
        "delete  x -> <unresolved> [unresolved]"}},
      {"cd $D", {"opaque  cd to dynamic path — relative paths untracked from here: $D"}},
      {"popd; cd /a; rm x",
       {"opaque  popd past the tracked dir stack — cwd untracked from here", "cwd     /a -> /a [other]",
        "exec    rm  [rm x]", "delete  x -> /a/x [other]"}},
      {"pushd /a; popd; rm x", {"cwd     /a -> /a [other]", "exec    rm  [rm x]", "delete  x -> /w/x [workspace]"}},
      {"cd; ls", {"cwd     ~ -> /home/u [home]", "exec    ls  [ls]"}},
      {"env -C /tmp rm x; rm y",
       {"cwd     /tmp -> /tmp [other]", "exec    rm  [rm x]", "delete  x -> /tmp/x [other]", "exec    rm  [rm y]",
        "delete  y -> /w/y [workspace]"}},
      {"case $x in a) rm -rf /;; esac", {"opaque  case statement (not modeled)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(posix(c.command), c.lines) << c.command;
}

TEST(PosixAnalyzer, FileCommands) {
  const PosixCase cases[] = {
      {"cp a b", {"exec    cp  [cp a b]", "read    a -> /w/a [workspace]", "write   b -> /w/b [workspace]"}},
      {"mv a b",
       {"exec    mv  [mv a b]", "read    a -> /w/a [workspace]", "delete  a -> /w/a [workspace]",
        "write   b -> /w/b [workspace]"}},
      {"cp -t dir a b",
       {"exec    cp  [cp -t dir a b]", "read    a -> /w/a [workspace]", "read    b -> /w/b [workspace]",
        "write   dir -> /w/dir [workspace]"}},
      {"cp a", {"exec    cp  [cp a]"}},
      {"rsync -a --delete src/ dst/",
       {"exec    rsync  [rsync -a --delete src/ dst/]", "read    src/ -> /w/src [workspace]",
        "delete  dst/ -> /w/dst [workspace]", "write   dst/ -> /w/dst [workspace]"}},
      {"grep -rn foo src", {"exec    grep  [grep -rn foo src]", "read    src -> /w/src [workspace]"}},
      {"grep foo", {"exec    grep  [grep foo]"}},
      {"grep -e foo a b",
       {"exec    grep  [grep -e foo a b]", "read    a -> /w/a [workspace]", "read    b -> /w/b [workspace]"}},
      {"chmod 755 run.sh", {"exec    chmod  [chmod 755 run.sh]", "write   run.sh -> /w/run.sh [workspace]"}},
      {"chmod --reference=ref f",
       {"exec    chmod  [chmod --reference=ref f]", "read    ref -> /w/ref [workspace]",
        "write   f -> /w/f [workspace]"}},
      {"sed -i 's/a/b/' f", {"exec    sed  [sed -i s/a/b/ f]", "write   f -> /w/f [workspace]"}},
      {"sed 's/a/b/' f", {"exec    sed  [sed s/a/b/ f]", "read    f -> /w/f [workspace]"}},
      {"sed -e 's/a/b/' f g",
       {"exec    sed  [sed -e s/a/b/ f g]", "read    f -> /w/f [workspace]", "read    g -> /w/g [workspace]"}},
      {"dd if=/dev/zero of=disk.img",
       {"exec    dd  [dd if=/dev/zero of=disk.img]", "read    /dev/zero -> /dev/zero [other]",
        "write   disk.img -> /w/disk.img [workspace]"}},
      {"rm -x f",
       {"exec    rm  [rm -x f]", "opaque  unknown option -x to path command — continuing conservatively: -x f",
        "delete  f -> /w/f [workspace]"}},
      {"cat -x f", {"exec    cat  [cat -x f]", "read    f -> /w/f [workspace]"}},
      {"cat $F", {"exec    cat  [cat $F]  (dynamic args)", "read    $F -> <unresolved> [unresolved]"}},
      {"head -n 5 f",
       {"exec    head  [head -n 5 f]", "read    5 -> /w/5 [workspace]", "read    f -> /w/f [workspace]"}},
      {"mv -t d a b",
       {"exec    mv  [mv -t d a b]", "read    a -> /w/a [workspace]", "delete  a -> /w/a [workspace]",
        "read    b -> /w/b [workspace]", "delete  b -> /w/b [workspace]", "write   d -> /w/d [workspace]"}},
      {"rsync -a src dst --delete-after",
       {"exec    rsync  [rsync -a src dst --delete-after]", "read    src -> /w/src [workspace]",
        "delete  dst -> /w/dst [workspace]", "write   dst -> /w/dst [workspace]"}},
      {"timeout 10 rm x", {"exec    rm  [rm x]", "delete  x -> /w/x [workspace]"}},
  };
  for (const auto& c : cases) EXPECT_EQ(posix(c.command), c.lines) << c.command;
}

TEST(PosixAnalyzer, NestingStopsAtDepthNine) {
  std::string text = "rm x";
  for (int k = 0; k < 9; ++k) text = "echo $(" + text + ")";
  auto lines = posix(text);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "opaque  recursion depth exceeded: rm x");
  for (const auto& l : lines) EXPECT_EQ(l.find("delete"), std::string::npos);
}

// Each row once let a command through unseen; every one must now leave a trace the policy asks about.
TEST(PosixAnalyzer, BypassesAreRecorded) {
  const PosixCase cases[] = {
      {"$'\\x72\\x6d' -rf ~", {"opaque  dynamic command head: $'\\x72\\x6d' -rf ~"}},
      {"$\"rm\" -rf ~", {"opaque  dynamic command head: $\"rm\" -rf ~"}},
      {"{rm,-rf,/home/u/x}", {"opaque  dynamic command head: {rm,-rf,/home/u/x}"}},
      {"r? -rf x", {"opaque  dynamic command head: r? -rf x"}},
      {"X=${a:-$(rm -rf ~/x)} true",
       {"exec    rm  [rm -rf ~/x]", "delete  ~/x -> /home/u/x [home]", "exec    true  [true]"}},
      {"echo $((1+$(rm -rf ~/y)))",
       {"exec    rm  [rm -rf ~/y]", "delete  ~/y -> /home/u/y [home]",
        "exec    echo  [echo $((1+$(rm -rf ~/y)))]  (dynamic args)"}},
      {"cat <<EOF\n$(rm -rf ~/z)\nEOF\n",
       {"exec    rm  [rm -rf ~/z]", "delete  ~/z -> /home/u/z [home]", "exec    cat  [cat]"}},
      {"for x in $(rm -rf ~/q); do :; done",
       {"exec    rm  [rm -rf ~/q]", "delete  ~/q -> /home/u/q [home]", "exec    :  [:]"}},
      {"cd ~; cd /w/sub | true; rm -rf x",
       {"cwd     ~ -> /home/u [home]", "cwd     /w/sub -> /w/sub [workspace]", "exec    true  [true]",
        "exec    rm  [rm -rf x]", "delete  x -> /home/u/x [home]"}},
      {"eval 'rm -rf ~/e'",
       {"exec    eval  [eval rm -rf ~/e]", "exec    rm  [rm -rf ~/e]", "delete  ~/e -> /home/u/e [home]"}},
      {"trap 'rm -rf ~/t' EXIT",
       {"exec    trap  [trap rm -rf ~/t EXIT]", "exec    rm  [rm -rf ~/t]", "delete  ~/t -> /home/u/t [home]"}},
      {"tcsh -c 'rm -rf ~/c'",
       {"exec    tcsh  [tcsh -c rm -rf ~/c]", "exec    rm  [rm -rf ~/c]", "delete  ~/c -> /home/u/c [home]"}},
      {"python3.12 -c 'import os'",
       {"exec    python3.12  [python3.12 -c import os]", "opaque  inline python code (not analyzed): import os"}},
      {"pwsh -c 'Remove-Item ~'",
       {"exec    pwsh  [pwsh -c Remove-Item ~]",
        "opaque  pwsh payload from a POSIX shell (not analyzed): -c Remove-Item ~"}},
  };
  for (const auto& c : cases) EXPECT_EQ(posix(c.command), c.lines) << c.command;
  std::string parens(20000, '(');
  EXPECT_EQ(posix(parens), (Lines{"opaque  parse error: subshell nesting too deep: " + std::string(80, '(')}));
}

// Wrappers nested thousands deep end in one note instead of a record per wrapper holding all words after it.
TEST(PosixAnalyzer, LongWrapperChainsStop) {
  std::string command;
  for (int k = 0; k < 8000; ++k) command += "sudo ";
  const auto lines = posix(command + "rm x");
  ASSERT_EQ(lines.size(), kMaxWrapperChain + 1);
  EXPECT_TRUE(lines.back().starts_with("opaque  more than 16 nested wrappers (not analyzed): sudo sudo"))
      << lines.back();
  EXPECT_EQ(posix("sudo env nice rm x").size(), 3u);
}
