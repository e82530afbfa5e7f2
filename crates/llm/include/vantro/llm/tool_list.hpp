#pragma once
// The tool declarations of a request. A list taken from a shared, unchanging set keeps pointing at it:
// the schemas are not copied for every model call, nor by a decorator that keeps the request. Changing
// the list makes it its own first.

#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vantro/llm/json.hpp"

namespace vantro::llm {

struct ProviderTool {
  std::string name;
  std::string description;
  Json parameters;
};

class ToolList {
 public:
  using value_type = ProviderTool;
  using const_iterator = std::vector<ProviderTool>::const_iterator;

  ToolList() = default;
  // NOLINTNEXTLINE(google-explicit-constructor)
  ToolList(std::vector<ProviderTool> tools) : own_(std::move(tools)) {}
  ToolList(std::initializer_list<ProviderTool> tools) : own_(tools) {}
  explicit ToolList(std::shared_ptr<const std::vector<ProviderTool>> shared) : shared_(std::move(shared)) {}

  const std::vector<ProviderTool>& items() const { return shared_ ? *shared_ : own_; }
  // The shared set the list points at; null once the list is its own.
  const std::shared_ptr<const std::vector<ProviderTool>>& shared() const { return shared_; }
  const_iterator begin() const { return items().begin(); }
  const_iterator end() const { return items().end(); }
  std::size_t size() const { return items().size(); }
  bool empty() const { return items().empty(); }
  const ProviderTool& operator[](std::size_t i) const { return items()[i]; }
  // NOLINTNEXTLINE(google-explicit-constructor)
  operator std::span<const ProviderTool>() const { return items(); }

  ProviderTool& operator[](std::size_t i) { return own()[i]; }
  void push_back(ProviderTool tool) { own().push_back(std::move(tool)); }

 private:
  std::vector<ProviderTool>& own() {
    if (shared_) {
      own_ = *shared_;
      shared_.reset();
    }
    return own_;
  }

  std::vector<ProviderTool> own_;  // used while `shared_` is null
  std::shared_ptr<const std::vector<ProviderTool>> shared_;
};

}  // namespace vantro::llm
