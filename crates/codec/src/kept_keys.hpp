#pragma once
// The unknown keys a record keeps while its entries are walked: a repeated key keeps its first place and its
// last value, and is found again at once (a search through the keys kept so far made a reply of many keys
// quadratic). They join the record's member when the walk ends.

#include <memory>
#include <string_view>

#include "vantro/codec/document.hpp"

namespace vantro::codec::detail {

class KeptKeys {
 public:
  KeptKeys();
  ~KeptKeys();
  KeptKeys(const KeptKeys&) = delete;
  KeptKeys& operator=(const KeptKeys&) = delete;

  void keep(std::string_view key, JsonDocument value);
  // Into `into`, which becomes an object when a key was kept (one it holds already takes the kept value).
  void settle(JsonDocument& into);

 private:
  struct Places;
  JsonDocument::Object members_;
  std::unique_ptr<Places> places_;
};

}  // namespace vantro::codec::detail
