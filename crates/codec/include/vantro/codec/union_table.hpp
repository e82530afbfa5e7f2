#pragma once
// A declared union as a table: its tagging, keys, variant names and each variant's shape and operations.
// The walks over the tagged forms and the writer take the table and are compiled once, in the codec library,
// instead of once per union and per form in every source that compiles a codec.

#include <cstddef>
#include <span>
#include <string_view>

#include "vantro/codec/describe.hpp"
#include "vantro/codec/fwd.hpp"
#include "vantro/codec/record_table.hpp"
#include "vantro/codec/wire_name.hpp"

namespace vantro::codec::detail {

// One variant. Its data is the record of a struct or wrapped variant, the carried value of a newtype one and
// the (empty) value of a unit one.
struct VariantOps {
  WireName wire;
  Shape shape;
  Expect expect;              // struct and wrapped variants: the texts their record is read with
  const RecordTable* record;  // struct and wrapped variants; nullptr otherwise
  void* (*make)(void* u);     // makes the variant the union's value and returns its data
  // A newtype variant's carried value; nullptr for other shapes.
  bool (*text)(TextReader& r, void* data);
  bool (*buffered)(const BufferedValue& n, void* data, TreeContext& c);
  bool (*document)(const JsonDocument& n, void* data, TreeContext& c);
  void (*write)(JsonWriter& w, const void* data);
};

struct UnionTable {
  std::string_view name;
  Tagging tagging;
  WireName tag_key;
  WireName content_key;
  std::span<const std::string_view> names;  // the variants' wire names, in declaration order
  const VariantOps* variants;
  std::size_t size;
  const void* (*held)(const void* u, std::size_t& index);  // the data of the variant held, and its index
};

bool read_union_text(TextReader& r, void* out, const UnionTable& t);
bool read_union_tree(const BufferedValue& n, void* out, TreeContext& c, const UnionTable& t);
bool read_union_tree(const JsonDocument& n, void* out, TreeContext& c, const UnionTable& t);
void write_union(JsonWriter& w, const void* u, const UnionTable& t);

}  // namespace vantro::codec::detail
