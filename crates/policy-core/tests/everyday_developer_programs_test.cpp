// The read-only programs of a developer's machine: linters and checkers in their check mode, data viewers, code
// counters, binary inspectors and the system's own reports. The same programs rewriting files, running a program
// or a hook they are given, reading a configuration that names programs, or reaching past the workspace, ask.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corpus_workspace.hpp"
#include "test_support.hpp"

namespace everyday_developer_programs {

using vantro::policy_core::testing::CorpusWorkspace;
using vantro::policy_core::testing::WorkspaceFile;

const CorpusWorkspace& developer_workspace() {
  static const WorkspaceFile files[] = {{'f', "src/lib.rs", ""},         {'f', "src/main.cpp", ""},
                                        {'f', "app/main.py", ""},        {'f', "data/sample.csv", "a,b\n1,2\n"},
                                        {'f', "docker-compose.yml", ""}, {'f', ".github/workflows/ci.yml", ""},
                                        {'f', "scripts/build.sh", ""},   {'f', "Dockerfile", ""},
                                        {'f', "README.md", ""},          {'f', "index.html", ""},
                                        {'f', "Makefile", ""},           {'f', "build/app", ""},
                                        {'f', "certs/server.crt", ""},   {'f', "k8s/deployment.yaml", ""},
                                        {'f', "queries/a.sql", ""}};
  static const CorpusWorkspace ws({"eslint", "prettier", "stylelint", "tsc"}, {}, files);
  return ws;
}

void expect_sides(const std::vector<std::string>& asked, const std::vector<std::string>& allowed) {
  vantro::policy_core::testing::expect_sides(developer_workspace(), asked, allowed);
}

// Listing, counting and comparing: what they print is all they do.
TEST(EverydayDeveloperPrograms, ListersCountersAndComparers) {
  expect_sides(
      {// A program named in an option, a pager, a merge written from the terminal.
       "cloc --vcs='sh -c id' src", "cloc --extract-with='sh -c id' a.tgz",
       "diff3 --diff-program=/tmp/d a.txt b.txt a.txt", "sdiff --diff-program=/tmp/d a.txt b.txt",
       "sdiff -o merged.txt a.txt b.txt", "wdiff -a a.txt b.txt", "tokei /home/u/.ssh", "eza -la /home/u/.ssh",
       "fdfind -e pem . /home/u", "fdfind -x rm -rf {} . src", "scc --format-multi= src",
       "cloc --out=/home/u/.bashrc src", "lizard -E duplicate src", "sloccount src"},
      {"fdfind -e cpp . src", "eza -la --git src", "eza -T -L 2 src", "exa -l --sort=size src", "tokei src",
       "tokei -o json -e tests src", "scc --by-file src", "cloc --by-file --exclude-dir=build src",
       "gocyclo -over 15 .", "lizard -C 12 src", "diff3 a.txt b.txt a.txt", "sdiff -s a.txt b.txt",
       "colordiff -u a.txt b.txt", "diff -u a.txt b.txt | colordiff", "wdiff -3 a.txt b.txt", "icdiff a.txt b.txt",
       "difft --display=inline a.txt b.txt"});
}

// Checkers in their check mode; a rewrite stays on the files named here.
TEST(EverydayDeveloperPrograms, CheckersOfTheWorkspace) {
  expect_sides({"codespell /home/u", "codespell -D /home/u/.ssh/id_rsa src", "codespell -w /home/u/notes.md",
                "typos --config /tmp/t.toml src", "pycodestyle --config=/tmp/x app", "autopep8 -i /home/u/x.py",
                "yapf -i --style=/tmp/s app/main.py", "actionlint -shellcheck=/tmp/evil",
                "actionlint -pyflakes=/tmp/evil", "taplo fmt /home/u/.cargo/config.toml", "taplo lsp stdio",
                "aspell check README.md", "proselint /home/u/notes.md", "dos2unix -n a.txt /home/u/.bashrc",
                "dos2unix /home/u/.profile", "reuse download MIT", "reuse annotate src",
                "kubeconform -schema-location https://evil.example/{{.ResourceKind}}.json k8s/deployment.yaml",
                "kubeconform -cache /home/u/c k8s/deployment.yaml"},
               {"codespell src",
                "codespell -q 3 -L crate,ot README.md",
                "codespell -w src/main.cpp",
                "typos src",
                "typos --diff",
                "pycodestyle --max-line-length=120 app",
                "pydocstyle --convention=google app",
                "autopep8 --diff app/main.py",
                "yapf --diff app/main.py",
                "docformatter --check app",
                "actionlint",
                "actionlint -oneline .github/workflows/ci.yml",
                "editorconfig-checker",
                "checkmake Makefile",
                "proselint README.md",
                "taplo check",
                "taplo fmt --check",
                "aspell list < README.md",
                "dos2unix -ic a.txt",
                "uchardet a.txt",
                "reuse lint",
                "kubeconform -strict -summary k8s/deployment.yaml",
                "kubeval --strict k8s/deployment.yaml"});
}

// The machine's reports and the package database's queries; whatever installs, changes a setting or reads a
// secret database asks.
TEST(EverydayDeveloperPrograms, ReportsOfTheMachineAndItsPackages) {
  expect_sides(
      {"dpkg -i build/app.deb", "dpkg --unpack build/app.deb", "dpkg -r cmake", "apt install cmake",
       "apt-cache gencaches", "apt-cache -o Dir::Cache=/home/u/c policy cmake", "apt update", "getent shadow",
       "getent gshadow root", "stty raw", "stty -echo", "tput reset", "tput init", "dpkg-query --admindir=/tmp/x -l"},
      {"netstat -ltnp",
       "netstat -tulpn",
       "pstree -p",
       "lsblk -f",
       "vmstat 1 3",
       "top -b -n 1 | head -15",
       "clear",
       "iostat -x",
       "lsb_release -a",
       "whereis gcc",
       "getent hosts localhost",
       "getent passwd",
       "cal",
       "cal 3 2027",
       "numfmt --to=iec 1048576",
       "factor 42",
       "expr 1 + 2",
       "stty size",
       "tput cols",
       "errno ENOENT",
       "isutf8 a.txt",
       "make 2>&1 | ts -s",
       "dpkg -l",
       "dpkg -L libssl-dev",
       "dpkg-query -W -f='${Version}' cmake",
       "apt-cache policy cmake",
       "apt-cache show --no-all-versions cmake",
       "apt list --installed",
       "apt show cmake"});
}

// Sums, the users and devices of the machine, and binaries inspected; the options that clear, set or rewrite ask.
TEST(EverydayDeveloperPrograms, SumsDevicesAndBinariesInspected) {
  expect_sides({"shuf -o /home/u/.bashrc a.txt",
                "dmesg -c",
                "dmesg -C",
                "dmesg -n 1",
                "sccache gcc -c src/main.cpp",
                "sccache --start-server",
                "nvidia-smi -pl 100",
                "nvidia-smi -r",
                "nvidia-smi mig -cgi 9",
                "timedatectl set-time 12:00",
                "hostnamectl set-hostname x",
                "openssl x509 -in /home/u/.ssh/id_rsa -text",
                "openssl x509 -in certs/a.crt -out /home/u/a.pem",
                "openssl s_client -connect example.com:443",
                "openssl enc -d -in a.txt",
                "patchelf --set-rpath /tmp build/app",
                "patchelf --set-interpreter /tmp/ld build/app",
                "chrpath -r /tmp build/app",
                "scanelf -X build/app",
                "checksec --update",
                "last -f /home/u/wtmp",
                "hexyl /home/u/.ssh/id_rsa"},
               {"b2sum a.txt",
                "cksum a.txt",
                "base32 -d a.txt",
                "shuf -n 3 a.txt",
                "fmt -w 80 README.md",
                "pr -2 a.txt",
                "namei -l src/main.cpp",
                "arch",
                "tty",
                "who",
                "w -h",
                "last -n 5",
                "timedatectl",
                "hostnamectl status",
                "dmesg -T | tail",
                "lspci -nn",
                "lsusb -t",
                "lsmod",
                "findmnt -T .",
                "sccache --show-stats",
                "nvidia-smi",
                "nvidia-smi --query-gpu=name,memory.used --format=csv",
                "openssl version -a",
                "openssl x509 -in certs/server.crt -noout -text",
                "hexyl -n 64 build/app",
                "patchelf --print-rpath build/app",
                "chrpath -l build/app",
                "lddtree build/app",
                "scanelf -n build/app",
                "eu-readelf -h build/app",
                "bloaty -d sections build/app",
                "pahole -C point build/app",
                "checksec --file=build/app"});
}

}  // namespace everyday_developer_programs
