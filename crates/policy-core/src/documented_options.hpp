#pragma once
// The options a known tool's own documentation gives beyond its form's list that only shape what it matches,
// orders, formats or which files it reads; the form's checks judge their values as they judge its own.
#include <string_view>

namespace vantro::policy_core {

// Space-separated like a form's list ("=" after a name that takes a value); empty for a key without any.
std::string_view documented_options(std::string_view form_key);

}  // namespace vantro::policy_core
