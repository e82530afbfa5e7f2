#include "vantro/transcript/entry_kind.hpp"

namespace vantro::transcript {
namespace {

template <class E>
std::optional<E> from_name(std::string_view text) {
  const auto& names = codec::descriptor_v<E>.names;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

}  // namespace

std::string_view as_str(EntryKind kind) { return codec::name_of(kind); }
std::string_view as_str(ObjectRole role) { return codec::name_of(role); }
std::optional<EntryKind> entry_kind_from_str(std::string_view text) { return from_name<EntryKind>(text); }
std::optional<ObjectRole> object_role_from_str(std::string_view text) { return from_name<ObjectRole>(text); }

}  // namespace vantro::transcript
