// The statistical operations behind run_operation's interface.

#include "vantro/calculator/inference.hpp"

namespace vantro::calculator {
namespace {

class InferenceTests final : public TestsAndDistributions {
 public:
  Outcome one_sample_t_test(std::span<const double> values, double mu, Alternative alt) const override {
    return calculator::one_sample_t_test(values, mu, alt);
  }
  Outcome two_sample_t_test(std::span<const double> x, std::span<const double> y, bool equal_variance,
                            Alternative alt) const override {
    return calculator::two_sample_t_test(x, y, equal_variance, alt);
  }
  Outcome paired_t_test(std::span<const double> x, std::span<const double> y, Alternative alt) const override {
    return calculator::paired_t_test(x, y, alt);
  }
  Outcome chi_square_test(std::span<const double> observed, std::span<const double> expected) const override {
    return chi_square_goodness_of_fit(observed, expected);
  }
  Outcome distribution_pdf_of(const DistributionSpec& d, double at) const override { return distribution_pdf(d, at); }
  Outcome distribution_cdf_of(const DistributionSpec& d, double at, Tail tail) const override {
    return distribution_cdf(d, at, tail);
  }
  Outcome distribution_quantile_of(const DistributionSpec& d, double q) const override {
    return distribution_quantile(d, q);
  }
};

}  // namespace

const TestsAndDistributions& inference_tests() {
  static const InferenceTests instance;
  return instance;
}

}  // namespace vantro::calculator
