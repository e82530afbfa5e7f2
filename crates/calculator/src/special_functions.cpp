// Boost.Math under a policy that reports every error as a value (NaN, an infinity) rather than an
// exception: no exception may leave the calculator, and the callers own the failure texts.

#include "special_functions.hpp"

#include <boost/math/distributions/binomial.hpp>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/poisson.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <boost/math/special_functions/beta.hpp>
#include <boost/math/special_functions/erf.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <limits>

namespace vantro::calculator::special {
namespace {

namespace bp = boost::math::policies;
using Quiet = bp::policy<bp::domain_error<bp::ignore_error>, bp::pole_error<bp::ignore_error>,
                         bp::overflow_error<bp::ignore_error>, bp::underflow_error<bp::ignore_error>,
                         bp::denorm_error<bp::ignore_error>, bp::evaluation_error<bp::ignore_error>,
                         bp::rounding_error<bp::ignore_error>, bp::indeterminate_result_error<bp::ignore_error>>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Boost may still throw from deep inside (an allocation, a series that gives up); that is a NaN here.
template <class F>
double guarded(F f) {
  try {
    return f();
  } catch (...) {
    return kNaN;
  }
}

// Boost's incomplete beta loses digits once both shapes pass about 1e11 (a relative error of 3e-8 at 1e12,
// answers outside [0, 1] past 1e20, an endless continued fraction near 1e25): beyond this it is NaN here.
constexpr double kLargestBetaShapes = 1e11;
bool beyond_beta_precision(double a, double b) { return a > kLargestBetaShapes && b > kLargestBetaShapes; }

}  // namespace

double erfc(double x) {
  return guarded([&] { return boost::math::erfc(x, Quiet()); });
}
double lgamma(double x) {
  return guarded([&] { return boost::math::lgamma(x, Quiet()); });
}
double ibeta(double a, double b, double x) {
  if (beyond_beta_precision(a, b)) return kNaN;
  return guarded([&] { return boost::math::ibeta(a, b, x, Quiet()); });
}
double ibetac(double a, double b, double x) {
  if (beyond_beta_precision(a, b)) return kNaN;
  return guarded([&] { return boost::math::ibetac(a, b, x, Quiet()); });
}
double gamma_p(double a, double x) {
  return guarded([&] { return boost::math::gamma_p(a, x, Quiet()); });
}
double gamma_q(double a, double x) {
  return guarded([&] { return boost::math::gamma_q(a, x, Quiet()); });
}

double t_cdf(double x, double df) {
  return guarded([&] { return cdf(boost::math::students_t_distribution<double, Quiet>(df), x); });
}
double t_sf(double x, double df) {
  return guarded([&] { return cdf(complement(boost::math::students_t_distribution<double, Quiet>(df), x)); });
}
double t_pdf(double x, double df) {
  return guarded([&] { return pdf(boost::math::students_t_distribution<double, Quiet>(df), x); });
}
double t_quantile(double q, double df) {
  return guarded([&] { return quantile(boost::math::students_t_distribution<double, Quiet>(df), q); });
}

double normal_pdf(double x, double mean, double stddev) {
  return guarded([&] { return pdf(boost::math::normal_distribution<double, Quiet>(mean, stddev), x); });
}
double normal_quantile(double q, double mean, double stddev) {
  return guarded([&] { return quantile(boost::math::normal_distribution<double, Quiet>(mean, stddev), q); });
}
double chi_squared_pdf(double x, double df) {
  return guarded([&] { return pdf(boost::math::chi_squared_distribution<double, Quiet>(df), x); });
}
double chi_squared_quantile(double q, double df) {
  return guarded([&] { return quantile(boost::math::chi_squared_distribution<double, Quiet>(df), q); });
}
double fisher_f_pdf(double x, double d1, double d2) {
  if (beyond_beta_precision(d1 / 2, d2 / 2)) return kNaN;
  return guarded([&] { return pdf(boost::math::fisher_f_distribution<double, Quiet>(d1, d2), x); });
}
double fisher_f_quantile(double q, double d1, double d2) {
  if (beyond_beta_precision(d1 / 2, d2 / 2)) return kNaN;
  return guarded([&] { return quantile(boost::math::fisher_f_distribution<double, Quiet>(d1, d2), q); });
}
double binomial_pmf(std::uint64_t k, std::uint64_t n, double p) {
  return guarded([&] {
    return pdf(boost::math::binomial_distribution<double, Quiet>(static_cast<double>(n), p), static_cast<double>(k));
  });
}
double poisson_pmf(std::uint64_t k, double rate) {
  return guarded([&] { return pdf(boost::math::poisson_distribution<double, Quiet>(rate), static_cast<double>(k)); });
}

}  // namespace vantro::calculator::special
