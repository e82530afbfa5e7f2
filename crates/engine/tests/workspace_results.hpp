#pragma once
// Reading the workspace routines' results in tests: the error code, or "ok".
#include <string>

#include "workspaces/paths.hpp"

namespace vantro::engine::workspaces {

template <class T>
std::string code_of(const Result<T>& r) {
  return r ? std::string("ok") : r.error().code;
}

}  // namespace vantro::engine::workspaces
