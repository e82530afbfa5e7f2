#include "held_inputs.hpp"

#include <sys/stat.h>

#include "vantro/common/utf8.hpp"
#include "vantro/media/checks.hpp"
#include "vantro/tool_api/read_path.hpp"

namespace vantro::media {

std::expected<HeldInputs, std::string> HeldInputs::open(const tool_api::ToolContext& context,
                                                        std::span<const std::string> texts,
                                                        std::span<const std::filesystem::path> paths,
                                                        std::string_view label) {
  HeldInputs held;
  for (std::size_t i = 0; i < texts.size() && i < paths.size(); ++i) {
    const std::string shown = common::utf8_lossy(paths[i].native());
    auto opened = tool_api::open_for_reading(context, texts[i], tool_api::ReadKind::file);
    if (!opened) return std::unexpected("cannot read " + shown + ": " + opened.error().reason());
    // A pipe or a device swapped in since the first look would hold the program until its time limit.
    struct stat st {};
    if (::fstat(opened->fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
      return std::unexpected(std::string(label) + " is not a file: " + shown);
    held.held_.push_back(std::move(opened->fd));
    held.paths_.push_back(paths[i]);
  }
  return held;
}

std::vector<int> HeldInputs::fds() const {
  std::vector<int> fds;
  for (const auto& fd : held_) fds.push_back(fd.get());
  return fds;
}

std::string HeldInputs::name(std::size_t i) { return "/dev/fd/" + std::to_string(3 + i); }

void HeldInputs::rewrite(std::vector<std::string>& args) const {
  constexpr std::string_view kSubtitles = "subtitles=filename=";
  for (std::string& arg : args) {
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      if (arg == paths_[i].native()) {
        arg = name(i);
        break;
      }
      auto escaped = escape_subtitle_filter_path(paths_[i]);
      if (escaped && arg == std::string(kSubtitles) + *escaped) {
        arg = std::string(kSubtitles) + *escape_subtitle_filter_path(name(i));
        break;
      }
    }
  }
}

}  // namespace vantro::media
