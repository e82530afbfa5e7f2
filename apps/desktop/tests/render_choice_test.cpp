// Hardware or software drawing: only a GPU driver this user can open keeps GL, and Mesa's own switches win.
#include "lib/render_choice.hpp"

#include <gtest/gtest.h>

namespace vantro::desktop {
namespace {

RenderNode node(std::string driver, bool openable = true) {
  return {"/dev/dri/renderD128", std::move(driver), openable};
}

TEST(RenderChoiceTest, SoftwareOnlyWithoutAnOpenableGpuOrWhenMesaIsToldSo) {
  struct Case {
    const char* name;
    GlSurvey survey;
    std::string reason;  // empty: hardware
  };
  const std::vector<Case> cases{
      {"no node", {}, "no DRM render node"},
      {"gpu", {{}, {}, {node("i915")}}, ""},
      {"driver unknown", {{}, {}, {node("")}}, ""},
      {"gpu not openable", {{}, {}, {node("amdgpu", false)}}, "no render node this user can open with a GPU driver"},
      {"virtual only", {{}, {}, {node("vgem")}}, "no render node this user can open with a GPU driver"},
      {"virtual beside a gpu", {{}, {}, {node("vgem"), node("amdgpu")}}, ""},
      {"always software", {"1", {}, {node("i915")}}, "LIBGL_ALWAYS_SOFTWARE is set"},
      {"always software, Mesa's spelling", {"Yes", {}, {node("i915")}}, "LIBGL_ALWAYS_SOFTWARE is set"},
      {"always software off", {"0", {}, {node("i915")}}, ""},
      {"always software, not a boolean", {"maybe", {}, {node("i915")}}, ""},
      {"llvmpipe asked", {{}, "llvmpipe", {node("i915")}}, "GALLIUM_DRIVER is llvmpipe"},
      {"softpipe asked", {{}, "SOFTPIPE", {node("i915")}}, "GALLIUM_DRIVER is SOFTPIPE"},
      {"hardware gallium driver", {{}, "radeonsi", {node("amdgpu")}}, ""},
  };
  for (const auto& [name, survey, reason] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(software_reason(survey), reason);
    EXPECT_EQ(choose_rendering(survey), reason.empty() ? Rendering::hardware : Rendering::software);
  }
}

}  // namespace
}  // namespace vantro::desktop
