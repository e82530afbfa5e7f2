#include "detail.hpp"
#include "vantro/store/text.hpp"
#include "vantro/common/utf8.hpp"

namespace vantro::store::detail {

std::string_view trim_unicode_space(std::string_view text) { return common::trim_unicode_white_space(text); }

std::size_t count_scalars(std::string_view text) { return common::char_count(text); }

}  // namespace vantro::store::detail

namespace vantro::store {

std::string_view trim_white_space(std::string_view text) { return detail::trim_unicode_space(text); }

}  // namespace vantro::store
