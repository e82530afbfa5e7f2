#include "vantro/tools/registry/catalogue.hpp"

namespace vantro::tools {

// Holds the group's tools as their bodies are built.
ToolList task_tools() { return {}; }

}  // namespace vantro::tools
