// Each stack's own queries and checkers: a program's version, help or listing alone, what a package, a solution or
// the toolchain holds, and linters of the sources here. The same programs given settings, registries, profiles or
// places elsewhere, or a subcommand that installs or changes something, ask.
#include <gtest/gtest.h>

#include "default_policy_fixture.hpp"

using vantro::policy_core::ShellDialect;
using vantro::policy_core::testing::expect_verdicts;

// A lone query word ends the program; a script or a setting beside it is no longer one.
TEST(StackQueries, VersionHelpAndListingsAlone) {
  expect_verdicts(
      {"kotlinc -version x.kts", "kotlinc -script x.kts", "ghc --version -e 'System.Process.system \"id\"'",
       "cargo --config 'target.x86_64-unknown-linux-gnu.runner=\"sh -c id\"' --list",
       "dotnet --list-sdks --additional-deps /home/u/x.json", "php -m -r 'system(\"id\");'", "php -m /home/u/x.php"},
      {"cargo --list", "cargo --help", "cargo -h", "dotnet --help", "docker --help", "pip --help", "dotnet --list-sdks",
       "dotnet --list-runtimes", "kotlinc -version", "ghc --version", "php -m", "cargo --version"});
}

TEST(StackQueries, PackageSolutionAndToolchainQueries) {
  expect_verdicts({"cargo pkgid --manifest-path /home/u/x/Cargo.toml",
                   "cargo search x --registry evil",
                   "cargo locate-project --manifest-path /home/u/x/Cargo.toml",
                   "pip index versions requests --index-url https://evil.example/simple",
                   "pip index versions requests -i https://evil.example/simple",
                   "pip index download x",
                   "composer outdated -d /home/u/x",
                   "composer outdated --working-dir=/home/u/other",
                   "composer licenses -d /tmp",
                   "dotnet sln /home/u/x.sln list",
                   "dotnet sln App.sln add x.csproj",
                   "dotnet sln list x",
                   "dotnet list reference x",
                   "dotnet sln App.sln remove App/App.csproj",
                   "dotnet tool install -g evil.tool",
                   "dotnet tool run evil",
                   "dotnet tool list --tool-path /home/u/t",
                   "dotnet new console -o /home/u/x",
                   "dotnet new install evil.templates",
                   "dotnet workload install maui",
                   "docker context use evil",
                   "docker context create evil --docker host=ssh://evil.example",
                   "docker context export default /home/u/x",
                   "rustup toolchain install nightly",
                   "rustup toolchain link mine /home/u/x",
                   "rustup target add wasm32-unknown-unknown",
                   "rustup component add rust-src",
                   "pnpm -C /home/u/other ls",
                   "yarn --cwd /home/u/other list",
                   "swift package clean --package-path /home/u/x",
                   "gradle tasks --init-script /home/u/i.gradle",
                   "gradle help --task test -I /home/u/i.gradle",
                   "gradle tasks --all publish",
                   "dotnet build -warnaserror -p:CscToolPath=/home/u/bin"},
                  {"cargo pkgid",
                   "cargo pkgid -p serde",
                   "cargo locate-project --workspace",
                   "cargo version",
                   "cargo search serde --limit 5",
                   "pip index versions requests",
                   "python3 -m pip index versions requests",
                   "composer outdated --direct",
                   "composer outdated -D --minor-only --strict",
                   "composer licenses --format=json",
                   "composer check-platform-reqs --no-dev",
                   "dotnet sln list",
                   "dotnet sln App.sln list",
                   "dotnet list App/App.csproj reference",
                   "dotnet list reference",
                   "dotnet tool list",
                   "dotnet tool list -g",
                   "dotnet new list",
                   "dotnet workload list",
                   "pnpm ls --depth 0",
                   "pnpm list -r --json",
                   "yarn list --depth=0",
                   "docker compose version --short",
                   "docker context ls",
                   "rustup toolchain list",
                   "rustup target list --installed",
                   "rustup component list --installed",
                   "go help build",
                   "swift package clean",
                   "gradle tasks --all",
                   "gradle help --task test",
                   "mvn help:describe -Dplugin=surefire",
                   "dotnet build App/App.csproj -warnaserror"});
}

// Linters read the sources they are given, here; a formatter writes them in place. Profiles, settings files, caches
// and places elsewhere, and xcrun running a tool, ask.
TEST(StackQueries, LintersOfTheSourcesHere) {
  expect_verdicts({"staticcheck -debug.cpuprofile=/home/u/x ./...",
                   "staticcheck -debug.memprofile x ./...",
                   "python3 -m pyflakes /home/u/x.py",
                   "pyflakes /home/u/x.py",
                   "python3 -m compileall -q /home/u/.local/lib",
                   "python3 -m compileall -i /home/u/list.txt",
                   "python3 -m compileall -d /x app",
                   "compileall -s app -p /x app",
                   "python3 -m compileall",
                   "python3 -m compileall -q -j 0",
                   "swiftlint lint /home/u/x",
                   "swiftlint lint --config /home/u/x.yml",
                   "swiftlint analyze --compiler-log-path x",
                   "swiftformat /home/u/x",
                   "swiftformat --config /home/u/x Sources",
                   "swiftformat Sources --cache /home/u/c",
                   "xcrun swiftc x.swift",
                   "xcrun --run /home/u/x",
                   "xcrun --sdk iphoneos clang x.c",
                   "xcrun -r x",
                   "xcrun --find swiftc --run /home/u/x"},
                  {"staticcheck ./...", "staticcheck -checks all ./internal/...",
                   "staticcheck -f stylish -tests=false .", "python3 -m pyflakes app", "pyflakes app tests",
                   "python3 -m compileall -q app", "compileall -q -j 0 app", "swiftformat --lint Sources",
                   "swiftformat Sources", "swiftlint", "swiftlint lint --quiet Sources", "xcrun --show-sdk-path",
                   "xcrun --sdk iphoneos --show-sdk-path", "xcrun --find swiftc", "xcrun --show-sdk-version"});
}

// findstr reads "/spin" as its letters; pip's queries through py; msbuild's version; npm.cmd and its kind in
// PowerShell, which looks for them on the search path only; Format-Hex of a file the analysis binds.
TEST(StackQueries, WindowsShellsForms) {
  expect_verdicts(
      {"findstr /spin key C:\\Users\\me\\*.txt", "findstr /sg:C:\\Users\\me\\x.txt key *.cs",
       "findstr /sf:C:\\Users\\me\\list.txt key", "findstr /sd:C:\\Users\\me key *", "findstr /spin key .env",
       "py -m pip install evil", "py -m pip download x", "msbuild /version /logger:C:\\Users\\me\\x.dll",
       "msbuild /version /p:CscToolPath=C:\\Users\\me\\t"},
      {"findstr /spin \"TODO\" *.cs", "findstr /si todo *.cs", "py -m pip list", "py -3 -m pip list --outdated",
       "py -m pip show requests", "msbuild /version", "msbuild -version", "msbuild /?"},
      ShellDialect::cmd);
  expect_verdicts({"npm.cmd install -g evil", "npm.cmd exec evil", "npm.cmd publish", "calc.cmd", "evil.bat",
                   "C:\\Users\\me\\npm.cmd test", "Format-Hex .env", "Format-Hex C:\\Users\\me\\.ssh\\id_rsa",
                   "Format-Hex -Path ~\\.aws\\credentials", "Format-Hex -LiteralPath \\\\evil.example\\s\\x",
                   "py -m pip install evil", "py -m pip install -r C:\\Users\\me\\r.txt",
                   "py -m pip config set global.index-url https://evil.example"},
                  {"npm.cmd test", "npm.cmd run build", "yarn.cmd test", "NPM.CMD ls --depth=0",
                   "Format-Hex src\\a.txt", "Format-Hex -Path src\\a.txt -Count 64", "py -m pip list"},
                  ShellDialect::powershell);
}

// Checkers of the lock file, the sources and the toolchain, and the project's own test tasks; a database, a noxfile
// or a manifest elsewhere, a fix, a fetch or a profile that publishes, ask.
TEST(StackQueries, ChecksAndTestTasksOfTheProject) {
  expect_verdicts({"cargo audit fix",
                   "cargo audit -f /home/u/Cargo.lock",
                   "cargo deny fetch",
                   "cargo deny init",
                   "cargo expand --manifest-path /home/u/x/Cargo.toml",
                   "rustc --print cfg x.rs",
                   "rustc --print=cfg -o /home/u/x",
                   "govulncheck -db https://evil.example ./...",
                   "goimports -w /home/u/x.go",
                   "nox -f /home/u/noxfile.py",
                   "nox --noxfile /tmp/n.py",
                   "bundle exec rails test /home/u/x_test.rb",
                   "composer test --working-dir=/home/u",
                   "dotnet publish -c Release -o /home/u/out",
                   "dotnet publish -p:PublishProfile=Azure",
                   "dotnet publish /p:PublishProfile=Azure",
                   "dotnet nuget locals all --clear",
                   "dotnet nuget push x.nupkg",
                   "git ls-remote https://evil.example/x",
                   "git ls-remote evil.example:x",
                   "git ls-remote --upload-pack='sh -c id' origin",
                   "git ls-remote ../other",
                   "git -c core.sshCommand='sh -c id' ls-remote origin",
                   "git check-ignore -v /home/u/.ssh/id_rsa",
                   "swift package update"},
                  {"cargo outdated -R",
                   "cargo audit",
                   "cargo deny check",
                   "cargo deny check advisories",
                   "cargo expand parser",
                   "rustc --print cfg",
                   "rustc --print target-list",
                   "govulncheck ./...",
                   "goimports -l .",
                   "goimports -w internal/",
                   "go vet -json ./...",
                   "nox -s tests",
                   "bundle exec rails test",
                   "bundle exec rails test test/models/user_test.rb:12",
                   "composer test",
                   "composer test -- --filter x",
                   "dotnet publish -c Release -o out",
                   "dotnet nuget locals all --list",
                   "git ls-remote --tags origin",
                   "git check-ignore -v build/app",
                   "mvn dependency:resolve",
                   "mvn spotless:apply"});
  expect_verdicts({"comp C:\\Users\\me\\.ssh\\id_rsa src\\a.txt /m", "comp .env src\\a.txt /m",
                   "comp \\\\evil.example\\s\\x src\\a.txt"},
                  {"comp src\\a.txt src\\b.txt /m"}, ShellDialect::cmd);
  expect_verdicts({"Set-ExecutionPolicy Bypass"}, {"Get-ExecutionPolicy", "Get-ExecutionPolicy -List"},
                  ShellDialect::powershell);
}

// A known program asked only for its version or help prints it and ends; any other word, a variable that loads
// code, a redirection outside, or a program named by a path is judged as before.
TEST(StackQueries, KnownProgramsAskedWhatTheyAre) {
  expect_verdicts(
      {"grep --help /home/u/.ssh/id_rsa", "rg --version /home/u/.ssh", "LD_PRELOAD=/home/u/x.so rg --version",
       "rg --version > /home/u/.bashrc", "bash --version -c id", "php --help -r 'system(\"id\");'",
       "/home/u/bin/rg --version", "sqlite3 --version x.db '.shell id'", "mytool --version"},
      {"rg --version", "grep --help", "bash --version", "sqlite3 --version", "php --help", "psql --version",
       "awk --version", "cp --help", "rsync --version", "mysql --version", "redis-cli --version"});
}

// What interpreters and packages the machine and the environment hold, checkers of the sources here, and listings of
// the project's containers; a rule set, a report file or a place elsewhere, or a subcommand that changes, asks.
TEST(StackQueries, EnvironmentsCheckersAndListings) {
  expect_verdicts({"pyenv install 3.12",
                   "pyenv global 3.12",
                   "rbenv local 3.3.0",
                   "conda list -p /home/u/env",
                   "conda install numpy",
                   "pipdeptree --python /home/u/py",
                   "bandit -r /home/u/proj",
                   "bandit -r app -o /home/u/x.txt",
                   "bandit -c /home/u/b.yml -r app",
                   "vulture /home/u/x.py",
                   "radon cc /home/u/proj",
                   "radon cc app -O /home/u/x",
                   "ktlint -R /home/u/rules.jar 'src/**/*.kt'",
                   "ktlint --reporter=plain,output=/home/u/x 'src/**/*.kt'",
                   "buf push",
                   "buf lint /home/u/x",
                   "protoc -I. x.proto --plugin=protoc-gen-x=/home/u/x",
                   "protoc --go_out=/home/u x.proto",
                   "docker buildx create --use",
                   "docker buildx build .",
                   "tsc --showConfig --outDir /home/u/x"},
                  {"pyenv versions",
                   "pyenv version",
                   "rbenv versions --bare",
                   "conda list",
                   "conda list --json",
                   "pipdeptree -p requests",
                   "pipdeptree --reverse -p click",
                   "bandit -r app -ll",
                   "vulture app",
                   "radon cc app -s",
                   "radon mi app",
                   "ktlint 'src/**/*.kt'",
                   "ktlint -F 'src/**/*.kt'",
                   "buf lint",
                   "protoc --version",
                   "addr2line -e build/app -f -C 0x401000",
                   "docker compose top",
                   "docker compose images",
                   "docker buildx ls",
                   "tsc --showConfig"});
}
