// Pasted content: strict base64, safe names, and two pastes that never share a file.
#include <gtest/gtest.h>

#include <set>

#include "vantro/common/atomic_file.hpp"
#include "vantro/desktop/attachments.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::desktop {
namespace {

TEST(PastesTest, SafeNamesKeepLettersAndNumbersOnly) {
  const std::vector<std::pair<std::string, std::string>> cases{{"截图 一.png", "截图_一.png"},
                                                               {"../etc/passwd", ".._etc_passwd"},
                                                               {"a:b?c*d\"e<f>g|h", "a_b_c_d_e_f_g_h"},
                                                               {"", "pasted.bin"},
                                                               {"...", "pasted.bin"},
                                                               {"__", "pasted.bin"},
                                                               {"_._", "pasted.bin"},
                                                               {"_a_", "_a_"},
                                                               {"Ⅻ-٣.txt", "Ⅻ-٣.txt"}};
  for (const auto& [name, safe] : cases) EXPECT_EQ(safe_paste_name(name), safe) << name;
  EXPECT_TRUE(is_image_path(safe_paste_name("截图 一.png")));
}

TEST(PastesTest, Base64MustBeStrict) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"aGk=", ""},
      {"", ""},
      {"data:image/png;base64,aGk=", "Invalid symbol 58, offset 4."},
      {"aGk", "Invalid padding"},
      {"aGk=\n", "Invalid symbol 10, offset 4."},
      {"aGl=", "Invalid last symbol 108, offset 2."},
      {"a", "Invalid input length: 1"},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(text);
    auto decoded = decode_paste(text);
    if (reason.empty()) {
      EXPECT_TRUE(decoded);
    } else {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error(), reason);
    }
  }
}

TEST(PastesTest, PastesOfTheSameNameInTheSameMillisecondNeverShareAFile) {
  testing::TempDir home;
  std::set<std::string> paths;
  for (int i = 0; i < 20; ++i) {
    auto file = save_pasted_bytes(home / "pastes", "a/b.png", std::to_string(i));
    ASSERT_TRUE(file) << file.error();
    EXPECT_TRUE(paths.insert(file->path).second) << file->path;
    EXPECT_EQ(std::filesystem::path(file->path).parent_path(), home / "pastes");
    EXPECT_TRUE(file->is_image);
    EXPECT_EQ(**common::read_file_if_exists(file->path), std::to_string(i));
  }
}

}  // namespace
}  // namespace vantro::desktop
