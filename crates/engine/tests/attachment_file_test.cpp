// Stored attachments made files: the copy through a temporary file, the size check, an identical file kept
// and anything else replaced, and the fixed texts of the failures.
#include "dispatch/attachment_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include <fstream>
#include <sstream>

#include "vantro/objects/fs_object_store.hpp"
#include "vantro/objects/object_error.hpp"
#include "vantro/testing/expected.hpp"
#include "vantro/testing/temp_dir.hpp"

namespace vantro::engine::dispatch {
namespace {

namespace fs = std::filesystem;
using testing::must;

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

ino_t inode(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Only the produced files remain in the folder, never a temporary one.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class AttachmentFile : public ::testing::Test {
 protected:
  AttachmentJob job(const std::string& name, std::uint64_t expected) const {
    return {.dir = dir, .dest = dir / name, .object_id = id, .store = store, .expected_bytes = expected};
  }

  testing::TempDir home;
  objects::FsObjectStore store = must(objects::FsObjectStore::create(home / "objects"));
  const std::string bytes = std::string(20000, 'x') + "end";  // more than one copy buffer
  objects::ObjectId id = must(store.put(bytes));
  fs::path dir = home / "attachments" / "s";
};

TEST_F(AttachmentFile, CopiesKeepsTheSameFileAndReplacesADifferentOne) {
  const fs::path made = must(materialize_attachment(job("a.txt", bytes.size())));
  EXPECT_EQ(made, dir / "a.txt");
  EXPECT_EQ(file_text(made), bytes);

  // Same size, other bytes: replaced, not taken for the attachment.
  std::ofstream(dir / "a.txt", std::ios::binary | std::ios::trunc) << std::string(bytes.size(), 'y');
  VANTRO_ASSERT_OK(materialize_attachment(job("a.txt", bytes.size())));
  EXPECT_EQ(file_text(dir / "a.txt"), bytes);
  // Identical: the file stays the same file.
  const auto inode_before = inode(dir / "a.txt");
  VANTRO_ASSERT_OK(materialize_attachment(job("a.txt", bytes.size())));
  EXPECT_EQ(inode(dir / "a.txt"), inode_before);
  // Another size: replaced.
  std::ofstream(dir / "b.txt", std::ios::binary) << "short";
  VANTRO_ASSERT_OK(materialize_attachment(job("b.txt", bytes.size())));
  EXPECT_EQ(file_text(dir / "b.txt"), bytes);
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(AttachmentFile, FailuresAnswerTheirTextsAndLeaveNoTemporaryFile) {
  auto short_read = materialize_attachment(job("c.txt", bytes.size() + 1));
  ASSERT_FALSE(short_read);
  EXPECT_EQ(short_read.error(), "附件对象 " + id.to_string() + " 大小不一致：预期 " + std::to_string(bytes.size() + 1) +
                                    " 字节，实际读取 " + std::to_string(bytes.size()) + " 字节");
  EXPECT_FALSE(fs::exists(dir / "c.txt"));

  fs::create_directories(dir / "folder");
  auto folder = materialize_attachment(job("folder", bytes.size()));
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().starts_with("无法替换附件 " + (dir / "folder").string() + "："));
  EXPECT_TRUE(fs::is_directory(dir / "folder"));

  AttachmentJob missing = job("d.txt", 1);
  missing.object_id = must(objects::ObjectId::from_str("sha256:" + std::string(64, '0')));
  auto gone = materialize_attachment(missing);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().starts_with("附件对象 sha256:" + std::string(64, '0') + " 无法读取："));
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"folder"});

  home.write("blocked", "a file where the folder should be");
  AttachmentJob blocked = job("e.txt", bytes.size());
  blocked.dir = home / "blocked" / "s";
  blocked.dest = blocked.dir / "e.txt";
  auto no_dir = materialize_attachment(blocked);
  ASSERT_FALSE(no_dir);
  EXPECT_TRUE(no_dir.error().starts_with("无法创建附件目录 " + blocked.dir.string() + "："));
}

// An object that never ends, as a device put in a stored file's place reads; it gives up after 1 MiB.
class EndlessStore final : public objects::ObjectStore {
 public:
  objects::ObjectAlgo algo() const override { return objects::ObjectAlgo::Sha256; }
  std::expected<objects::ObjectId, objects::ObjectError> put(std::string_view) const override { return refuse(); }
  std::expected<objects::ObjectId, objects::ObjectError> put_stream(const fs::path&) const override { return refuse(); }
  std::expected<std::unique_ptr<objects::ObjectReader>, objects::ObjectError> open(
      const objects::ObjectId&) const override {
    return std::make_unique<Reader>();
  }
  std::expected<bool, objects::ObjectError> exists(const objects::ObjectId&) const override { return true; }
  std::expected<std::uint64_t, objects::ObjectError> size(const objects::ObjectId&) const override { return 0; }
  std::expected<void, objects::ObjectError> list(const objects::ObjectVisitor&) const override { return {}; }
  std::expected<bool, objects::ObjectError> remove(const objects::ObjectId&) const override { return false; }

 private:
  static std::unexpected<objects::ObjectError> refuse() { return std::unexpected(objects::ObjectError::io(EROFS)); }
  class Reader final : public objects::ObjectReader {
   public:
    std::expected<std::size_t, objects::ObjectError> read(std::span<char> out) override {
      if (given_ > (std::size_t{1} << 20)) return refuse();
      std::fill(out.begin(), out.end(), 'z');
      given_ += out.size();
      return out.size();
    }

   private:
    std::size_t given_ = 0;
  };
};

// What is read is held to the object it claims to be: an endless source stops one byte past the recorded
// size, altered content is refused, and the folder is never reached through a link.
TEST_F(AttachmentFile, HostileSourcesAndFoldersAreRefused) {
  EndlessStore endless;
  auto flood = materialize_attachment(
      {.dir = dir, .dest = dir / "z.bin", .object_id = id, .store = endless, .expected_bytes = 100});
  ASSERT_FALSE(flood);
  EXPECT_EQ(flood.error(), "附件对象 " + id.to_string() + " 大小不一致：预期 100 字节，实际读取 101 字节");

  fs::path stored;
  for (const auto& entry : fs::recursive_directory_iterator(home / "objects"))
    if (entry.is_regular_file() && entry.path().filename().string().find(id.hex.substr(8)) != std::string::npos)
      stored = entry.path();
  ASSERT_FALSE(stored.empty());
  fs::permissions(stored, fs::perms::owner_write, fs::perm_options::add);
  const std::string altered(bytes.size(), 'q');
  std::ofstream(stored, std::ios::binary | std::ios::trunc) << altered;
  auto changed = materialize_attachment(job("f.txt", bytes.size()));
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(),
            "附件对象 " + id.to_string() + " 内容与其 id 不符：读到的内容是 " + must(store.put(altered)).to_string());
  EXPECT_EQ(names_in(dir), std::vector<std::string>{});

  fs::create_directories(home / "elsewhere");
  AttachmentJob linked = job("g.txt", 1);
  linked.dir = home / "attachments" / "linked";
  linked.dest = linked.dir / "g.txt";
  fs::create_directory_symlink(home / "elsewhere", linked.dir);
  auto through = materialize_attachment(linked);
  ASSERT_FALSE(through);
  EXPECT_TRUE(through.error().starts_with("无法创建附件目录 " + linked.dir.string() + "：")) << through.error();
  EXPECT_EQ(names_in(home / "elsewhere"), std::vector<std::string>{});
}

TEST_F(AttachmentFile, TheTemporaryNameFallsBackWithoutAUsableFileName) {
  const std::string fallback = attachment_temp_path(dir, fs::path("/")).filename().string();
  EXPECT_TRUE(fallback.starts_with(".attachment.")) << fallback;
  EXPECT_TRUE(fallback.ends_with(".tmp")) << fallback;
  EXPECT_EQ(fallback.size(), std::string(".attachment.").size() + 36 + 4);
  EXPECT_TRUE(attachment_temp_path(dir, dir / "a.txt").filename().string().starts_with(".a.txt."));
}

}  // namespace
}  // namespace vantro::engine::dispatch
