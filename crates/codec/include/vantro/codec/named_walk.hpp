#pragma once
// One walk over a value named by its variant (a bare name, or a map whose only key is the name), read
// from text or from a tree: unit enumerations and externally tagged unions share it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "vantro/codec/messages.hpp"
#include "vantro/codec/text_reader.hpp"
#include "vantro/codec/tree.hpp"
#include "vantro/codec/variant_name.hpp"

namespace vantro::codec::detail {

enum class NamedForm : uint8_t { Bare, Keyed, Error };

// `Choice` holds what differs between enumerations and unions: `names`, `bare(index)` (why a bare
// name cannot stand, or nullptr), `pick(index)` for a bare name and `data(source, index)` for a keyed one.
template <class S, class Choice>
bool read_named(S& s, Choice& choice) {
  std::size_t index = 0;
  const NamedForm form = s.open(choice.names, index);
  if (form == NamedForm::Error) return false;
  if (form == NamedForm::Keyed) return choice.data(s, index) && s.close();
  if (const char* problem = choice.bare(index)) return s.fail_bare(msg::invalid_type("unit variant", problem));
  return choice.pick(index);
}

struct TextNamed {
  TextReader& r;

  NamedForm open(Names names, std::size_t& index) {
    const int c = r.skip_ws();
    if (c == '"') return read_variant_name(r, names, index) ? NamedForm::Bare : NamedForm::Error;
    if (c == -1) return refuse(msg::kEofValue);
    if (c != '{') return refuse(msg::kExpectedValue);
    if (!r.enter()) return NamedForm::Error;
    r.eat();
    const int k = r.skip_ws();
    if (k == -1) return refuse(msg::kEofObject);
    if (k == '}') return refuse(msg::kExpectedValue);
    if (k != '"') return refuse(msg::kKeyMustBeString);
    if (!read_variant_name(r, names, index) || !r.object_colon()) return NamedForm::Error;
    return NamedForm::Keyed;
  }
  // After the data: the map ends there, a second key is refused.
  bool close() {
    const int e = r.skip_ws();
    if (e == -1) return r.fail(msg::kEofObject);
    if (e != '}') return r.fail(msg::kExpectedValue);
    r.eat();
    r.leave();
    return true;
  }
  bool fail_bare(std::string m) {
    r.fail_plain(std::move(m));
    r.fix_position();
    return false;
  }

 private:
  NamedForm refuse(std::string_view text) {
    r.peek_fail(text);
    return NamedForm::Error;
  }
};

template <class N>
struct TreeNamed {
  const N& n;
  TreeContext& c;
  const N* data = nullptr;  // the value under the name
  std::optional<TreeLevel> level = {};

  NamedForm open(Names names, std::size_t& index) {
    if (tree::text_of(n)) return read_variant_name(n, names, index, c) ? NamedForm::Bare : NamedForm::Error;
    if (!tree::is_map(n)) return refuse(msg::invalid_type(found(n, c), "string or map"));
    if (tree::map_size(n) != 1) return refuse(msg::invalid_value("map", "map with a single key"));
    if (!read_key(names, index) || !c.enter(n)) return NamedForm::Error;
    level.emplace(c);
    data = &tree::map_value(n, 0);
    return NamedForm::Keyed;
  }
  bool close() { return true; }
  bool fail_bare(std::string m) { return c.fail(n, std::move(m)); }

 private:
  NamedForm refuse(std::string m) {
    c.fail(n, std::move(m));
    return NamedForm::Error;
  }
  // A document's keys are plain strings; a buffered key is a value of its own (an index, a YAML scalar).
  bool read_key(Names names, std::size_t& index) {
    if constexpr (std::is_same_v<N, JsonDocument>) {
      const std::string_view key = n.as_object()[0].first;
      index = find_name(names, key);
      return index != names.size() || c.fail(n, msg::unknown_variant(key, names));
    } else {
      return read_variant_name(n.map_key(0), names, index, c);
    }
  }
};

}  // namespace vantro::codec::detail
