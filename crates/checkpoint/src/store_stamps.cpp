#include "store_stamps.hpp"

#include <sys/stat.h>

#include "vantro/common/hex.hpp"

namespace vantro::checkpoint::detail {
namespace {

constexpr std::int64_t kUnsettled = -1;
constexpr std::size_t kPackFolder = kStoreFolders - 1;

}  // namespace

StoreStamps take_store_stamps(const std::filesystem::path& objects, std::int64_t now_ns, std::int64_t window_ns) {
  StoreStamps out{};
  std::string path = objects.string() + "/00";
  const std::size_t at = path.size() - 2;
  for (std::size_t i = 0; i < kStoreFolders; ++i) {
    if (i == kPackFolder) {
      path.resize(at);
      path += "pack";
    } else {
      path[at] = common::hex_digit(static_cast<unsigned>(i) >> 4);
      path[at + 1] = common::hex_digit(static_cast<unsigned>(i) & 0xf);
    }
    struct stat st {};
    // A missing folder stays all zero: it holds nothing that could go.
    if (::stat(path.c_str(), &st) != 0) continue;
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
