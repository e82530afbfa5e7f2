#pragma once
// The calculator's single entry point: `run_operation` normalises the operation name, routes it to
// one of the 63 operations and wraps the outcome into {"operation", "solution_steps", "result"}.
// Every failure is one plain text (or the expression error payload).

#include <expected>
#include <span>
#include <string>

#include "vantro/codec/document.hpp"
#include "vantro/tool_api/args/compute.hpp"

namespace vantro::calculator {

using Args = tool_api::compute::calculator::Args;
using tool_api::compute::calculator::DistributionSpec;

enum class Alternative { two_sided, less, greater };
enum class Tail { lower, upper };
// Absent: the first value. Any other text than the exact names fails, the text quoted with escapes.
[[nodiscard]] std::expected<Alternative, std::string> parse_alternative(const std::optional<std::string>& text);
[[nodiscard]] std::expected<Tail, std::string> parse_tail(const std::optional<std::string>& text);

// The statistical tests and distributions. Each returns a result object carrying its own
// "solution_steps", or a failure text.
class TestsAndDistributions {
 public:
  using Outcome = std::expected<codec::JsonDocument, std::string>;
  virtual ~TestsAndDistributions() = default;
  virtual Outcome one_sample_t_test(std::span<const double> values, double mu, Alternative alt) const = 0;
  virtual Outcome two_sample_t_test(std::span<const double> x, std::span<const double> y, bool equal_variance,
                                    Alternative alt) const = 0;
  virtual Outcome paired_t_test(std::span<const double> x, std::span<const double> y, Alternative alt) const = 0;
  virtual Outcome chi_square_test(std::span<const double> observed, std::span<const double> expected) const = 0;
  virtual Outcome distribution_pdf_of(const DistributionSpec& d, double at) const = 0;
  virtual Outcome distribution_cdf_of(const DistributionSpec& d, double at, Tail tail) const = 0;
  virtual Outcome distribution_quantile_of(const DistributionSpec& d, double q) const = 0;
};

// The tests and distributions of inference.hpp.
const TestsAndDistributions& inference_tests();

[[nodiscard]] std::expected<codec::JsonDocument, std::string> run_operation(
    Args args, const TestsAndDistributions& tests = inference_tests());

// The JSON double, or "the calculation produced a non-finite result".
[[nodiscard]] std::expected<codec::JsonDocument, std::string> finite_number(double x);

// Worked steps of the named operations that have them; nothing for the others.
std::optional<codec::JsonDocument> operation_steps(std::string_view operation, const Args& args,
                                                   const codec::JsonDocument& result);

}  // namespace vantro::calculator
