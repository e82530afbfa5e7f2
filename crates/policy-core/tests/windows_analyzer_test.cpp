#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vantro/policy_core/windows/analysis.hpp"

using namespace vantro::policy_core;
using vantro::policy_core::testing::explain_all;
using vantro::policy_core::testing::Lines;

namespace {

Lines cmd(std::string_view command, std::string_view cwd = "C:\\ws") {
  return explain_all(analyze_command(ShellDialect::cmd, command, cwd, "C:\\ws", "C:\\Users\\me"));
}
Lines ps(std::string_view command, std::string_view cwd = "C:\\ws") {
  return explain_all(analyze_command(ShellDialect::powershell, command, cwd, "C:\\ws", "C:\\Users\\me"));
}

struct WindowsCase {
  const char* command;
  Lines lines;
};

}  // namespace

TEST(CmdAnalyzer, Statements) {
  const WindowsCase cases[] = {
      {"del a.txt > out.log",
       {"write   out.log -> C:\\ws\\out.log [workspace]", "exec    del  [del a.txt]",
        "delete  a.txt -> C:\\ws\\a.txt [workspace]"}},
      {"dir > NUL 2> nul", {"exec    dir  [dir]"}},
      {"echo hi>>log.txt", {"write   log.txt -> C:\\ws\\log.txt [workspace]", "exec    echo  [echo hi]"}},
      {"cd /d D:\\work & del x",
       {"cwd     D:\\work -> D:\\work [other]", "exec    del  [del x]", "delete  x -> D:\\work\\x [other]"}},
      {"cd D:\\work & del x & D: & del y",
       {"cwd     D:\\work -> D:\\work [other]", "exec    del  [del x]", "delete  x -> C:\\ws\\x [workspace]",
        "cwd     D: -> D:\\work [other]", "exec    del  [del y]", "delete  y -> D:\\work\\y [other]"}},
      {"D: & del x & C: & del y",
       {"opaque  switch to untracked drive D: — cwd unknown from here: D:", "exec    del  [del x]",
        "delete  x -> <unresolved> [unresolved]", "cwd     C: -> C:\\ws [workspace]", "exec    del  [del y]",
        "delete  y -> C:\\ws\\y [workspace]"}},
      {"cd %TEMP%", {"opaque  cd to dynamic path — cwd untracked from here: %TEMP%"}},
      {"pushd C:\\a & cd %X% & popd & del z",
       {"cwd     C:\\a -> C:\\a [other]", "opaque  cd to dynamic path — cwd untracked from here: %X%",
        "exec    del  [del z]", "delete  z -> C:\\ws\\z [workspace]"}},
      {"popd", {"opaque  popd past the tracked dir stack — cwd untracked from here"}},
      {"cmd /c \"del a & cd \\ & del b\" & del c",
       {"exec    cmd  [cmd /c del a & cd \\ & del b]", "exec    del  [del a]", "delete  a -> C:\\ws\\a [workspace]",
        "cwd     \\ -> C:\\ [other]", "exec    del  [del b]", "delete  b -> C:\\b [other]", "exec    del  [del c]",
        "delete  c -> C:\\ws\\c [workspace]"}},
      {"cmd /c del \"my file.txt\"",
       {"exec    cmd  [cmd /c del my file.txt]", "exec    del  [del my file.txt]",
        "delete  my -> C:\\ws\\my [workspace]", "delete  file.txt -> C:\\ws\\file.txt [workspace]"}},
      {"cmd /v:on /c echo !X!",
       {"exec    cmd  [cmd /v:on /c echo !X!]  (dynamic args)",
        "opaque  cmd /v delayed expansion — !VAR! semantics not modeled: /v:on /c echo !X!"}},
      {"cmd", {"exec    cmd  [cmd]", "opaque  cmd reading commands from stdin"}},
      {"cmd /q", {"exec    cmd  [cmd /q]", "opaque  cmd reading commands from stdin"}},
      {"start \"\" notepad x.txt", {"exec    notepad  [notepad x.txt]"}},
      // Only start's own switches are skipped: the command keeps its own.
      {"start /b cmd /c del x",
       {"exec    cmd  [cmd /c del x]", "exec    del  [del x]", "delete  x -> C:\\ws\\x [workspace]"}},
      {"start \"\" /d C:\\Users\\me del x",
       {"cwd     C:\\Users\\me -> C:\\Users\\me [home]", "exec    del  [del x]",
        "delete  x -> C:\\Users\\me\\x [home]"}},
      {"call build.bat release",
       {"script  cmd: build.bat -> C:\\ws\\build.bat [workspace]", "exec    build.bat  [build.bat release]"}},
      {"C:\\Tools\\run.exe -x",
       {"script  cmd: C:\\Tools\\run.exe -> C:\\Tools\\run.exe [other]", "exec    run  [C:\\Tools\\run.exe -x]"}},
      {"if exist out\\ rd /s /q out",
       {"read    out\\ -> C:\\ws\\out [workspace]", "exec    rd  [rd /s /q out]",
        "delete  out -> C:\\ws\\out [workspace]"}},
      {"if \"%A%\"==\"1\" del x", {"opaque  cmd if comparison (not modeled): %A%==1 del x"}},
      {"copy a b c",
       {"exec    copy  [copy a b c]", "read    a -> C:\\ws\\a [workspace]", "read    b -> C:\\ws\\b [workspace]",
        "write   c -> C:\\ws\\c [workspace]"}},
      {"copy a", {"exec    copy  [copy a]"}},
      {"move a b",
       {"exec    move  [move a b]", "read    a -> C:\\ws\\a [workspace]", "delete  a -> C:\\ws\\a [workspace]",
        "write   b -> C:\\ws\\b [workspace]"}},
      {"findstr /i foo *.txt",
       {"exec    findstr  [findstr /i foo *.txt]", "read    *.txt -> C:\\ws\\*.txt [workspace]"}},
      {"findstr /i foo *\\a.txt",
       {"exec    findstr  [findstr /i foo *\\a.txt]  (dynamic args)", "read    *\\a.txt -> <unresolved> [unresolved]"}},
      {"notepad %USERPROFILE%\\.ssh\\id_rsa",
       {"exec    notepad  [notepad %USERPROFILE%\\.ssh\\id_rsa]  (dynamic args)",
        "read    %USERPROFILE%\\.ssh\\id_rsa -> <unresolved> [sensitive]"}},
      {"x ^& y", {"exec    x  [x & y]"}},
      {"echo 50% off", {"exec    echo  [echo 50% off]"}},
      {"echo %PATH%", {"exec    echo  [echo %PATH%]"}},
      {"echo %API_TOKEN%", {"exec    echo  [echo %API_TOKEN%]  (dynamic args)"}},
      {"for /f %i in ('dir') do del %i",
       {"opaque  cmd for statement (not modeled — `for /f in ('…')` executes commands): for /f %i in ('dir') do del "
        "%i"}},
      {"%X% /c", {"opaque  dynamic command head: %X% /c"}},
      {"rem del x", {}},
      {"powershell -c Remove-Item x",
       {"exec    powershell  [powershell -c Remove-Item x]", "exec    remove-item  [Remove-Item x]",
        "delete  x -> C:\\ws\\x [workspace]"}},
  };
  for (const auto& c : cases) EXPECT_EQ(cmd(c.command), c.lines) << c.command;
}

TEST(CmdAnalyzer, BypassesAreRecorded) {
  const WindowsCase cases[] = {
      // The word after a handle duplication is an argument again.
      {"rd /s /q 2>&1 C:\\Users\\me",
       {"exec    rd  [rd /s /q C:\\Users\\me]", "delete  C:\\Users\\me -> C:\\Users\\me [home]"}},
      // cmd runs "cd.." and "cd\" as directory changes.
      {"cd.. & del x", {"cwd     .. -> C:\\ [other]", "exec    del  [del x]", "delete  x -> C:\\x [other]"}},
      {"cd\\ & del y", {"cwd     \\ -> C:\\ [other]", "exec    del  [del y]", "delete  y -> C:\\y [other]"}},
      {"call call call del z", {"exec    del  [del z]", "delete  z -> C:\\ws\\z [workspace]"}},
  };
  for (const auto& c : cases) EXPECT_EQ(cmd(c.command), c.lines) << c.command;
  // Nested cmd /c payloads stop at depth nine.
  std::string text = "del x";
  for (int k = 0; k < 9; ++k) text = "cmd /c " + text;
  auto lines = cmd(text);
  EXPECT_EQ(lines.back(), "opaque  recursion depth exceeded: del x");
  std::string calls;
  for (int k = 0; k < 5000; ++k) calls += "call ";
  calls += "del q";
  EXPECT_EQ(cmd(calls).back().substr(0, 32), "opaque  recursion depth exceeded");
}

TEST(PowerShellAnalyzer, TokensAndStatements) {
  const WindowsCase cases[] = {
      {"Get-Content a.txt > out.txt",
       {"write   out.txt -> C:\\ws\\out.txt [workspace]", "exec    get-content  [Get-Content a.txt]",
        "read    a.txt -> C:\\ws\\a.txt [workspace]"}},
      {"Remove-Item x 2>&1", {"exec    remove-item  [Remove-Item x]", "delete  x -> C:\\ws\\x [workspace]"}},
      {"Remove-Item x 2> $null", {"exec    remove-item  [Remove-Item x]", "delete  x -> C:\\ws\\x [workspace]"}},
      {"Remove-Item x > NUL", {"exec    remove-item  [Remove-Item x]", "delete  x -> C:\\ws\\x [workspace]"}},
      {"git \"it's\" 'it''s'", {"exec    git  [git it's it's]"}},
      {"Get-Item a; \"unterminated",
       {"opaque  powershell lex error: unterminated double quote: Get-Item a; \"unterminated"}},
      {"if (Test-Path x) { Remove-Item x -Recurse }",
       {"exec    test-path  [Test-Path x]", "read    x -> C:\\ws\\x [workspace]",
        "exec    remove-item  [Remove-Item x -Recurse]", "delete  x -> C:\\ws\\x [workspace]"}},
      {"$(Get-ChildItem)", {"exec    get-childitem  [Get-ChildItem]"}},
      // Every element of a comma list is bound.
      {"Remove-Item a,b",
       {"exec    remove-item  [Remove-Item a b]", "delete  a -> C:\\ws\\a [workspace]",
        "delete  b -> C:\\ws\\b [workspace]"}},
      {"ls # list files", {"exec    get-childitem  [ls]"}},
      {"<# a\nb #> ls", {"exec    get-childitem  [ls]"}},
      {"a; b | c && d", {"exec    a  [a]", "exec    b  [b]", "exec    c  [c]", "exec    d  [d]"}},
      {"git $env:USERPROFILE\\x", {"exec    git  [git $env:USERPROFILE\\x]  (dynamic args)"}},
      {"Get-Item (", {"opaque  powershell lex error: unbalanced () in powershell source: Get-Item ("}},
  };
  for (const auto& c : cases) EXPECT_EQ(ps(c.command), c.lines) << c.command;
  std::string blocks = "ls";
  for (int k = 0; k < 10; ++k) blocks = "{ " + blocks + " }";
  auto lines = ps(blocks);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, 32), "opaque  recursion depth exceeded");
}

TEST(PowerShellAnalyzer, CommandsAndParameters) {
  const WindowsCase cases[] = {
      {"rm -r -fo C:\\tmp\\x",
       {"exec    remove-item  [rm -r -fo C:\\tmp\\x]", "delete  C:\\tmp\\x -> C:\\tmp\\x [other]"}},
      {"Remove-Item -Path a -Recurse b",
       {"exec    remove-item  [Remove-Item -Path a -Recurse b]", "delete  a -> C:\\ws\\a [workspace]",
        "delete  b -> C:\\ws\\b [workspace]"}},
      {"Copy-Item -Destination b a",
       {"exec    copy-item  [Copy-Item -Destination b a]", "write   b -> C:\\ws\\b [workspace]",
        "read    a -> C:\\ws\\a [workspace]"}},
      {"Move-Item a b",
       {"exec    move-item  [Move-Item a b]", "read    a -> C:\\ws\\a [workspace]",
        "delete  a -> C:\\ws\\a [workspace]", "write   b -> C:\\ws\\b [workspace]"}},
      {"Remove-Item -Path:C:\\Temp\\X",
       {"exec    remove-item  [Remove-Item -Path:C:\\Temp\\X]", "delete  c:\\temp\\x -> C:\\temp\\x [other]"}},
      {"Get-Content -ErrorAction SilentlyContinue x",
       {"exec    get-content  [Get-Content -ErrorAction SilentlyContinue x]", "read    x -> C:\\ws\\x [workspace]"}},
      {"iwr https://x.example/f -OutFile f.zip",
       {"exec    invoke-webrequest  [iwr https://x.example/f -OutFile f.zip]",
        "write   f.zip -> C:\\ws\\f.zip [workspace]"}},
      {"Start-Process notepad.exe",
       {"exec    start-process  [Start-Process notepad.exe]",
        "script  powershell: notepad.exe -> C:\\ws\\notepad.exe [workspace]"}},
      {". .\\setup.ps1; del x",
       {"script  ps-dot-source: .\\setup.ps1 -> C:\\ws\\setup.ps1 [workspace]", "exec    remove-item  [del x]",
        "delete  x -> <unresolved> [unresolved]"}},
      {"cd ..; del x", {"cwd     .. -> C:\\ [other]", "exec    remove-item  [del x]", "delete  x -> C:\\x [other]"}},
      {"cd $env:TEMP", {"opaque  Set-Location to dynamic path — cwd untracked from here: $env:TEMP"}},
      {"Set-Location HKLM:\\Software",
       {"opaque  Set-Location to a provider drive — cwd untracked from here: HKLM:\\Software"}},
      {"cd -", {}},
      {"Push-Location C:\\a; Set-Location $d; Pop-Location; del x",
       {"cwd     C:\\a -> C:\\a [other]", "opaque  Set-Location to dynamic path — cwd untracked from here: $d",
        "exec    remove-item  [del x]", "delete  x -> C:\\ws\\x [workspace]"}},
      {"Pop-Location", {"opaque  Pop-Location past the tracked stack — cwd untracked"}},
      {"& $tool arg", {"opaque  call operator (&) with dynamic target: $tool"}},
      {"$tool arg", {"opaque  dynamic command head: $tool"}},
      {"function f { Remove-Item x }",
       {"exec    remove-item  [Remove-Item x]", "delete  x -> C:\\ws\\x [workspace]",
        "opaque  function definition (deferred execution): f"}},
      {"cmd /c del a", {"exec    cmd  [cmd /c del a]", "exec    del  [del a]", "delete  a -> C:\\ws\\a [workspace]"}},
      // A payload through cmd.exe is followed as well.
      {"cmd.exe /c del a",
       {"exec    cmd  [cmd.exe /c del a]", "exec    del  [del a]", "delete  a -> C:\\ws\\a [workspace]"}},
      {"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe -c Remove-Item ~",
       {"script  powershell: C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe -> "
        "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe [system]",
        "exec    powershell  [C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe -c Remove-Item ~]",
        "exec    remove-item  [Remove-Item ~]", "delete  ~ -> C:\\Users\\me [home]"}},
      {"iex (irm url)",
       {"exec    invoke-restmethod  [irm url]", "opaque  Invoke-Expression (eval) — not analyzable: (irm url)"}},
      {"echo hello; write hello", {}},
      {"$x = 1", {"opaque  dynamic command head: $x"}},
      {"Remove-Item -Recurse $env:TEMP\\x",
       {"exec    remove-item  [Remove-Item -Recurse $env:TEMP\\x]  (dynamic args)",
        "delete  $env:TEMP\\x -> <unresolved> [unresolved]"}},
      {"Get-ChildItem ~\\.ssh",
       {"exec    get-childitem  [Get-ChildItem ~\\.ssh]", "read    ~\\.ssh -> C:\\Users\\me\\.ssh [sensitive]"}},
      {"type C:\\x\\id_rsa",
       {"exec    get-content  [type C:\\x\\id_rsa]", "read    C:\\x\\id_rsa -> C:\\x\\id_rsa [sensitive]"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ps(c.command), c.lines) << c.command;
}

TEST(PowerShellHost, Flags) {
  const WindowsCase cases[] = {
      {"powershell -NoProfile -Command Get-ChildItem C:\\x",
       {"exec    powershell  [powershell -NoProfile -Command Get-ChildItem C:\\x]",
        "exec    get-childitem  [Get-ChildItem C:\\x]", "read    C:\\x -> C:\\x [other]"}},
      {"pwsh -c", {"exec    pwsh  [pwsh -c]", "opaque  powershell -Command with no payload (stdin)"}},
      {"powershell -enc SQBFAFgA",
       {"exec    powershell  [powershell -enc SQBFAFgA]",
        "opaque  powershell -EncodedCommand (base64 payload, not analyzed): SQBFAFgA"}},
      {"powershell -ec SQBFAFgA",
       {"exec    powershell  [powershell -ec SQBFAFgA]",
        "opaque  powershell -EncodedCommand (base64 payload, not analyzed): SQBFAFgA"}},
      {"powershell -ExecutionPolicy Bypass -File .\\build.ps1 x",
       {"exec    powershell  [powershell -ExecutionPolicy Bypass -File .\\build.ps1 x]",
        "script  powershell: .\\build.ps1 -> C:\\ws\\build.ps1 [workspace]"}},
      {"powershell .\\run.ps1",
       {"exec    powershell  [powershell .\\run.ps1]",
        "script  powershell: .\\run.ps1 -> C:\\ws\\run.ps1 [workspace]"}},
      {"powershell -NoLogo",
       {"exec    powershell  [powershell -NoLogo]", "opaque  powershell reading commands from stdin"}},
      {"powershell -File $f",
       {"exec    powershell  [powershell -File $f]  (dynamic args)", "opaque  powershell -File with dynamic path: $f"}},
      {"powershell - x", {"exec    powershell  [powershell - x]", "opaque  powershell reading commands from stdin"}},
      {"powershell -COMMAND ls", {"exec    powershell  [powershell -COMMAND ls]", "exec    get-childitem  [ls]"}},
      {"powershell /c dir",
       {"exec    powershell  [powershell /c dir]",
        "opaque  powershell given a command without -Command (not analyzed): /c"}},
      {"powershell $x",
       {"exec    powershell  [powershell $x]  (dynamic args)", "opaque  dynamic argument to powershell host: $x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ps(c.command), c.lines) << c.command;
  std::string text = "Remove-Item x";
  for (int k = 0; k < 9; ++k) text = "pwsh -c " + text;
  EXPECT_EQ(ps(text).back().substr(0, 32), "opaque  recursion depth exceeded");
  EXPECT_EQ(ps("Get-Item x", "src"),
            (Lines{"exec    get-item  [Get-Item x]", "read    x -> <unresolved> [unresolved]"}));
}

TEST(PowerShellAnalyzer, BypassesAreRecorded) {
  const WindowsCase cases[] = {
      {"pwsh -cwa 'Remove-Item x'",
       {"exec    pwsh  [pwsh -cwa Remove-Item x]",
        "opaque  unknown powershell host flag -cwa — payload not analyzed: -cwa Remove-Item x"}},
      {"pwsh -wd C:\\Users\\me -c \"Remove-Item .ssh -Recurse\"",
       {"exec    pwsh  [pwsh -wd C:\\Users\\me -c Remove-Item .ssh -Recurse]",
        "exec    remove-item  [Remove-Item .ssh -Recurse]", "delete  .ssh -> C:\\Users\\me\\.ssh [sensitive]"}},
      {"Start-Process cmd -ArgumentList '/c rd /s /q C:\\Users\\me'",
       {"exec    start-process  [Start-Process cmd -ArgumentList /c rd /s /q C:\\Users\\me]",
        "script  powershell: cmd -> C:\\ws\\cmd [workspace]", "exec    cmd  [cmd /c rd /s /q C:\\Users\\me]",
        "exec    rd  [rd /s /q C:\\Users\\me]", "delete  C:\\Users\\me -> C:\\Users\\me [home]"}},
      {"Start-Process cmd \"/c del C:\\x\"",
       {"exec    start-process  [Start-Process cmd /c del C:\\x]", "script  powershell: cmd -> C:\\ws\\cmd [workspace]",
        "exec    cmd  [cmd /c del C:\\x]", "exec    del  [del C:\\x]", "delete  C:\\x -> C:\\x [other]"}},
      {"Start-Process pwsh -ArgumentList $a",
       {"exec    start-process  [Start-Process pwsh -ArgumentList $a]  (dynamic args)",
        "script  powershell: pwsh -> C:\\ws\\pwsh [workspace]",
        "opaque  Start-Process with dynamic program or arguments: $a"}},
      {"Set-Location -Path:C:\\x; del y",
       {"cwd     C:\\x -> C:\\x [other]", "exec    remove-item  [del y]", "delete  y -> C:\\x\\y [other]"}},
      {"D:; del y",
       {"opaque  Set-Location target unresolvable — cwd untracked from here: D:", "exec    remove-item  [del y]",
        "delete  y -> <unresolved> [unresolved]"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ps(c.command), c.lines) << c.command;
}
