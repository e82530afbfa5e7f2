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
      {"cat > scratch/a.py <<'EOF'\nprint(open('" + home_ + "/.netrc').read())\nEOF\npython3 scratch/a.py", false},
      {"cat > scratch/a.sh <<'EOF'\nrm -rf ~/.ssh\nEOF\nsh scratch/a.sh", false},
      {"cat > scratch/json.py <<'EOF'\nprint(1)\nEOF\ncat > scratch/a.py <<'EOF'\n" + kReads +
           "EOF\npython3 scratch/a.py",
       false},
      // What leaves the text unknown.
      {"cat > scratch/a.py <<EOF\nprint('$HOME')\nEOF\npython3 scratch/a.py", false},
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

}  // namespace written_scripts
