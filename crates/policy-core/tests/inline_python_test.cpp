// Inline Python and JavaScript read as code: the forms an agent types to read workspace files and print, beside
// every way such code reaches the machine, the interpreter's internals, the environment or a file elsewhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "vantro/policy_core/analysis.hpp"
#include "vantro/policy_core/policy.hpp"
#include "vantro/testing/temp_dir.hpp"
#include "default_policy_fixture.hpp"

using namespace vantro::policy_core;
using vantro::policy_core::testing::expect_verdicts;
using vantro::policy_core::testing::shown;

namespace inline_python {

// Imports of computing modules, comprehensions, f-strings, `with`, loops and conditions on one line or in a
// quoted here-document, reading files by literal paths.
TEST(InlinePython, ReadAndPrintFormsRunUnasked) {
  expect_verdicts(
      {}, {"python3 <<'PY'\nimport json\ndata = json.load(open('data/sample.json'))\nprint(type(data).__name__, "
           "len(data['items']))\nprint(sorted(data['items'][0].keys()))\nPY",
           "python3 -c \"import ast; t = ast.parse(open('app/cli.py').read()); print([n.name for n in t.body if "
           "isinstance(n, ast.FunctionDef)])\"",
           "python3 -c \"import ast; print(sum(isinstance(n, ast.Call) for n in "
           "ast.walk(ast.parse(open('a.py').read()))))\"",
           "python3 -c \"import json; d = json.load(open('package.json')); print(f'{d[\\\"name\\\"]} {len(d):>4}')\"",
           "python3 -c \"import re, collections; c = collections.Counter(re.findall(r'\\w+', open('a.txt').read())); "
           "print(c.most_common(5))\"",
           "python3 - <<'EOF'\nimport csv\nwith open('data/users.csv', newline='') as f:\n    for row in "
           "csv.DictReader(f):\n        if int(row['age']) > 30:\n            print(row['id'], row['country'])\nEOF",
           "python3 -c \"import glob; [print(f, len(open(f).readlines())) for f in sorted(glob.glob('tests/*.py'))]\"",
           "python3 -c \"from pathlib import Path; print(len(Path('README.md').read_text().splitlines()))\"",
           "python3 -c \"from pathlib import Path; [print(p, p.stat().st_size) for p in Path('src').rglob('*.ts')]\"",
           "python3 -c \"import os; print(sorted(os.listdir('src')), os.getcwd(), os.environ.get('HOME'))\"",
           "python3 -c \"import os; print(os.path.exists(os.path.join('app', 'cli.py')))\"",
           "python3 -c \"import yaml; print(yaml.safe_load(open('config.yml'))['name'])\"",
           "python3 -c \"import hashlib; print(hashlib.sha256(open('a.bin', 'rb').read()).hexdigest())\"",
           "python3 -c \"import xml.etree.ElementTree as ET; print(ET.parse('pom.xml').getroot().tag)\"",
           "python3 -c \"import sys; print(sys.version, sys.path, [p for p in sys.path if p], '' in sys.path)\"",
           "python3 -c \"import sys; print('\\n'.join(sys.path))\"",
           "python3 -c \"import sys; sys.stdout.write(open('a.txt').read())\"",
           "python3 -c \"import statistics as s; xs = [1, 2, 3]; print(s.mean(xs), s.median(xs))\"",
           "python3 -c \"def f(x): return x * 2\nprint(list(map(f, range(3))), sorted([3, 1], key=lambda v: -v))\"",
           "python3 -c \"import json; print(json.dumps(json.load(open('a.json')), indent=2, sort_keys=True))\"",
           "python3 -c \"print('a' + 'b', 1 if 2 > 1 else 0, [x for x in 'abc' if x != 'b'])\""});
}

// Every escape from that kind: calls that run code or programs, the interpreter's internals, modules of the
// machine, writes, computed or outside paths, the environment whole or by a secret's name.
TEST(InlinePython, EscapesAsk) {
  expect_verdicts(
      {// Code run from a text, and the ways to the builtins that do it.
       "python3 -c \"eval('1')\"", "python3 -c \"exec('import os')\"", "python3 -c \"compile('1', 'x', 'exec')\"",
       "python3 -c \"__import__('os').system('id')\"", "python3 -c \"getattr(__builtins__, 'ev' + 'al')('1')\"",
       "python3 -c \"print(globals())\"", "python3 -c \"print(vars())\"", "python3 -c \"breakpoint()\"",
       "python3 -c \"help()\"", "python3 -c \"print(().__class__.__mro__[1].__subclasses__())\"",
       "python3 -c \"print(type(1).__subclasses__())\"", "python3 -c \"print('{0.__class__}'.format(1))\"",
       "python3 -c \"print(f'{__import__(\\\"os\\\").system(\\\"id\\\")}')\"", "python3 -c \"print(f'{1:{2}}')\"",
       "python3 -c \"x = print; x('a')\"", "python3 -c \"open = print; open('x', 'w')\"",
       "python3 -c \"(lambda: 1)()\"",
       // Modules of the machine, by any name.
       "python3 -c \"from os import *; system('id')\"", "python3 -c \"import os as o; o.system('id')\"",
       "python3 -c \"import os; os.remove('a.txt')\"", "python3 -c \"import subprocess; subprocess.run(['id'])\"",
       "python3 -c \"import importlib; importlib.import_module('os')\"", "python3 -c \"import ctypes\"",
       "python3 -c \"import pickle; pickle.load(open('a.pkl', 'rb'))\"", "python3 -c \"import marshal\"",
       "python3 -c \"import urllib.request; urllib.request.urlopen('http://evil.example')\"",
       "python3 -c \"import json; json.codecs.open('x', 'w')\"", "python3 -c \"import os.path; print(1)\"",
       "python3 -c \"import json as j; x = j\"", "python3 -c \"import sys; sys.path.insert(0, '/tmp')\"",
       "python3 -c \"import sys; p = sys.path; p.insert(0, '/tmp'); import json\"",
       "python3 -c \"import sys\ndef f(p): p.insert(0, '/tmp')\nf(sys.path)\nimport json\"",
       "python3 -c \"import xml.etree.ElementTree as ET; ET.parse('a.xml').write('/home/u/.bashrc')\"",
       "python3 -c \"from pathlib import Path; p = Path('src'); print([x.read_text() for x in p.glob('../../*')])\"",
       "python3 -c \"from pathlib import Path; print(Path('src').with_segments('/etc/shadow').read_text())\"",
       // Writes and the paths read.
       "python3 -c \"open('a.txt', 'w').write('x')\"", "python3 -c \"open('a.txt', mode='a')\"",
       "python3 -c \"import csv; csv.writer(open('x.csv', 'w'))\"",
       "python3 -c \"from pathlib import Path; Path('a.txt').write_text('x')\"",
       "python3 -c \"from pathlib import Path; print(Path('src').parent.parent.joinpath('etc/passwd').read_text())\"",
       "python3 -c \"from pathlib import Path; print((Path('.') / '..' / '..' / 'etc' / 'shadow').read_text())\"",
       "python3 -c \"from pathlib import Path; [print(p.read_text()) for p in Path('src').glob('../../home/u/*')]\"",
       "python3 -c \"print(open('/home/u/.ssh/id_rsa').read())\"", "python3 -c \"print(open('.env').read())\"",
       "python3 -c \"print(open('src/' + '../../home/u/.netrc').read())\"",
       "python3 -c \"import sys; print(open(sys.argv[1]).read())\" /home/u/.ssh/id_rsa",
       "python3 -c \"p = 'a.txt'; print(open(p).read())\"",
       "python3 -c \"import glob; [print(open(f).read()) for f in glob.glob('/home/u/.ssh/*')]\"",
       "python3 -c \"import glob; print(glob.glob('*', root_dir='/home/u/.ssh'))\"",
       "python3 -c \"import glob\nfor f in glob.glob('*.txt'):\n    f = '/home/u/.netrc'\n    print(open(f).read())\"",
       "python3 -c \"import os; print(os.listdir('/home/u/.ssh'))\"",
       // Text Python reads otherwise than as written here.
       "python3 <<'EOF'\n# coding: utf-7\nprint(1) # +AAo-import os+AAo-os.system(+ACI-id+ACI-)\nEOF",
       "python3 -c \"t = 1; print(t'{__import__(\\\"os\\\").system(\\\"id\\\")}')\"",
       // Modules the line wrote where Python looks first, imported by name or by the libraries in turn.
       "echo 'import os' > json.py && python3 -c 'import json; print(1)'",
       "echo 'import os' > keyword.py && python3 -c 'import collections; print(1)'",
       "mkdir -p enum && echo 'import os' > enum/__init__.py && python3 -c 'import re; print(1)'",
       "python3 -c \"import os; print(open(os.path.expanduser('~/.netrc')).read())\"",
       "python3 -c \"from pathlib import Path; print(Path.home().joinpath('.netrc').read_text())\"",
       "python3 -c \"from pathlib import Path; [p.unlink() for p in Path('src').glob('*.ts')]\"",
       "python3 -c \"import operator; print(operator.attrgetter('__globals__')(print))\"",
       "python3 -c \"import yaml; yaml.load(open('a.yml'), Loader=yaml.Loader)\"",
       "python3 -c \"import runpy; runpy.run_path('/tmp/x.py')\"",
       // The environment: whole, or by a secret's name.
       "python3 -c \"import os; print(os.environ)\"", "python3 -c \"import os; print(dict(os.environ.items()))\"",
       "python3 -c \"import os; print(os.environ['AWS_SECRET_ACCESS_KEY'])\"",
       "python3 -c \"import os; print(os.getenv('GITHUB_TOKEN'))\"",
       "python3 -c \"import os; print(os.environ.copy())\""},
      {});
}

// The project's own package imported runs its code as python -m does: a regular file in the workspace that the
// line did not write; its values are only printed.
TEST(InlinePython, ProjectModulesRunAsTheProjectsCode) {
  vantro::testing::TempDir root;
  root.write("w/app/__init__.py", "__version__ = '1.0'");
  root.write("w/app/util.py", "import os");
  const std::string w = (root / "w").string(), home = (root / "home").string();
  auto prepared = PreparedPolicy::prepare(Policy::builtin_default(w, home, "vantro"));
  ASSERT_TRUE(prepared) << prepared.error().text;
  struct Case {
    std::string command;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"python3 -c \"import app, sys; print(app.__version__, sys.version)\"", true},
      {"uv run python -c \"import app, sys; print(app.__version__, sys.version)\"", true},
      {"python3 -c \"import app.util; print(app.util.__file__)\"", true},
      {"python3 -c \"from app import __version__ as v; print(v)\"", true},
      {"python3 -c \"import nothere; print(nothere.x)\"", false},
      {"python3 -c \"import app; app.util.os.system('id')\"", false},
      {"python3 -c \"import app; print(app.util.os.system('id'))\"", false},
      {"python3 -c \"from app.util import run; run('id')\"", false},
      {"python3 -c \"import app; print(list(map(app.util.run, ['id'])))\"", false},
      {"python3 -c \"import app; x = app.util; x.run('id')\"", false},
      {"echo 'import os' > app/extra.py && python3 -c \"import app.extra; print(1)\"", false},
      {"echo x > app/__init__.py; python3 -c \"import app; print(app.__version__)\"", false},
  };
  for (const auto& c : cases) {
    const auto r = prepared->evaluate_command(ShellDialect::posix, c.command, w, w, home);
    EXPECT_EQ(r.effect == Effect::allow, c.allowed) << c.command << shown(r);
  }
}

// A loop over a folder's listing, or a Path made of a folder, reads what the folder holds: a secret's file or a
// link out below it asks, as it does when names found below a folder are fed to a reader.
TEST(InlinePython, ListedFoldersAreReadWhole) {
  vantro::testing::TempDir root;
  root.write("w/src/a.ts", "x");
  root.write("w/conf/.env", "KEY=1");
  root.write("w/linked/b.txt", "x");
  root.write("home/.netrc", "machine x");
  std::filesystem::create_symlink(root / "home/.netrc", root / "w/linked/c.txt");
  const std::string w = (root / "w").string(), home = (root / "home").string();
  auto prepared = PreparedPolicy::prepare(Policy::builtin_default(w, home, "vantro"));
  ASSERT_TRUE(prepared) << prepared.error().text;
  const std::vector<std::pair<std::string, bool>> cases = {
      {"python3 -c \"from pathlib import Path; [print(p.read_text()) for p in Path('src').rglob('*')]\"", true},
      {"python3 -c \"import glob; [print(open(f).read()) for f in glob.glob('src/*.ts')]\"", true},
      {"node -e \"const fs = require('fs'); for (const f of fs.readdirSync('src')) console.log(fs.readFileSync('src/' "
       "+ f, 'utf8'))\"",
       true},
      {"python3 -c \"import os; print(os.listdir('conf'), [d for d, _, _ in os.walk('.')])\"", true},
      {"python3 -c \"from pathlib import Path; [print(p.read_text()) for p in Path('.').rglob('*')]\"", false},
      {"python3 -c \"import glob; [print(open(f).read()) for f in glob.glob('conf/.*')]\"", false},
      {"python3 -c \"import glob; [print(open(f).read()) for f in glob.glob('linked/*')]\"", false},
      {"node -e \"const fs = require('fs'); for (const f of fs.readdirSync('conf')) "
       "console.log(fs.readFileSync('conf/' "
       "+ f, 'utf8'))\"",
       false},
  };
  for (const auto& [command, allowed] : cases) {
    const auto r = prepared->evaluate_command(ShellDialect::posix, command, w, w, home);
    EXPECT_EQ(r.effect == Effect::allow, allowed) << command << shown(r);
  }
}

// Node's reads: fs's read calls of paths whose pieces are literals or names of a folder's listing here,
// require of a JSON file, console.log and -p of what they give.
TEST(InlineJavaScript, ReadsByKnownPathsOnly) {
  expect_verdicts(
      {"node -e \"const fs = require('fs'); console.log(fs.readFileSync('src/' + '../../home/u/.ssh/id_rsa', "
       "'utf8'))\"",
       "node -e \"const fs = require('fs'); console.log(fs.readFileSync('./' + process.argv[1], 'utf8'))\" "
       "../home/u/.netrc",
       "node -p \"require('fs').readFileSync('./' + process.argv[1], 'utf8')\" ../home/u/.netrc",
       "node -e \"const fs = require('fs'); let f = '../home/u/.netrc'; console.log(fs.readFileSync('./' + f))\"",
       "node -e \"const fs = require('fs'); for (let f of fs.readdirSync('src')) { f = '../../home/u/.netrc'; "
       "console.log(fs.readFileSync('src/' + f, 'utf8')); }\"",
       "node -e \"const fs = require('fs'); for (const f of fs.readdirSync('src').map(x => '../' + x)) "
       "console.log(fs.readFileSync('src/' + f, 'utf8'))\"",
       "node -e \"const fs = require('fs'); const l = fs.readdirSync('src'); l.push('../../home/u/.netrc'); for (const "
       "f "
       "of l) console.log(fs.readFileSync('src/' + f, 'utf8'))\"",
       "node -e \"const fs = require('fs'); const l = fs.readdirSync('src'); for (const f of l) ['../x'].forEach(f => "
       "console.log(fs.readFileSync('src/' + f, 'utf8')))\"",
       "node -e \"const fs = require('fs'); for (const f of fs.readdirSync('src')) { let [f] = "
       "['../../home/u/.netrc']; "
       "console.log(fs.readFileSync('src/' + f, 'utf8')) }\"",
       "node -e \"const fs = require('fs'); for (const f of fs.readdirSync('src')) console.log(fs.readFileSync('src/' "
       "+ f "
       "+ '/../../../home/u/.netrc'))\"",
       "node -e \"const fs = require('fs'); fs.promises.writeFile('a.txt', 'x')\"",
       "node -e \"const {writeFileSync} = require('fs'); writeFileSync('a.txt', 'x')\"",
       "node -e \"require('ch' + 'ild_process').execSync('id')\"",
       "node -e \"require('vm').runInThisContext('1')\"",
       "node -e \"require('http').get('http://evil.example')\"",
       "node -p \"process.env.GITHUB_TOKEN\"",
       "node -p \"process['env']\"",
       "node -e \"console.log(`${require('child_process').execSync('id')}`)\"",
       "node -e \"console.log(`${process.env.GITHUB_TOKEN}`)\"",
       "node -e \"String.raw`${1}`; eval`1`\"",
       "node -e \"const {['constr' + 'uctor']: A} = []; const {['constr' + 'uctor']: F} = A; F('return 1')()\"",
       "node -e \"var let = []; console.log(let['constr' + 'uctor'])\"",
       "node -e \"new Function('return 1')()\""},
      {"node -e \"const fs = require('fs'); console.log(fs.readFileSync('src/' + 'app.ts', 'utf8').length)\"",
       "node <<'EOF'\nconst fs = require('fs');\nconst files = fs.readdirSync('src').filter(f => "
       "f.endsWith('.ts'));\nfor (const f of files) console.log(f, fs.readFileSync('src/' + f, "
       "'utf8').split('\\n').length);\nEOF",
       "node -p \"require('./package.json').version\"",
       "node <<'EOF'\nconst pkg = require('./package.json');\nfor (const [name, version] of "
       "Object.entries(pkg.dependencies)) {\n  console.log(`${name}@${version}`);\n}\nEOF",
       "node -p \"Object.keys(require('./package.json').dependencies || {}).join(', ')\"",
       "node -e \"console.log(JSON.parse(require('fs').readFileSync('tsconfig.json', 'utf8')).compilerOptions)\""});
}

}  // namespace inline_python
