#include "store_stamps.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "vantro/common/hex.hpp"
#include "vantro/common/unique_fd.hpp"

namespace vantro::checkpoint::detail {
namespace {

constexpr std::int64_t kUnsettled = -1;

}  // namespace

StoreStamps take_store_stamps(const std::filesystem::path& objects, const StoreFolders& wanted, std::int64_t now_ns,
                              std::int64_t window_ns) {
  StoreStamps out{};
  // Opened afresh on every call, so that a store put in its place is the one asked; each folder is
  // then one name below it instead of a whole path to walk.
  const common::UniqueFd dir(::open(objects.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) {
    out.fill(FileStamp{kUnsettled, kUnsettled, 0, 0});
    return out;
  }
  char name[5] = "00";
  for (std::size_t i = 0; i < kStoreFolders; ++i) {
    if (!wanted[i]) {
      out[i] = FileStamp{kUnsettled, kUnsettled, 0, 0};
      continue;
    }
    if (i == kPackFolder) {
      std::memcpy(name, "pack", 5);
    } else {
      name[0] = common::hex_digit(static_cast<unsigned>(i) >> 4);
      name[1] = common::hex_digit(static_cast<unsigned>(i) & 0xf);
    }
    struct stat st {};
    if (::fstatat(dir.get(), name, &st, 0) != 0) {
      // Missing now and missing again later says nothing: the folder may have been made and removed
      // whole in between, with what was put in it. Made here, its own stamp tells from now on.
      if (errno == ENOENT) ::mkdirat(dir.get(), name, 0777);
      out[i] = FileStamp{kUnsettled, kUnsettled, 0, 0};
      continue;
    }
    out[i] = FileStamp::of(st);
    if (out[i].racy(now_ns, window_ns)) out[i] = FileStamp{kUnsettled, kUnsettled, 0, 0};
  }
  return out;
}

bool store_folder_changed(const StoreStamps& then, const StoreStamps& now, std::size_t folder) {
  return then[folder].mtime_ns == kUnsettled || now[folder].mtime_ns == kUnsettled || then[folder] != now[folder];
}

bool store_newly_settled(const StoreStamps& then, const StoreStamps& now) {
  for (std::size_t i = 0; i < kStoreFolders; ++i)
    if (then[i].mtime_ns == kUnsettled && now[i].mtime_ns != kUnsettled) return true;
  return false;
}

}  // namespace vantro::checkpoint::detail
