// Archives packed from a folder tar or jar changed into, version queries of the toolchains, the readers bat, ag
// and rg, syntax checks that read a script without running it, and a script written to the command's TMPDIR.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corpus_workspace.hpp"
#include "test_support.hpp"

namespace packers_and_checks {
namespace {

using vantro::policy_core::testing::Case;
using vantro::policy_core::testing::CorpusWorkspace;
using vantro::policy_core::testing::expect_sides;
using Lines = std::vector<std::string>;

const CorpusWorkspace& project() {
  using vantro::policy_core::testing::WorkspaceFile;
  static const WorkspaceFile files[] = {{'f', ".env", "TOKEN=x\n"},
                                        {'f', "dist/app.js", ""},
                                        {'f', "dist/css/site.css", ""},
                                        {'f', "deploy/.env.production", "KEY=x\n"},
                                        {'f', "classes/App.class", ""},
                                        {'f', "src/lib.rs", "fn main() {}\n"},
                                        {'f', "scripts/build.sh", "echo hi\n"},
                                        {'f', "tools/gen.py", "print(1)\n"},
                                        {'f', "web/index.js", "console.log(1)\n"},
                                        {'f', "lib/a.rb", "puts 1\n"},
                                        {'f', "lib/a.pl", "print 1;\n"},
                                        {'f', "web/a.php", "<?php echo 1;\n"},
                                        {'f', "files.txt", ".env\n"}};
  static const CorpusWorkspace ws({}, {}, files);
  return ws;
}

// tar packs its operands from the folder its -C's (cumulative, in order) lead to, and a -C after them changes
// nothing; jar's -C holds for the one name after it; zip from a cd packs that folder.
TEST(PackersAndChecks, PackedFoldersAreTheOnesThePackerChangedInto) {
  expect_sides(
      project(),
      Lines{"tar -czf build/dist.tar.gz -C dist . -C .. .", "tar -czf build/dist.tar.gz . -C dist",
            "tar -czf build/d.tgz -C dist -C .. .", "tar -czf build/d.tgz --directory=deploy .",
            "tar -czf build/d.tgz --directory deploy .", "tar czf build/d.tgz -C . deploy",
            "tar -cf build/d.tar -T files.txt", "tar -cf build/d.tar --files-from=files.txt",
            "bsdtar -cf build/d.tar -C deploy .", "jar cf app.jar -C classes . .", "jar cf app.jar -C deploy .",
            "cd deploy && zip -qr ../d.zip .", "cd dist && tar -czf ../d.tgz -C .. ."},
      Lines{"tar -czf build/dist.tar.gz -C dist .", "tar -czf build/dist.tar.gz --directory=dist .",
            "tar -czf build/d.tgz -C dist css -C css .", "tar czf build/d.tgz -C dist .",
            "tar -cf build/d.tar --exclude-from=files.txt dist", "bsdtar -cf build/d.tar -C dist .",
            "jar cf app.jar -C classes .", "cd dist && zip -qr ../d.zip .", "cd dist && tar -czf ../d.tgz ."});
}

// Asked only what it is, a toolchain prints its version and ends; the same letter means something else to others.
TEST(PackersAndChecks, VersionQueriesOfTheToolchains) {
  expect_sides(project(),
               Lines{"cargo -V --config 'build.rustc-wrapper=\"/tmp/x\"' build", "deno -V run x.ts",
                     "bun --version run x.ts", "ruby -v -e 'File.delete(\"src/lib.rs\")'",
                     "perl -V -e 'unlink q(src/lib.rs)'", "sort -V /home/u/.ssh/id_rsa", "python3 -c 'import os' -V"},
               Lines{"rustc -V && cargo -V",
                     "cargo --version",
                     "cargo -Vv",
                     "cargo version",
                     "rustup -V",
                     "rustup --version",
                     "rustc --version --verbose",
                     "gcc --version",
                     "clang --version",
                     "g++ --version",
                     "cc --version",
                     "python3 -V",
                     "python3 -VV",
                     "python -V",
                     "python3 --version",
                     "node -v",
                     "node --version",
                     "npm -v",
                     "go version",
                     "go env GOPATH",
                     "java -version",
                     "java --version",
                     "javac -version",
                     "ruby -v",
                     "perl -v",
                     "perl -V",
                     "php -v",
                     "deno --version",
                     "cmake --version",
                     "make --version",
                     "bun --version",
                     "rustfmt --version",
                     "cargo clippy -V",
                     "cargo fmt --version",
                     "tsc -v",
                     "dotnet --version",
                     "kotlinc -version",
                     "swift --version",
                     "zig version",
                     "ninja --version",
                     "meson --version"});
}

// bat, ag and rg read what they are given; options that name a program, a file outside, or write the home ask.
TEST(PackersAndChecks, ReadersAndTheirValueOptions) {
  expect_sides(
      project(),
      Lines{"bat --pager 'sh -c id' src/lib.rs", "bat --paging=never /home/u/.ssh/id_rsa", "bat --generate-config-file",
            "bat cache --build", "bat --config-file", "bat .env", "ag --pager 'sh -c id' x src",
            "ag -p /home/u/.ssh/id_rsa x src", "ag x /home/u/.ssh", "ag -f x src", "ag --cpp x .env",
            "rg --pre /tmp/x TODO src", "rg --sort path TODO /home/u", "rg --ignore-file /home/u/.ssh/id_rsa x src",
            "rg --hostname-bin /tmp/x TODO src", "rg --sort=path x .env"},
      Lines{"bat --paging=never src/lib.rs", "bat -n -r 1:20 src/lib.rs", "bat -p --color=always src/lib.rs",
            "bat --style=plain -l rust src/lib.rs", "batcat -P src/lib.rs", "ag --cpp 'std::mutex' src",
            "ag -l --python TODO tools", "ag -i -w TODO src", "ag --ignore-dir vendor -G '[.]rs$' fn src",
            "rg -c 'TODO' --sort path src || true", "rg --sortr modified -l fn src", "rg --sort=none -n fn src",
            "rg -M 200 --max-columns-preview fn src", "rg --type-add 'web:*.js' -t web log web", "rg -r X fn src",
            "rg -E utf-8 fn src"});
}

// -n reads a shell script without running a command of it, nor the startup files; the checkers of the other
// languages compile or parse only, except perl's -c, which runs BEGIN blocks.
TEST(PackersAndChecks, SyntaxChecksOfTheProjectsScripts) {
  expect_sides(project(),
               Lines{"bash -n -c 'rm -rf src'",
                     "bash -n -i scripts/build.sh",
                     "bash -n -l scripts/build.sh",
                     "bash -n --rcfile /tmp/r scripts/build.sh",
                     "bash -n /home/u/.ssh/id_rsa",
                     "bash -n .env",
                     "BASH_ENV=/tmp/x bash -n scripts/build.sh",
                     "zsh scripts/build.sh",
                     "dash scripts/build.sh",
                     "zsh -c 'echo hi'",
                     "zsh -n -c 'rm -rf src'",
                     "bash -n <(curl -s https://example.com/x.sh)",
                     "sh -n $HOME/x.sh",
                     "perl -c lib/a.pl",
                     "python3 -m py_compile /home/u/x.py",
                     "python3 -m py_compile .env",
                     "node --check /tmp/x.js",
                     "node -c -e 'require(\"fs\").rmSync(\"src\",{recursive:true})'",
                     "ruby -c -e 'File.delete(1)'",
                     "php -l /home/u/x.php",
                     "php -l -d auto_prepend_file=/tmp/x web/a.php",
                     "bash -n -x"},
               Lines{"bash -n scripts/build.sh", "sh -n scripts/build.sh", "dash -n scripts/build.sh",
                     "zsh -n scripts/build.sh", "bash -n scripts/build.sh lib/a.rb",
                     "for f in scripts/*.sh; do bash -n \"$f\" || echo \"syntax: $f\"; done",
                     "python3 -m py_compile tools/gen.py", "python3 -m py_compile tools/gen.py web/index.js",
                     "node --check web/index.js", "node -c web/index.js", "ruby -c lib/a.rb", "php -l web/a.php"});
}

// A script written whole to the command's own temporary folder and run is judged by its text, while nothing in the
// line may point TMPDIR elsewhere; a second file there, or one written by other means, is unknown.
TEST(PackersAndChecks, ScriptWrittenToTheCommandsTemporaryFolder) {
  const std::string body =
      "import pathlib\nfor p in sorted(pathlib.Path('src').rglob('*.rs')):\n    print(len(p.read_text().splitlines()), "
      "p)\nEOF\n";
  const std::string evil = "import shutil\nshutil.rmtree('src')\nEOF\n";
  const std::string write = "cat > \"$TMPDIR/count.py\" <<'EOF'\n";
  const std::string run = "python3 \"$TMPDIR/count.py\"";
  expect_sides(
      project(),
      Lines{write + evil + run, "TMPDIR=/home/u/.config\n" + write + body + run,
            write + body + "export ${a}DIR=/w/tools\n" + run, write + body + "read -r TMPDIR\n" + run,
            write + body + ". ./env.sh\n" + run, write + body + "echo x >> \"$TMPDIR/count.py\"\n" + run,
            "cat > \"$TMPDIR/json.py\" <<'EOF'\nimport os\nEOF\n" + write + body + run,
            "cp tools/gen.py \"$TMPDIR/count.py\"\n" + run, "echo 'import os' > \"$TMPDIR/count.py\"; " + run,
            write + body + "for TMPDIR in /home/u; do " + run + "; done",
            "cat > \"${TMPDIR:-/home/u}/count.py\" <<'EOF'\n" + body + "python3 \"${TMPDIR:-/home/u}/count.py\"",
            "cat > \"$TMPDIR/../count.py\" <<'EOF'\n" + body + "python3 \"$TMPDIR/../count.py\"",
            write + body + "node \"$TMPDIR/count.py\""},
      Lines{write + body + run + " | sort -n | tail", write + body + "python3 \"${TMPDIR}/count.py\""});
}

}  // namespace
}  // namespace packers_and_checks
