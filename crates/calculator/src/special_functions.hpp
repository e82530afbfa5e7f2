#pragma once
// The special and distribution functions behind the statistical operations. Each answers NaN (or an
// infinity) outside its domain instead of throwing, so the callers turn that into their own texts.

#include <cstdint>

namespace vantro::calculator::special {

double erfc(double x);
double lgamma(double x);
// Regularised incomplete beta I_x(a, b) and its complement 1 - I_x(a, b), each computed directly; NaN
// where both shapes are too large for double precision (the F functions share that bound).
double ibeta(double a, double b, double x);
double ibetac(double a, double b, double x);
// Regularised lower and upper incomplete gamma P(a, x) and Q(a, x).
double gamma_p(double a, double x);
double gamma_q(double a, double x);

// Student's t with location 0 and scale 1: F(x) and S(x) = 1 - F(x), each directly.
double t_cdf(double x, double df);
double t_sf(double x, double df);
double t_pdf(double x, double df);
double t_quantile(double q, double df);

double normal_pdf(double x, double mean, double stddev);
double normal_quantile(double q, double mean, double stddev);
double chi_squared_pdf(double x, double df);
double chi_squared_quantile(double q, double df);
double fisher_f_pdf(double x, double d1, double d2);
double fisher_f_quantile(double q, double d1, double d2);
double binomial_pmf(std::uint64_t k, std::uint64_t n, double p);
double poisson_pmf(std::uint64_t k, double rate);

}  // namespace vantro::calculator::special
