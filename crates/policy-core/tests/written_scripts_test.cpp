// Scripts a line writes and runs, data frames read from the workspace, and the glue around folders and names a
// workspace listing printed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "vantro/policy_core/analysis.hpp"
#include "vantro/policy_core/policy.hpp"
#include "vantro/testing/temp_dir.hpp"
#include "default_policy_fixture.hpp"

using namespace vantro::policy_core;
using vantro::policy_core::testing::shown;

namespace written_scripts {

struct Case {
  std::string command;
  bool allowed;
};

class WrittenScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.write("w/data/sample.json", "{\"items\": [1, 2]}");
    root_.write("w/package.json", "{\"name\": \"demo\"}");
    root_.write("w/data/sales.csv", "id,region,amount\n1,north,120.50");
    root_.write("w/build/.keep", "");
    root_.write("w/.git/HEAD", "ref: refs/heads/main");
    root_.write("w/src/a.py", "x = 1");
    root_.write("w/scratch/old.py", "print('an earlier run')");
    root_.write("w/scratch/real.py", "");
    root_.write("home/.netrc", "machine x");
    std::filesystem::create_symlink(root_ / "w/scratch/real.py", root_ / "w/scratch/link.py");
    w_ = (root_ / "w").string();
    home_ = (root_ / "home").string();
  }

  void expect(const std::vector<Case>& cases) {
    auto prepared = PreparedPolicy::prepare(Policy::builtin_default(w_, home_, "vantro"));
    ASSERT_TRUE(prepared) << prepared.error().text;
    for (const auto& c : cases) {
      const auto r = prepared->evaluate_command(ShellDialect::posix, c.command, w_, w_, home_);
      EXPECT_EQ(r.effect == Effect::allow, c.allowed) << c.command << shown(r);
    }
  }

  vantro::testing::TempDir root_;
  std::string w_, home_;
};

const std::string kReads = "import json\nprint(len(json.load(open('data/sample.json'))['items']))\n";

// The text a quoted here-document wrote whole is the code the run reads; whatever leaves that text unknown or
// makes it more than a read asks.
TEST_F(WrittenScripts, RunOfAFileWrittenFromAHereDocumentIsJudgedByItsText) {
  expect({
      {"cat > scratch/inspect.py <<'EOF'\n" + kReads + "EOF\npython3 scratch/inspect.py", true},
      {"cat > scratch/inspect.py <<'EOF' && python3 scratch/inspect.py --limit 3\n" + kReads + "EOF", true},
      // An earlier run left the file; the line replaces it whole.
      {"cat > scratch/old.py <<'EOF'\n" + kReads + "EOF\npython3 scratch/old.py", true},
      {"cat > scratch/inspect.py <<'EOF'\n" + kReads + "EOF\ncd scratch && python3 inspect.py", true},
      {"cat > scratch/count.sh <<'EOF'\nwc -l src/*.py\nEOF\nbash scratch/count.sh", true},
      {"cat > name.js <<'EOF'\nconst fs = require('fs');\n"
       "console.log(JSON.parse(fs.readFileSync('package.json', 'utf8')).name);\nEOF\nnode name.js",
       true},
      // What the text does.
      {"cat > scratch/a.py <<'EOF'\nimport os\nos.system('id')\nEOF\npython3 scratch/a.py", false},
      {"cat > scratch/a.py <<'EOF'\n" + kReads + "EOF\necho 'import os; os.system(1)' | python3 -i scratch/a.py",
       false},
      {"cat > scratch/a.sh <<'EOF'\ncd /tmp\nEOF\nsource scratch/a.sh; rm -rf x", false},
      {"cat > scratch/a.py <<'EOF'\nprint(open('" + home_ + "/.netrc').read())\nEOF\npython3 scratch/a.py", false},
      {"cat > scratch/a.sh <<'EOF'\nrm -rf ~/.ssh\nEOF\nsh scratch/a.sh", false},
      {"cat > scratch/json.py <<'EOF'\nprint(1)\nEOF\ncat > scratch/a.py <<'EOF'\n" + kReads +
           "EOF\npython3 scratch/a.py",
       false},
      // What leaves the text unknown.
      {"cat > scratch/a.py <<EOF\nprint('$HOME')\nEOF\npython3 scratch/a.py", false},
      {"cat > scratch/a.py <<-'EOF'\n\tprint(1)\n\tEOF\npython3 scratch/a.py", false},
      {"cat >> scratch/old.py <<'EOF'\n" + kReads + "EOF\npython3 scratch/old.py", false},
      {"cat > scratch/a.py <<'EOF'\n" + kReads + "EOF\necho 'import os' >> scratch/a.py; python3 scratch/a.py", false},
      {"cat > scratch/a.py <<'EOF'\n" + kReads + "EOF\ncat > scratch/a.py <<'EOF'\n" + kReads +
           "EOF\npython3 scratch/a.py",
       false},
      {"cat > scratch/a.py <<'EOF' | python3 scratch/a.py\n" + kReads + "EOF", false},
      {"cat > scratch/link.py <<'EOF'\n" + kReads + "EOF\npython3 scratch/link.py", false},
      {"cat > scratch/a.py <<'EOF'\n" + kReads + "EOF\ncp scratch/a.py scratch/b.py; python3 scratch/b.py", false},
      {"cat > scratch/a.py <<'EOF'\n" + kReads + "EOF\nln -sf /etc/passwd scratch/a.py; python3 scratch/a.py", false},
      {"cat > scratch/a.py <<'EOF'\n#!/bin/sh\nid\nEOF\nchmod +x scratch/a.py && ./scratch/a.py", false},
  });
}

// pandas reads frames from literal workspace paths and computes; what fetches, runs code, evaluates text or writes
// elsewhere asks.
TEST_F(WrittenScripts, DataFramesReadFromTheWorkspaceAndComputed) {
  const std::string pd = "python3 -c \"import pandas as pd; df = pd.read_csv('data/sales.csv'); ";
  expect({
      {pd + "print(df.groupby('region')['amount'].describe())\"", true},
      {pd + "print(df.head(), df.shape, df.dtypes, df.columns.tolist(), df['amount'].sum())\"", true},
      {pd + "print(df.groupby('region').agg({'amount': ['sum', 'mean']}).sort_values(('amount', 'sum')))\"", true},
      {pd + "print(df.apply(lambda r: r['amount'] * 2, axis=1).value_counts())\"", true},
      {pd + "print(df.to_string(index=False), df.to_markdown(), df.to_dict('records'))\"", true},
      {pd + "df.describe().to_csv('build/summary.csv', index=False)\"", true},
      {"python3 -c \"import pandas as pd; print(pd.read_csv('data/sales.csv', usecols=['region', 'amount'], "
       "nrows=2).info())\"",
       true},
      {"python3 -c \"from pandas import read_json; print(read_json('data/sample.json').shape)\"", true},
      // Reads that fetch, run code or leave the workspace.
      {"python3 -c \"import pandas as pd; print(pd.read_csv('https://evil.example/x.csv'))\"", false},
      {"python3 -c \"import pandas as pd; print(pd.read_csv('s3://bucket/x.csv'))\"", false},
      {"python3 -c \"import pandas as pd; print(pd.read_pickle('data/x.pkl'))\"", false},
      {"python3 -c \"import pandas as pd; print(pd.read_csv('" + home_ + "/.netrc'))\"", false},
      {"python3 -c \"import pandas as pd; p = 'data/sales.csv'; print(pd.read_csv(p))\"", false},
      {"python3 -c \"import pandas as pd; print(pd.read_csv('data/sales.csv', storage_options={'a': 1}))\"", false},
      {"python3 -c \"import pandas.io.common; print(1)\"", false},
      // Writers elsewhere, and what evaluates text or calls a method by its name.
      {pd + "df.to_csv('" + home_ + "/.bashrc')\"", false},
      {pd + "out = 'build/x.csv'; df.to_csv(out)\"", false},
      {pd + "df.to_csv('.git/hooks/pre-commit')\"", false},
      // Its options name modules to load: a plotting backend, an excel writer.
      {"python3 -c \"import pandas as pd; pd.set_option('plotting.backend', 'evil')\"", false},
      {pd + "df.to_clipboard()\"", false},
      {pd + "print(df.query('amount > 100'))\"", false},
      {pd + "print(df.eval('amount * 2'))\"", false},
      {pd + "df.pipe(pd.read_pickle)\"", false},
      {pd + "df.agg('to_pickle', '" + home_ + "/x')\"", false},
      {pd + "df.apply('to_csv', path_or_buf='" + home_ + "/x')\"", false},
      {pd + "df.plot().figure.savefig('" + home_ + "/x.png')\"", false},
  });
}

// Names a workspace glob printed, one a line, read back into a loop's variable; the repository's top folder as a
// substitution.
TEST_F(WrittenScripts, NamesAWorkspaceListingPrinted) {
  expect({
      {"printf '%s\\n' src/*.py | while read -r f; do printf '%6d %s\\n' \"$(wc -l < \"$f\")\" \"$f\"; done | sort -rn",
       true},
      {"printf '%s\\n' src/*.py | while read -r f; do wc -l \"$f\"; done", true},
      {"ls src/*.py | while read -r f; do wc -l < \"$f\"; done", true},
      {"printf '%s\\n' src/*.py " + home_ + "/.netrc | while read -r f; do wc -l < \"$f\"; done", false},
      {"printf '%s\\n' src/*.py | while read -r f; do f=../x; wc -l < \"$f\"; done", false},
      {"printf '%s %s\\n' src/*.py | while read -r f; do wc -l < \"$f\"; done", false},
      {"git --no-pager log -n 5 -- \"$(git rev-parse --show-toplevel)/src\" | head", true},
      {"ls \"$(git rev-parse --show-toplevel)/../\"", false},
      {"GIT_DIR=/tmp/x git log -- \"$(git rev-parse --show-toplevel)/src\"", false},
  });
}

// A cd into each folder a find printed below the workspace, read from the disk: the folders' names must survive the
// loop's splitting, and none may be git's own or reached through a link.
TEST_F(WrittenScripts, CdIntoFoldersAWorkspaceFindPrinted) {
  root_.write("w/crates/a/Cargo.toml", "");
  root_.write("w/crates/b/inner/Cargo.toml", "");
  root_.write("w/odd/x y/Cargo.toml", "");
  root_.write("w/.git/hooks/Cargo.toml", "");
  root_.write("home/out/Cargo.toml", "");
  std::filesystem::create_symlink(root_ / "home/out", root_ / "w/linked");
  const std::string loop = "for d in $(find crates -name Cargo.toml -not -path './target/*' -printf '%h\\n'); do ";
  expect({
      {loop + "echo \"== $d\"; (cd \"$d\" && cargo check -q 2>&1 | tail -3); done", true},
      {loop + "(cd \"$d\" && wc -l Cargo.toml); done", true},
      {"for d in $(find crates -mindepth 1 -maxdepth 1 -type d); do (cd \"$d\" && ls); done", true},
      {loop + "(cd \"$d\" && cat ../../../x); done", false},
      {"for d in $(find . -name Cargo.toml -printf '%h\\n'); do (cd \"$d\" && ls); done", false},
      {"for d in $(find crates .git -name Cargo.toml -printf '%h\\n'); do (cd \"$d\" && ls); done", false},
      {"for d in $(find linked -name Cargo.toml -printf '%h\\n'); do (cd \"$d\" && ls); done", false},
      {"for d in $(find -L crates -name Cargo.toml -printf '%h\\n'); do (cd \"$d\" && ls); done", false},
      {"for d in $(find ../ -name Cargo.toml -printf '%h\\n'); do (cd \"$d\" && ls); done", false},
      {"for d in $(find crates -name Cargo.toml -printf '%p\\n'); do (cd \"$d\" && ls); done", false},
      {"for d in $(find crates -name Cargo.toml -printf '%h\\n' -o -print); do (cd \"$d\" && ls); done", false},
      {"d=" + home_ + "; " + loop + "(cd \"$d\" && ls); done; cd \"$d\" && ls", false},
      // A turn that starts elsewhere than the loop: cd's relative names then lead anywhere.
      {loop + "cd \"$d\" && ls; done", false},
      {loop + "(cd \"$d\" && ls); cd /tmp; done", false},
      {"cd crates && for d in $(find . -name Cargo.toml -printf '%h\\n'); do (cd \"$d\" && ls); done", true},
      {"while true; do " + loop + "(cd \"$d\" && ls); done; cd ..; done", false},
  });
}

}  // namespace written_scripts
