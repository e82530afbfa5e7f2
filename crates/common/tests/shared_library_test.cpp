#include "vantro/common/shared_library.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "temp_dir.hpp"
#include "vantro/testing/expected.hpp"

namespace vantro::common {
namespace {

using testing::TempDir;

TEST(SharedLibrary, BindsWhatTheLibraryHasAndLeavesTheRestEmpty) {
  const auto libm = vantro::testing::must(SharedLibrary::open("libm.so.6"));
  double (*cosine)(double) = nullptr;
  ASSERT_TRUE(libm.bind(cosine, "cos"));
  EXPECT_EQ(cosine(0.0), 1.0);
  void (*none)() = reinterpret_cast<void (*)()>(&std::abort);
  EXPECT_FALSE(libm.bind(none, "vantro_no_such_symbol"));
  EXPECT_EQ(none, nullptr);
}

// A library planted in the working folder under the name asked for must never be loaded: the dynamic
// linker's own search decides, so the name is not found at all.
TEST(SharedLibrary, NeverLoadsALibraryFromTheWorkingFolder) {
  const TempDir dir;
  std::filesystem::copy_file("/proc/self/exe", dir / "libvantro-planted.so.1");
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const auto opened = SharedLibrary::open("libvantro-planted.so.1");
  std::filesystem::current_path(before);
  ASSERT_FALSE(opened.has_value());
  EXPECT_NE(opened.error().find("libvantro-planted.so.1: cannot open shared object file"), std::string::npos)
      << opened.error();
}

// A library with a call nothing defines (a dependency older than the one it was built against) is refused when it
// opens, with the loader's reason: a caller that copes without it must learn it then, not have the process end
// at the call.
TEST(SharedLibrary, ALibraryWithACallNothingDefinesDoesNotOpen) {
  const auto opened = SharedLibrary::open(VANTRO_UNBOUND_CALL_LIBRARY);
  ASSERT_FALSE(opened.has_value());
  EXPECT_NE(opened.error().find("undefined symbol: vantro_defined_nowhere"), std::string::npos) << opened.error();
}

// A library older than the program: the user is told which library lacks which call.
TEST(SharedLibraryDeathTest, AMissingRequiredSymbolNamesTheLibrary) {
  const auto libm = vantro::testing::must(SharedLibrary::open("libm.so.6"));
  EXPECT_DEATH((void)libm.require<void()>("vantro_no_such_symbol"), "libm.so.6 has no vantro_no_such_symbol");
}

TEST(SharedLibraryDeathTest, AMissingRequiredLibraryStopsWithTheLoadersReason) {
  EXPECT_DEATH((void)SharedLibrary::open_required("libvantro-absent.so.9"),
               "vantro: libvantro-absent.so.9: cannot open shared object file");
}

}  // namespace
}  // namespace vantro::common
