// Removing staging folders an ended process left behind.
#include "vantro/marketplace/staging_sweep.hpp"

#include <string>

#include "log.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/marketplace/runtimes/install.hpp"

namespace vantro::marketplace {

namespace fs = std::filesystem;

namespace {

std::size_t sweep_folder(const fs::path& folder, std::string_view prefix, fs::file_time_type cutoff) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code status_ec;
    if (!name.starts_with(prefix) || !it->is_directory(status_ec) || it->is_symlink(status_ec)) continue;
    const auto written = fs::last_write_time(it->path(), status_ec);
    if (status_ec || written > cutoff) continue;
    std::error_code remove_ec;
    fs::remove_all(it->path(), remove_ec);
    if (remove_ec)
      detail::log_warning("could not remove the left-behind staging folder " + common::utf8_lossy(it->path().native()) +
                          ": " + remove_ec.message());
    else ++removed;
  }
  return removed;
}

}  // namespace

std::size_t sweep_stale_staging(const fs::path& data_dir, std::chrono::system_clock::duration min_age,
                                std::chrono::system_clock::duration runtime_min_age) {
  const auto now = fs::file_time_type::clock::now();
  const auto cutoff = [&](std::chrono::system_clock::duration age) {
    return now - std::chrono::duration_cast<fs::file_time_type::clock::duration>(age);
  };
  return sweep_folder(data_dir, ".install-", cutoff(min_age)) +
         sweep_folder(runtimes::runtimes_dir(data_dir), ".runtime-", cutoff(runtime_min_age));
}

}  // namespace vantro::marketplace
