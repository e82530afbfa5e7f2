// Outlines on tree-sitter: one parse per file, then each question walks from the node at the position up
// to the root.
#include "vantro/code_grep/outline.hpp"

#include <sys/stat.h>
#include <tree_sitter/api.h>
#include <unistd.h>

#include <cerrno>

#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "limits.hpp"
#include "vantro/common/ascii.hpp"
#include "vantro/common/atomic_file.hpp"
#include "vantro/common/utf8.hpp"

extern "C" {
const TSLanguage* tree_sitter_typescript();
const TSLanguage* tree_sitter_tsx();
const TSLanguage* tree_sitter_python();
}

namespace vantro::code_grep {
namespace {

const TSLanguage* grammar(SourceLanguage language) {
  static const std::array<const TSLanguage* (*)(), 3> table{tree_sitter_typescript, tree_sitter_tsx,
                                                            tree_sitter_python};
  return table[static_cast<std::size_t>(language)]();
}

bool long_head_line(std::string_view text) {
  std::size_t start = 0;
  for (std::size_t n = 0; n < kHeadLines && start < text.size(); ++n) {
    std::size_t end = text.find('\n', start);
    std::size_t stop = end == std::string_view::npos ? text.size() : end;
    std::size_t length = stop - start;
    if (end != std::string_view::npos && length > 0 && text[stop - 1] == '\r') --length;
    if (length > kMaxHeadLineBytes) return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

struct TreeDeleter {
  void operator()(TSTree* tree) const { ts_tree_delete(tree); }
};

}  // namespace

struct Outline::Impl {
  std::string source;
  std::unique_ptr<TSTree, TreeDeleter> tree;
  SourceLanguage language;

  std::optional<std::string> text(TSNode node) const {
    std::uint32_t start = ts_node_start_byte(node), end = ts_node_end_byte(node);
    if (end < start || end > source.size()) return std::nullopt;
    std::string_view view(source.data() + start, end - start);
    if (common::first_invalid_utf8(view)) return std::nullopt;
    return std::string(view);
  }

  static TSNode field(TSNode node, const char* name) {
    return ts_node_child_by_field_name(node, name, static_cast<std::uint32_t>(std::strlen(name)));
  }

  static bool is_function_value(TSNode node, const char* name) {
    TSNode value = field(node, name);
    if (ts_node_is_null(value)) return false;
    std::string_view kind = ts_node_type(value);
    return kind == "function" || kind == "arrow_function" || kind == "function_expression";
  }

  std::optional<std::string> key_text(TSNode node) const {
    auto out = text(node);
    if (!out || std::string_view(ts_node_type(node)) != "string" || out->size() < 2) return out;
    char first = out->front();
    if (first == out->back() && (first == '"' || first == '\'' || first == '`')) return out->substr(1, out->size() - 2);
    return out;
  }

  std::optional<Symbol> named(TSNode node, const char* kind, const char* child) const {
    TSNode name_node = field(node, child);
    if (ts_node_is_null(name_node)) return std::nullopt;
    auto name = text(name_node);
    if (!name) return std::nullopt;
    return Symbol{kind, *name, *name};
  }

  std::optional<Symbol> symbol_at(TSNode node) const {
    std::string_view kind = ts_node_type(node);
    if (language == SourceLanguage::python) {
      if (kind == "class_definition") return named(node, "class", "name");
      if (kind == "function_definition") return named(node, "fn", "name");
      return std::nullopt;
    }
    if (kind == "function_declaration" || kind == "generator_function_declaration" || kind == "function_signature") {
      return named(node, "fn", "name");
    }
    if (kind == "variable_declarator" && is_function_value(node, "value")) return named(node, "fn", "name");
    if (kind == "assignment_expression" && is_function_value(node, "right")) return named(node, "fn", "left");
    if (kind == "class_declaration" || kind == "abstract_class_declaration") return named(node, "class", "name");
    if (kind == "method_definition" || kind == "method_signature") return named(node, "method", "name");
    if (kind == "public_field_definition" && is_function_value(node, "value")) return named(node, "method", "name");
    if (kind == "pair" && is_function_value(node, "value")) {
      TSNode key = field(node, "key");
      if (ts_node_is_null(key)) return std::nullopt;
      auto name = key_text(key);
      if (!name) return std::nullopt;
      return Symbol{"method", *name, *name};
    }
    return std::nullopt;
  }

  TSNode start_node(std::uint32_t row, std::uint32_t column) const {
    TSPoint point{row, column};
    return ts_node_descendant_for_point_range(ts_tree_root_node(tree.get()), point, point);
  }
};

Outline::Outline(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Outline::Outline(Outline&&) noexcept = default;
Outline& Outline::operator=(Outline&&) noexcept = default;
Outline::~Outline() = default;

std::optional<SourceLanguage> language_for_path(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string ext = common::ascii_lower(name.substr(dot + 1));
  if (common::first_invalid_utf8(ext)) return std::nullopt;
  if (ext == "ts" || ext == "mts" || ext == "cts") return SourceLanguage::typescript;
  if (ext == "tsx" || ext == "js" || ext == "jsx" || ext == "mjs" || ext == "cjs") return SourceLanguage::tsx;
  if (ext == "py" || ext == "pyi") return SourceLanguage::python;
  return std::nullopt;
}

namespace {

std::optional<Outline> parse_outline(SourceLanguage language, std::string source) {
  if (long_head_line(source)) return std::nullopt;
  auto impl = std::make_unique<Outline::Impl>();
  impl->source = std::move(source);
  impl->language = language;
  TSParser* parser = ts_parser_new();
  if (ts_parser_set_language(parser, grammar(language))) {
    impl->tree.reset(
        ts_parser_parse_string(parser, nullptr, impl->source.data(), static_cast<std::uint32_t>(impl->source.size())));
  }
  ts_parser_delete(parser);
  if (!impl->tree) return std::nullopt;
  return Outline(std::move(impl));
}

}  // namespace

std::optional<Outline> build_outline(const std::filesystem::path& path) {
  auto language = language_for_path(path);
  if (!language) return std::nullopt;
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxOutlineBytes) return std::nullopt;
  auto bytes = common::read_file_if_exists(path);
  if (!bytes || !*bytes) return std::nullopt;
  return parse_outline(*language, std::move(**bytes));
}

std::optional<Outline> build_outline(const std::filesystem::path& path, int fd) {
  auto language = language_for_path(path);
  if (!language) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxOutlineBytes)
    return std::nullopt;
  std::string source(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t filled = 0;
  while (filled < source.size()) {
    const ssize_t n = ::pread(fd, source.data() + filled, source.size() - filled, static_cast<off_t>(filled));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  source.resize(filled);
  return parse_outline(*language, std::move(source));
}

MatchRole match_role(const Outline& outline, std::uint32_t row, std::uint32_t column) {
  const Outline::Impl& impl = outline.impl();
  TSNode start = impl.start_node(row, column);
  for (TSNode node = start; !ts_node_is_null(node); node = ts_node_parent(node)) {
    std::string_view kind = ts_node_type(node);
    // Code inside a template substitution or an interpolation is code again.
    if (kind == "interpolation" || kind == "template_substitution") break;
    if (kind.find("comment") != std::string_view::npos) return MatchRole::comment;
    if (kind == "template_string" || kind == "string_fragment" || kind == "string_content" || kind == "string") {
      return MatchRole::string;
    }
  }
  TSNode parent = ts_node_parent(start);
  if (ts_node_is_null(parent)) return MatchRole::plain;
  if (impl.symbol_at(parent)) {
    TSNode name = Outline::Impl::field(parent, "name");
    if (ts_node_is_null(name)) name = Outline::Impl::field(parent, "key");
    if (!ts_node_is_null(name) && ts_node_eq(name, start)) return MatchRole::def;
  }
  auto is_call = [](TSNode node) {
    std::string_view kind = ts_node_type(node);
    return kind == "call" || kind == "call_expression";
  };
  auto callee_is = [](TSNode call, TSNode node) {
    TSNode function = Outline::Impl::field(call, "function");
    return !ts_node_is_null(function) && ts_node_eq(function, node);
  };
  if (is_call(parent) && callee_is(parent, start)) return MatchRole::call;
  std::string_view parent_kind = ts_node_type(parent);
  if (parent_kind == "attribute" || parent_kind == "member_expression") {
    TSNode grand = ts_node_parent(parent);
    if (!ts_node_is_null(grand) && is_call(grand) && callee_is(grand, parent)) return MatchRole::call;
  }
  return MatchRole::plain;
}

std::optional<Symbol> enclosing_symbol(const Outline& outline, std::uint32_t row, std::uint32_t column) {
  const Outline::Impl& impl = outline.impl();
  std::vector<Symbol> found;
  for (TSNode node = impl.start_node(row, column); !ts_node_is_null(node); node = ts_node_parent(node)) {
    if (auto symbol = impl.symbol_at(node)) found.push_back(std::move(*symbol));
  }
  if (found.empty()) return std::nullopt;
  Symbol out = found.front();
  out.qualified_name.clear();
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    if (!out.qualified_name.empty()) out.qualified_name += '.';
    out.qualified_name += it->name;
  }
  return out;
}

}  // namespace vantro::code_grep
