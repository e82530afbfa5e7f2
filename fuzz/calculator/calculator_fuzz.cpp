// Drives the calculator's normalisation, tokenizer, parser, printers, compiled and tree evaluation,
// explanations, worked steps and differentiation with arbitrary text: none may crash, hang or trip a
// sanitizer, and the compiled program must agree with the tree walk.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "vantro/calculator/calculus.hpp"
#include "vantro/calculator/forms.hpp"
#include "vantro/calculator/pipeline.hpp"

using namespace vantro::calculator;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto selector = data[0];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  Args args;
  args.operation = "evaluate";
  args.expression = std::string(text);
  (void)evaluate_operation(args);
  auto tree = parse_expression(text);
  if (!tree) return 0;
  (void)expr_to_text(**tree);
  (void)expr_to_latex(**tree);
  (void)expr_to_canonical(**tree);
  auto program = Program::compile(**tree);
  if (!program) return 0;
  Bindings bindings;
  std::vector<double> slots;
  for (const auto& name : program->variables()) {
    double v = 0.5 + static_cast<double>(slots.size()) * (selector % 7);
    bindings.emplace(name, v);
    slots.push_back(v);
  }
  double compiled = program->run(slots);
  auto walked = evaluate_expr(**tree, bindings);
  if (walked && !(compiled == *walked || (std::isnan(compiled) && std::isnan(*walked)))) std::abort();
  (void)explain_non_finite(**tree, bindings);
  if (!program->variables().empty())
    (void)symbolic_derivatives(*program, program->variables().front(), 1 + selector % 4);
  return 0;
}
