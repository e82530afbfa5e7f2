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

}  // namespace
}  // namespace packers_and_checks
