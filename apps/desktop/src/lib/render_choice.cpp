// Choosing between hardware and software drawing from what the kernel and the environment say, before any GL
// library is loaded (loading Mesa only to learn that it is llvmpipe is most of the cost avoided).
#include "lib/render_choice.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "vantro/common/ascii.hpp"
#include "vantro/common/unique_fd.hpp"

namespace vantro::desktop {
namespace {

// Mesa's reading of a boolean variable: anything else is false.
bool mesa_true(const std::optional<std::string>& value) {
  if (!value) return false;
  const std::string text = common::ascii_lower(*value);
  return text == "1" || text == "true" || text == "y" || text == "yes";
}

bool software_gallium(const std::optional<std::string>& value) {
  if (!value) return false;
  const std::string text = common::ascii_lower(*value);
  return text == "llvmpipe" || text == "softpipe" || text == "swrast";
}

// Virtual DRM devices that have a render node and no 3D engine behind it.
bool virtual_driver(std::string_view driver) { return driver == "vgem" || driver == "vkms"; }

bool hardware_node(const RenderNode& node) { return node.openable && !virtual_driver(node.driver); }

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);  // read before any thread starts
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string driver_of(const std::filesystem::path& node) {
  std::error_code error;
  const auto target =
      std::filesystem::read_symlink(std::filesystem::path("/sys/class/drm") / node.filename() / "device/driver", error);
  return error ? std::string() : target.filename().string();
}

}  // namespace

Rendering choose_rendering(const GlSurvey& survey) {
  return software_reason(survey).empty() ? Rendering::hardware : Rendering::software;
}

std::string software_reason(const GlSurvey& survey) {
  if (mesa_true(survey.libgl_always_software)) return "LIBGL_ALWAYS_SOFTWARE is set";
  if (software_gallium(survey.gallium_driver)) return "GALLIUM_DRIVER is " + *survey.gallium_driver;
  if (std::ranges::any_of(survey.nodes, hardware_node)) return {};
  if (survey.nodes.empty()) return "no DRM render node";
  return "no render node this user can open with a GPU driver";
}

bool hide_egl_vendors(Rendering rendering, bool vendors_chosen) {
  return rendering == Rendering::software && !vendors_chosen;
}

GlSurvey survey_gl() {
  GlSurvey survey{env("LIBGL_ALWAYS_SOFTWARE"), env("GALLIUM_DRIVER"), {}};
  std::error_code error;
  for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end; it.increment(error)) {
    const auto& path = it->path();
    if (!path.filename().string().starts_with("renderD")) continue;
    const common::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    survey.nodes.push_back({path.string(), driver_of(path), fd.get() >= 0});
  }
  std::ranges::sort(survey.nodes, {}, &RenderNode::path);
  return survey;
}

}  // namespace vantro::desktop
