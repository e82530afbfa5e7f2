#pragma once
// A compiled expression: the tree turned into a flat postfix program over variable slots, so one
// evaluation is a single pass over an instruction array with no name lookups and no allocation (for
// programs whose stack stays within 128 values). Compiling checks every function name and argument count.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "vantro/calculator/expr.hpp"

namespace vantro::calculator {

namespace program_detail {
enum class Op : uint8_t {
  Const,
  Var,
  Neg,
  Add,
  Sub,
  Mul,
  Div,
  Mod,
  Pow,
  // the right operand is a constant (k) or a variable slot
  AddC,
  SubC,
  MulC,
  DivC,
  PowC,
  AddV,
  SubV,
  MulV,
  DivV,
  Square,
  Call1,
  Call2,
  CallN,
};
struct Instr {
  Op op;
  uint32_t slot = 0;  // Var and the *V forms; argument count of CallN
  double k = 0;       // Const and the *C forms
  double (*f1)(double) = nullptr;
  double (*f2)(double, double) = nullptr;
  const std::string* name = nullptr;  // CallN: the function's name, owned by the tree
};
}  // namespace program_detail

class Program {
 public:
  // Fails with "unknown function foo" for a name or argument count the function table does not take.
  [[nodiscard]] static std::expected<Program, std::string> compile(const ExprNode& tree);

  // Variable names in order of first appearance; `run` takes one value per name in this order.
  const std::vector<std::string>& variables() const { return variables_; }
  double run(std::span<const double> slots) const;
  // The tree the program was compiled from (constants folded by nothing: as written).
  const ExprNode& tree() const { return *tree_; }

  Program(const Program& other) : Program(other.copy()) {}
  Program(Program&&) noexcept = default;
  Program& operator=(Program&&) noexcept = default;
  ~Program();

  using Instr = program_detail::Instr;

 private:
  Program() = default;
  Program copy() const;
  std::vector<Instr> code_;
  std::vector<std::string> variables_;
  std::size_t max_stack_ = 0;
  ExprPtr tree_;
};

}  // namespace vantro::calculator
