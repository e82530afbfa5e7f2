#pragma once
// Whether this machine draws the window with a hardware GL driver or only with Mesa's software rasterisers.
// Software GL costs more than it gives a web view (its threads take a core while text streams, and loading it
// slows the start), so without a GPU the window draws on the CPU without GL.

#include <optional>
#include <string>
#include <vector>

namespace vantro::desktop {

enum class Rendering { hardware, software };

// A DRM render node as the kernel lists it.
struct RenderNode {
  std::string path;
  // The kernel driver's name ("i915", "amdgpu", "vgem"...); empty when unknown.
  std::string driver;
  // This user may open it read-write; Mesa falls back to software GL when it cannot.
  bool openable = false;
};

struct GlSurvey {
  std::optional<std::string> libgl_always_software;  // LIBGL_ALWAYS_SOFTWARE
  std::optional<std::string> gallium_driver;         // GALLIUM_DRIVER
  std::vector<RenderNode> nodes;
};

// Software when the environment asks Mesa for a software rasteriser, or when no render node is openable
// with a driver that has a 3D engine; hardware otherwise.
Rendering choose_rendering(const GlSurvey& survey);

// The reason behind a software choice, for the log; empty for hardware.
std::string software_reason(const GlSurvey& survey);

// This process's environment and /dev/dri. Loads no GL library.
GlSurvey survey_gl();

// libglvnd's variables that choose the EGL vendors (drivers) a process loads.
inline constexpr const char* kEglVendorFiles = "__EGL_VENDOR_LIBRARY_FILENAMES";
inline constexpr const char* kEglVendorDirs = "__EGL_VENDOR_LIBRARY_DIRS";

// Whether this process should start with no EGL vendor at all: only when drawing in software, and never when
// the user chose the vendors through either variable.
bool hide_egl_vendors(Rendering rendering, bool vendors_chosen);

}  // namespace vantro::desktop
