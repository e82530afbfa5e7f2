// This binary does not link libarchive: every call below goes through the forwarders to the library
// opened on first use.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "temp_dir.hpp"

namespace {

using vantro::common::testing::TempDir;

// "top/a.txt" holding "hello\n", as tar.gz.
constexpr char kTarGz[] =
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xed\xcd\x31\x0a\x83\x40\x10\x05\xd0\xa9\x3d\x45\x4e\x10\x25\xac\xf1"
    "\x3c\x16\x82\x85\x60\x88\x1b\xc8\xf1\x5d\x53\x05\x7b\x03\xc1\xf7\x9a\x3f\xfc\x5f\x4c\x9e\x1f\x75\x7f\xcd\xef"
    "\x1c\xc7\x69\x8a\x7b\x4a\x9f\x2c\xf6\xb9\xad\x5f\xf7\xd6\x77\xed\x2d\xc5\xa5\x89\x1f\x78\x2d\xb9\x7f\x96\x97"
    "\x71\x4e\xe3\x30\x4d\x73\x15\x00\x00\x00\x00\x00\x00\x00\x00\x00\xfc\x99\x15\x00\x0f\xce\x0b\x00\x28\x00\x00";

bool write_zip(const std::string& path, const std::string& name, const std::string& body) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  archive* zip = archive_write_new();
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, name.c_str());
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  archive_entry_set_mtime(entry, 315532800, 0);
  archive_entry_set_size(entry, static_cast<la_int64_t>(body.size()));
  const bool ok = archive_write_set_format_zip(zip) == ARCHIVE_OK &&
                  archive_write_set_options(zip, "zip:compression=deflate") == ARCHIVE_OK &&
                  archive_write_set_bytes_per_block(zip, 4096) == ARCHIVE_OK &&
                  archive_write_open_fd(zip, fd) == ARCHIVE_OK && archive_write_header(zip, entry) == ARCHIVE_OK &&
                  archive_write_data(zip, body.data(), body.size()) == static_cast<la_ssize_t>(body.size()) &&
                  archive_write_close(zip) == ARCHIVE_OK;
  archive_entry_free(entry);
  archive_write_free(zip);
  ::close(fd);
  return ok;
}

// The first member's name and contents, or the reader's error.
std::string read_first(archive* reader) {
  archive_entry* entry = nullptr;
  if (archive_read_next_header(reader, &entry) != ARCHIVE_OK) return archive_error_string(reader);
  std::string out = std::string(archive_entry_pathname(entry)) + "=";
  if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr ||
      archive_entry_symlink(entry) != nullptr || !archive_entry_size_is_set(entry))
    return "unexpected entry " + out;
  char buf[64];
  for (la_ssize_t n; (n = archive_read_data(reader, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out + "/" + std::to_string(archive_entry_size(entry));
}

std::string zip_round_trip(const TempDir& dir, int n) {
  const std::string path = (dir / ("w" + std::to_string(n) + ".zip")).string();
  const std::string body = "sheet " + std::to_string(n);
  if (!write_zip(path, "xl/s.xml", body)) return "write failed";
  archive* reader = archive_read_new();
  archive_read_support_format_zip_seekable(reader);
  std::string got = archive_read_open_filename(reader, path.c_str(), 1 << 12) == ARCHIVE_OK
                        ? read_first(reader)
                        : std::string(archive_error_string(reader));
  archive_read_free(reader);
  return got == "xl/s.xml=" + body + "/" + std::to_string(body.size()) ? "" : got;
}

// No test before it makes an archive call in this process: the threads make the first ones together.
TEST(LibarchiveOnDemand, ThreadsMakingTheFirstCallsAtOnceAllGetTheLibrary) {
  const TempDir dir;
  constexpr int kThreads = 8;
  std::latch go(kThreads);
  std::vector<std::string> results(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        go.arrive_and_wait();
        results[i] = zip_round_trip(dir, i);
      });
  }
  for (const auto& r : results) EXPECT_EQ(r, "");
}

TEST(LibarchiveOnDemand, ReadsATarGzFromMemoryAndReportsAMissingFile) {
  archive* reader = archive_read_new();
  archive_read_support_filter_gzip(reader);
  archive_read_support_filter_xz(reader);
  archive_read_support_format_tar(reader);
  ASSERT_EQ(archive_read_open_memory(reader, kTarGz, sizeof kTarGz - 1), ARCHIVE_OK);
  EXPECT_EQ(read_first(reader), "top/a.txt=hello\n/6");
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  EXPECT_EQ(archive_read_data_block(reader, &block, &size, &offset), ARCHIVE_EOF);
  archive_read_free(reader);

  archive* missing = archive_read_new();
  archive_read_support_format_tar(missing);
  EXPECT_NE(archive_read_open_filename(missing, "/nonexistent/vantro.tar", 4096), ARCHIVE_OK);
  EXPECT_NE(std::string(archive_error_string(missing)).find("/nonexistent/vantro.tar"), std::string::npos);
  archive_read_free(missing);
}

}  // namespace

// What the user sees when the soname finds something else first: the loader's reason or the missing call,
// with the library's name. The death test re-runs the binary, so its first archive call meets the plant.
class LibarchiveOnDemandDeathTest : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(LibarchiveOnDemandDeathTest, APlantedLibraryStopsWithItsName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const TempDir dir;
  const auto [source, message] = GetParam();
  if (*source == '/') std::filesystem::copy_file(source, dir / "libarchive.so.13");
  else dir.write("libarchive.so.13", source);
  const char* before = std::getenv("LD_LIBRARY_PATH");
  const std::string kept = before != nullptr ? before : "";
  ::setenv("LD_LIBRARY_PATH", dir.path().c_str(), 1);
  EXPECT_DEATH((void)archive_read_new(), message);
  if (before != nullptr) ::setenv("LD_LIBRARY_PATH", kept.c_str(), 1);
  else ::unsetenv("LD_LIBRARY_PATH");
}

INSTANTIATE_TEST_SUITE_P(Plants, LibarchiveOnDemandDeathTest,
                         ::testing::Values(std::pair{"not a library",
                                                     "vantro: .*libarchive.so.13: (file too short|invalid ELF header)"},
                                           std::pair{"/lib/x86_64-linux-gnu/libm.so.6",
                                                     "vantro: libarchive.so.13 has no archive_read_new"}));
