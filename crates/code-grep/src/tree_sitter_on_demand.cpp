// The tree-sitter runtime calls of the outline, forwarded to the library opened on first use: start-up
// outlines no file. Without the library (a package dependency) the program stops at its first outline.
#include <tree_sitter/api.h>

#include "vantro/common/shared_library.hpp"

namespace {

const vantro::common::SharedLibrary& libtree_sitter() {
  static const auto opened = vantro::common::SharedLibrary::open_required("libtree-sitter.so.0");
  return opened;
}

}  // namespace

#define VANTRO_REAL(name) static auto* const fn = libtree_sitter().require<decltype(::name)>(#name)

// Hidden: only this program's own calls bind here; another user of the library in the process (a program
// linked with --export-dynamic maps several) keeps its calls to the library's own definitions.
#pragma GCC visibility push(hidden)
extern "C" {

TSNode ts_node_child_by_field_name(TSNode a0, const char* a1, uint32_t a2) {
  VANTRO_REAL(ts_node_child_by_field_name);
  return fn(a0, a1, a2);
}
TSNode ts_node_descendant_for_point_range(TSNode a0, TSPoint a1, TSPoint a2) {
  VANTRO_REAL(ts_node_descendant_for_point_range);
  return fn(a0, a1, a2);
}
uint32_t ts_node_end_byte(TSNode a0) {
  VANTRO_REAL(ts_node_end_byte);
  return fn(a0);
}
bool ts_node_eq(TSNode a0, TSNode a1) {
  VANTRO_REAL(ts_node_eq);
  return fn(a0, a1);
}
bool ts_node_is_null(TSNode a0) {
  VANTRO_REAL(ts_node_is_null);
  return fn(a0);
}
TSNode ts_node_parent(TSNode a0) {
  VANTRO_REAL(ts_node_parent);
  return fn(a0);
}
uint32_t ts_node_start_byte(TSNode a0) {
  VANTRO_REAL(ts_node_start_byte);
  return fn(a0);
}
const char* ts_node_type(TSNode a0) {
  VANTRO_REAL(ts_node_type);
  return fn(a0);
}
void ts_parser_delete(TSParser* a0) {
  VANTRO_REAL(ts_parser_delete);
  fn(a0);
}
TSParser* ts_parser_new(void) {
  VANTRO_REAL(ts_parser_new);
  return fn();
}
TSTree* ts_parser_parse_string(TSParser* a0, const TSTree* a1, const char* a2, uint32_t a3) {
  VANTRO_REAL(ts_parser_parse_string);
  return fn(a0, a1, a2, a3);
}
bool ts_parser_set_language(TSParser* a0, const TSLanguage* a1) {
  VANTRO_REAL(ts_parser_set_language);
  return fn(a0, a1);
}
void ts_tree_delete(TSTree* a0) {
  VANTRO_REAL(ts_tree_delete);
  fn(a0);
}
TSNode ts_tree_root_node(const TSTree* a0) {
  VANTRO_REAL(ts_tree_root_node);
  return fn(a0);
}

}  // extern "C"
#pragma GCC visibility pop

#undef VANTRO_REAL
