#include "vantro/config/codecs.hpp"

#include <cmath>
#include <type_traits>

#include "vantro/codec/codec.hpp"

namespace vantro::config::detail {

bool integer_out_of_range(const codec::BufferedValue& v) {
  if (!v.yaml_scalar() || !v.is_float()) return false;
  std::string_view t = v.text();
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
  if (t.starts_with("0x") || t.starts_with("0o") || t.starts_with("0b")) return true;
  if (t.empty()) return false;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool find_integer_out_of_range(const codec::BufferedValue& v, const codec::BufferedValue*& at) {
  if (integer_out_of_range(v)) {
    at = &v;
    return true;
  }
  for (const auto& item : v.items()) {
    if (find_integer_out_of_range(item, at)) return true;
  }
  return false;
}

void null_non_finite(codec::JsonDocument& v) {
  if (v.is_float() && !std::isfinite(v.as_float())) {
    v = codec::JsonDocument();
  } else if (v.is_array()) {
    for (auto& item : v.as_array()) null_non_finite(item);
  } else if (v.is_object()) {
    for (auto& member : v.as_object()) null_non_finite(member.second);
  }
}

}  // namespace vantro::config::detail

namespace vantro::config::detail {
namespace {

using codec::BufferedValue;
using codec::Codec;
using codec::Dialect;
using codec::JsonDocument;
using codec::TreeContext;
namespace tree = codec::tree;
namespace msg = codec::msg;

// Reads the text form of a value through its tree reader (for the few codecs declared here).
template <class T>
bool read_text_via_document(codec::TextReader& r, T& v) {
  JsonDocument doc;
  if (!r.parse_document(doc)) return false;
  TreeContext c(Dialect::Document);
  if (Codec<T>::read(doc, v, c)) return true;
  r.fail_plain(c.error.text());
  r.fix_position();
  return false;
}

template <class X, class N>
bool read_list(const N& n, std::vector<X>& v, TreeContext& c) {
  if (tree::is_empty_scalar(n)) return true;
  if (!tree::is_seq(n)) return c.fail(n, msg::invalid_type(codec::found(n, c), "a sequence"));
  for (std::size_t i = 0; i < tree::seq_size(n); ++i) {
    if (!Codec<X>::read(tree::seq_at(n, i), v.emplace_back(), c)) return false;
  }
  return true;
}

template <class N>
bool read_effort_map(const N& n, EffortMap& v, TreeContext& c) {
  if constexpr (std::is_same_v<N, BufferedValue>) {
    if (tree::is_empty_scalar(n)) return true;
  }
  if (!tree::is_map(n)) return c.fail(n, msg::invalid_type(codec::found(n, c), "a map"));
  for (std::size_t i = 0; i < tree::map_size(n); ++i) {
    Effort effort{};
    JsonDocument value;
    if constexpr (std::is_same_v<N, JsonDocument>) {
      if (!Codec<Effort>::read(JsonDocument(n.as_object()[i].first), effort, c)) return false;
    } else {
      if (!Codec<Effort>::read(n.map_key(i), effort, c)) return false;
    }
    if (!Codec<JsonDocument>::read(tree::map_value(n, i), value, c)) return false;
    v.insert_or_assign(effort, std::move(value));
  }
  return true;
}

}  // namespace

// Straight from the text, so that the elements are read by the text's own rules (a number where an effort's
// name belongs is a syntax error of the reply, not a wrong type of a tree).
template <class X>
bool ListCodec<X>::read(codec::TextReader& r, List& v) {
  return codec::detail::read_text_seq(r, &v, [](codec::TextReader& t, void* out) {
    return Codec<X>::read(t, static_cast<List*>(out)->emplace_back());
  });
}
template <class X>
bool ListCodec<X>::read(const BufferedValue& n, List& v, TreeContext& c) {
  return read_list(n, v, c);
}
template <class X>
bool ListCodec<X>::read(const JsonDocument& n, List& v, TreeContext& c) {
  return read_list(n, v, c);
}
template <class X>
void ListCodec<X>::write(codec::JsonWriter& w, const List& v) {
  w.begin_array();
  for (const auto& e : v) Codec<X>::write(w, e);
  w.end_array();
}

template struct ListCodec<Text>;
template struct ListCodec<Effort>;
template struct ListCodec<QuotaConfig>;
template struct ListCodec<ExchangeRate>;

template <class E>
bool IndexedEnumCodec<E>::read(codec::TextReader& r, E& v) {
  return read_text_via_document(r, v);
}
// The name, or the name's index, of either kind of node.
template <class E, class Node>
bool read_indexed(const Node& n, E& v, TreeContext& c) {
  constexpr const auto& names = codec::descriptor_v<E>.names;
  if (n.is_unsigned() && n.as_unsigned() < names.size()) {
    v = static_cast<E>(n.as_unsigned());
    return true;
  }
  std::size_t i = 0;
  if (!codec::read_unit_enum(n, names, i, c)) return false;
  v = static_cast<E>(i);
  return true;
}
template <class E>
bool IndexedEnumCodec<E>::read(const BufferedValue& n, E& v, TreeContext& c) {
  return read_indexed(n, v, c);
}
template <class E>
bool IndexedEnumCodec<E>::read(const JsonDocument& n, E& v, TreeContext& c) {
  return read_indexed(n, v, c);
}

template <class E>
void IndexedEnumCodec<E>::write(codec::JsonWriter& w, E v) {
  w.string(to_string(v));
}

template struct IndexedEnumCodec<QuotaPeriod>;
template struct IndexedEnumCodec<WeekStart>;

bool JsonMapCodec::read(codec::TextReader& r, JsonMap& v) { return read_text_via_document(r, v); }

bool JsonMapCodec::read(const BufferedValue& n, JsonMap& v, TreeContext& c) {
  if (tree::is_empty_scalar(n)) return true;
  if (!tree::is_map(n)) return c.fail(n, msg::invalid_type(codec::found(n, c), "a map"));
  for (std::size_t i = 0; i < n.map_size(); ++i) {
    const BufferedValue& k = n.map_key(i);
    std::string key;
    if (c.dialect == Dialect::Yaml && k.yaml_scalar()) {
      key = k.text();
    } else if (!Codec<std::string>::read(k, key, c)) {
      return false;
    }
    const BufferedValue* bad = nullptr;
    if (c.dialect == Dialect::Yaml && find_integer_out_of_range(n.map_value(i), bad)) {
      return c.fail(*bad, "JSON number out of range");
    }
    JsonDocument value;
    if (!Codec<JsonDocument>::read(n.map_value(i), value, c)) return false;
    null_non_finite(value);
    v.insert_or_assign(std::move(key), std::move(value));
  }
  return true;
}

bool JsonMapCodec::read(const JsonDocument& n, JsonMap& v, TreeContext& c) {
  if (!n.is_object()) return c.fail(n, msg::invalid_type(codec::found(n), "a map"));
  for (const auto& [key, value] : n.as_object()) v.insert_or_assign(key.str(), value);
  return true;
}

void JsonMapCodec::write(codec::JsonWriter& w, const JsonMap& v) {
  w.begin_object();
  for (const auto& [key, value] : v) {
    w.key(key);
    Codec<JsonDocument>::write(w, value);
  }
  w.end_object();
}

bool EffortMapCodec::read(codec::TextReader& r, EffortMap& v) { return read_text_via_document(r, v); }

bool EffortMapCodec::read(const BufferedValue& n, EffortMap& v, TreeContext& c) { return read_effort_map(n, v, c); }

bool EffortMapCodec::read(const JsonDocument& n, EffortMap& v, TreeContext& c) { return read_effort_map(n, v, c); }

void EffortMapCodec::write(codec::JsonWriter& w, const EffortMap& v) {
  w.begin_object();
  for (const auto& [effort, value] : v) {
    w.key(to_string(effort));
    Codec<JsonDocument>::write(w, value);
  }
  w.end_object();
}

}  // namespace vantro::config::detail

namespace vantro::codec {

bool Codec<config::Text>::read(TextReader& r, config::Text& v) { return Codec<std::string>::read(r, v); }
bool Codec<config::Text>::read(const BufferedValue& n, config::Text& v, TreeContext& c) {
  return Codec<std::string>::read(n, v, c);
}
bool Codec<config::Text>::read(const JsonDocument& n, config::Text& v, TreeContext& c) {
  return Codec<std::string>::read(n, v, c);
}
void Codec<config::Text>::write(JsonWriter& w, const config::Text& v) { Codec<std::string>::write(w, v); }

}  // namespace vantro::codec

VANTRO_CODEC_DEFINE(vantro::config::QuotaWindow);
VANTRO_CODEC_DEFINE(vantro::config::QuotaConfig);
VANTRO_CODEC_DEFINE(vantro::config::ThinkingCapability);
VANTRO_CODEC_DEFINE(vantro::config::Pricing);
VANTRO_CODEC_DEFINE(vantro::config::ModelSettings);
VANTRO_CODEC_DEFINE(vantro::config::UsageFieldMap);
VANTRO_CODEC_DEFINE(vantro::config::GenericOpenAiDialect);
VANTRO_CODEC_DEFINE(vantro::config::Wiring);
VANTRO_CODEC_DEFINE(vantro::config::ProviderSettings);
VANTRO_CODEC_DEFINE(vantro::config::ModelsFile);
VANTRO_CODEC_DEFINE(vantro::config::AutoTitle);
VANTRO_CODEC_DEFINE(vantro::config::SessionConfig);
VANTRO_CODEC_DEFINE(vantro::config::ContextConfig);
VANTRO_CODEC_DEFINE(vantro::config::WebSearchConfig);
VANTRO_CODEC_DEFINE(vantro::config::ToolsConfig);
VANTRO_CODEC_DEFINE(vantro::config::LogConfig);
VANTRO_CODEC_DEFINE(vantro::config::CheckpointConfig);
VANTRO_CODEC_DEFINE(vantro::config::WorktreeConfig);
VANTRO_CODEC_DEFINE(vantro::config::ExchangeRate);
VANTRO_CODEC_DEFINE(vantro::config::CostConfig);
VANTRO_CODEC_DEFINE(vantro::config::LimitsConfig);
VANTRO_CODEC_DEFINE(vantro::config::MarketplaceConfig);
VANTRO_CODEC_DEFINE(vantro::config::RoleSettings);
VANTRO_CODEC_DEFINE(vantro::config::ConfigFile);
VANTRO_CODEC_DEFINE(vantro::config::PriceFile);
