#pragma once

#include <string_view>

namespace vantro::config::detail {

std::string_view builtin_catalogue_text();
std::string_view starter_models_text();
std::string_view starter_config_text();
// The same starters in English.
std::string_view starter_models_text_en();
std::string_view starter_config_text_en();

}  // namespace vantro::config::detail
