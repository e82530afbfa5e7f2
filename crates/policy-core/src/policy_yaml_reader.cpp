// Reading policy documents: the strict record rules, with the codec's YAML reader and messages.
#include <array>

#include "vantro/codec/error.hpp"
#include "vantro/codec/messages.hpp"
#include "vantro/common/atomic_file.hpp"
#include "vantro/common/utf8.hpp"
#include "vantro/codec/tree.hpp"
#include "vantro/codec/yaml.hpp"
#include "vantro/policy_core/policy.hpp"
#include "vantro/policy_core/text.hpp"
#include "operation_names.hpp"

namespace vantro::policy_core {
namespace {

using codec::BufferedValue;
using K = BufferedValue::Kind;
namespace msg = codec::msg;

constexpr std::array<std::string_view, 7> kPolicyKeys{"default", "commands",         "exec",           "paths",
                                                      "scripts", "protected_delete", "protected_write"};
constexpr std::array<std::string_view, 5> kCommandKeys{"id", "pattern", "effect", "require_static_args",
                                                       "allow_substitutions"};
constexpr std::array<std::string_view, 7> kExecFields{
    "id", "head", "args", "args_prefix", "effect", "require_static_args", "known_forms_only"};
constexpr std::array<std::string_view, 5> kPathKeys{"id", "zone", "glob", "access", "effect"};
constexpr std::array<std::string_view, 4> kScriptKeys{"id", "zone", "glob", "effect"};

class Reader {
 public:
  codec::RecordReadError error;

  bool fail(const BufferedValue& at, std::string text) {
    error = codec::RecordReadError(std::move(text));
    if (at.line() != 0) error.set_position(at.line(), at.column());
    return false;
  }
  bool fail_here(std::string text) {
    error = codec::RecordReadError(std::move(text));
    return false;
  }
  std::string found(const BufferedValue& v) { return codec::found(v, codec::Dialect::Yaml); }

  bool text(const BufferedValue& v, std::string& out, std::string_view expected = "a string") {
    if (v.kind() != K::String) return fail(v, msg::invalid_type(found(v), expected));
    out = v.text();
    return true;
  }
  bool boolean(const BufferedValue& v, bool& out) {
    if (v.kind() != K::Bool) return fail(v, msg::invalid_type(found(v), "a boolean"));
    out = v.as_bool();
    return true;
  }
  template <class E, std::size_t N>
  bool variant(const BufferedValue& v, const std::array<std::string_view, N>& names, E& out) {
    if (v.kind() != K::String) return fail(v, msg::invalid_type(found(v), "string or map"));
    for (std::size_t k = 0; k < N; ++k)
      if (names[k] == v.text()) {
        out = static_cast<E>(k);
        return true;
      }
    return fail(v, msg::unknown_variant(v.text(), names));
  }
  template <class F>
  bool sequence(const BufferedValue& v, F&& each) {
    if (v.kind() != K::Seq) return fail(v, msg::invalid_type(found(v), "a sequence"));
    for (const auto& item : v.items())
      if (!each(item)) return false;
    return true;
  }
  bool texts(const BufferedValue& v, std::vector<std::string>& out, std::string_view expected = "a string") {
    return sequence(v, [&](const BufferedValue& item) {
      std::string s;
      if (!text(item, s, expected)) return false;
      out.push_back(std::move(s));
      return true;
    });
  }
  static bool is_null(const BufferedValue& v) { return v.kind() == K::Unit || v.kind() == K::None; }

  // A key's name: every scalar counts as text.
  static std::optional<std::string> key_name(const BufferedValue& key) {
    if (key.yaml_scalar() || key.kind() == K::String) return key.text();
    return std::nullopt;
  }

  // The fields of one rule, from a mapping or from a sequence in field order. `read(field, value)`
  // reads one field; `required` names the fields without a default, `trailing` how many may be left off.
  template <std::size_t N, class F>
  bool record(const BufferedValue& v, std::string_view name, const std::array<std::string_view, N>& fields,
              std::size_t required_count, F&& read) {
    if (v.kind() == K::Seq) {
      const std::size_t n = v.items().size();
      if (n < required_count || n > N)
        return fail(v,
                    msg::invalid_length(n, "struct " + std::string(name) + " with " + std::to_string(N) + " elements"));
      for (std::size_t k = 0; k < n; ++k)
        if (!read(fields[k], v.items()[k])) return false;
      return true;
    }
    if (v.kind() != K::Map && !v.yaml_empty())
      return fail(v, msg::invalid_type(found(v), "struct " + std::string(name)));
    std::array<bool, N> seen{};
    for (std::size_t e = 0; e < v.map_size(); ++e) {
      auto key = key_name(v.map_key(e));
      if (!key) return fail(v.map_key(e), "unexpected map key");
      std::size_t k = 0;
      while (k < N && fields[k] != *key) ++k;
      if (k == N) return fail(v.map_key(e), msg::unknown_field(*key, fields));
      if (seen[k]) return fail(v.map_key(e), msg::duplicate_field(*key));
      seen[k] = true;
      if (!read(fields[k], v.map_value(e))) return false;
    }
    for (std::size_t k = 0; k < required_count; ++k)
      if (!seen[k] && !optional_field(fields[k])) return fail(v, msg::missing_field(fields[k]));
    return true;
  }
  static bool optional_field(std::string_view f) {
    return f == "zone" || f == "glob" || f == "args" || f == "args_prefix";
  }

  bool command_rule(const BufferedValue& v, CommandRule& r) {
    return record(v, "CommandRule", kCommandKeys, 3, [&](std::string_view f, const BufferedValue& x) {
      if (f == "id") return text(x, r.id);
      if (f == "pattern") return text(x, r.pattern);
      if (f == "effect") return variant(x, detail::kEffects, r.effect);
      if (f == "require_static_args") return boolean(x, r.require_static_args);
      return boolean(x, r.allow_substitutions);
    });
  }
  bool exec_rule(const BufferedValue& v, ExecRule& r) {
    return record(v, "ExecRule", kExecFields, 5, [&](std::string_view f, const BufferedValue& x) {
      if (f == "id") return text(x, r.id);
      if (f == "head") return text(x, r.head);
      if (f == "args" || f == "args_prefix") {
        auto& target = f == "args" ? r.args : r.args_prefix;
        if (is_null(x)) {
          target.reset();
          return true;
        }
        target.emplace();
        return texts(x, *target);
      }
      if (f == "effect") return variant(x, detail::kEffects, r.effect);
      if (f == "known_forms_only") return boolean(x, r.known_forms_only);
      return boolean(x, r.require_static_args);
    });
  }
  bool zone_glob(std::string_view f, const BufferedValue& x, std::optional<Zone>& zone,
                 std::optional<std::string>& glob) {
    if (is_null(x)) {
      if (f == "zone") zone.reset();
      else glob.reset();
      return true;
    }
    if (f == "zone") {
      Zone z{};
      if (!variant(x, detail::kZones, z)) return false;
      zone = z;
      return true;
    }
    glob.emplace();
    return text(x, *glob);
  }
  bool path_rule(const BufferedValue& v, PathRule& r) {
    return record(v, "PathRule", kPathKeys, 5, [&](std::string_view f, const BufferedValue& x) {
      if (f == "id") return text(x, r.id);
      if (f == "zone" || f == "glob") return zone_glob(f, x, r.zone, r.glob);
      if (f == "access")
        return sequence(x, [&](const BufferedValue& item) {
          Access a{};
          if (!variant(item, detail::kAccesses, a)) return false;
          r.access.push_back(a);
          return true;
        });
      return variant(x, detail::kEffects, r.effect);
    });
  }
  bool script_rule(const BufferedValue& v, ScriptRule& r) {
    return record(v, "ScriptRule", kScriptKeys, 4, [&](std::string_view f, const BufferedValue& x) {
      if (f == "id") return text(x, r.id);
      if (f == "zone" || f == "glob") return zone_glob(f, x, r.zone, r.glob);
      return variant(x, detail::kEffects, r.effect);
    });
  }
  template <class R, class F>
  bool rules(const BufferedValue& v, std::vector<R>& out, F read) {
    return sequence(v, [&](const BufferedValue& item) {
      R r{};
      if (!(this->*read)(item, r)) return false;
      out.push_back(std::move(r));
      return true;
    });
  }

  bool policy(const BufferedValue& doc, Policy& p, std::uint64_t& version) {
    if (doc.kind() != K::Map && !doc.yaml_empty())
      return fail(doc, msg::invalid_type(found(doc), "struct PolicyDocument"));
    const BufferedValue* body = nullptr;
    for (std::size_t e = 0; e < doc.map_size(); ++e) {
      if (key_name(doc.map_key(e)) != "policy") continue;
      if (body) return fail(doc.map_key(e), msg::duplicate_field("policy"));
      body = &doc.map_value(e);
    }
    if (!body) return fail(doc, msg::missing_field("policy"));
    const BufferedValue& v = *body;
    if (v.kind() != K::Map && !v.yaml_empty()) return fail(v, msg::invalid_type(found(v), "struct VersionedPolicy"));
    std::array<bool, kPolicyKeys.size()> seen{};
    bool have_version = false;
    const BufferedValue* unknown = nullptr;
    for (std::size_t e = 0; e < v.map_size(); ++e) {
      const BufferedValue& key = v.map_key(e);
      const BufferedValue& x = v.map_value(e);
      auto name = key_name(key);
      if (name == "version") {
        if (have_version) return fail(key, msg::duplicate_field("version"));
        have_version = true;
        if (x.is_signed() && x.as_signed() < 0) return fail(x, msg::invalid_value(found(x), "u32"));
        if (!x.is_unsigned()) return fail(x, msg::invalid_type(found(x), "u32"));
        if (x.as_unsigned() > 0xFFFFFFFFULL) return fail(x, msg::invalid_value(found(x), "u32"));
        version = x.as_unsigned();
        continue;
      }
      std::size_t k = 0;
      while (name && k < kPolicyKeys.size() && kPolicyKeys[k] != *name) ++k;
      if (!name || k == kPolicyKeys.size()) {
        if (!unknown) unknown = &key;
        continue;
      }
      if (seen[k]) return fail(key, msg::duplicate_field(*name));
      seen[k] = true;
      bool ok = true;
      switch (k) {
        case 0: ok = variant(x, detail::kEffects, p.default_effect); break;
        case 1: ok = rules(x, p.commands, &Reader::command_rule); break;
        case 2: ok = rules(x, p.exec, &Reader::exec_rule); break;
        case 3: ok = rules(x, p.paths, &Reader::path_rule); break;
        case 4: ok = rules(x, p.scripts, &Reader::script_rule); break;
        case 5: ok = texts(x, p.protected_delete, "path string"); break;
        case 6: ok = texts(x, p.protected_write, "path string"); break;
      }
      if (!ok) return false;
    }
    if (!have_version) return fail(v, msg::missing_field("version"));
    if (!seen[0]) return fail(v, msg::missing_field("default"));
    if (unknown) {
      auto name = key_name(*unknown);
      return fail(*unknown, name ? "unknown field `" + *name + "`" : std::string("unexpected map key"));
    }
    return true;
  }
};

}  // namespace

std::expected<Policy, PolicyError> parse_policy_yaml(std::string_view text) {
  BufferedValue doc;
  codec::RecordReadError error;
  if (!codec::parse_yaml(text, doc, error))
    return std::unexpected(PolicyError{"invalid policy YAML: " + error.message()});
  Reader reader;
  Policy p;
  std::uint64_t version = 0;
  if (!reader.policy(doc, p, version))
    return std::unexpected(PolicyError{"invalid policy YAML: " + reader.error.message()});
  if (version != 1)
    return std::unexpected(PolicyError{"unsupported policy version " + std::to_string(version) + " (expected 1)"});
  if (auto v = p.validate(); !v) return std::unexpected(v.error());
  return p;
}

std::expected<Policy, PolicyError> load_policy_file(const std::filesystem::path& path) {
  auto fail = [&](const std::string& reason) {
    return std::unexpected(PolicyError{"failed to read " + path.string() + ": " + reason});
  };
  // A folder is refused here, not read as an empty document.
  auto content = common::read_file_if_exists(path);
  if (!content) return fail(content.error().code.message());
  if (!*content) return fail(std::make_error_code(std::errc::no_such_file_or_directory).message());
  if (common::first_invalid_utf8(**content)) return fail("stream did not contain valid UTF-8");
  return parse_policy_yaml(**content);
}

}  // namespace vantro::policy_core
