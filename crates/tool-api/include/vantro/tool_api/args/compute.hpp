#pragma once
// Argument records of the compute tools: time, calculator (with its distributions) and data_analyze.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vantro/codec/describe.hpp"
#include "vantro/codec/document.hpp"
#include "vantro/tool_api/parse_args.hpp"

namespace vantro::tool_api::compute {

namespace time {
enum class TimeOperation { now, convert, difference, add, date_info, business_days, add_business_days };
constexpr auto describe(codec::tag_t<TimeOperation>) {
  return codec::unit_enum<TimeOperation>("TimeOperation", "now", "convert", "difference", "add", "date_info",
                                         "business_days", "add_business_days");
}

// A signed span: calendar years and months, then exact elapsed units.
struct DurationInput {
  int32_t years = 0;
  int32_t months = 0;
  int64_t weeks = 0;
  int64_t days = 0;
  int64_t hours = 0;
  int64_t minutes = 0;
  int64_t seconds = 0;
};
constexpr auto describe(codec::tag_t<DurationInput>) {
  using namespace codec;
  using D = DurationInput;
  return record<D>("DurationInput", defaulted("years", &D::years), defaulted("months", &D::months),
                   defaulted("weeks", &D::weeks), defaulted("days", &D::days), defaulted("hours", &D::hours),
                   defaulted("minutes", &D::minutes), defaulted("seconds", &D::seconds));
}

struct Args {
  TimeOperation operation = TimeOperation::now;
  std::optional<std::string> timezone;  // IANA name
  std::optional<std::string> datetime;
  std::optional<std::string> start;
  std::optional<std::string> end;
  std::optional<DurationInput> duration;
  std::optional<int32_t> amount;  // business days, signed
};
constexpr auto describe(codec::tag_t<Args>) {
  using namespace codec;
  return record<Args>("Args", required("operation", &Args::operation), nullable("timezone", &Args::timezone),
                      nullable("datetime", &Args::datetime), nullable("start", &Args::start),
                      nullable("end", &Args::end), nullable("duration", &Args::duration),
                      nullable("amount", &Args::amount));
}
}  // namespace time

namespace calculator {

// The distributions of the density, cumulative-probability and quantile operations. The C++ names of
// Student's t and the F distribution are spelt out; their record names stay "T" and "F".
struct Normal {
  double mean = 0.0;
  double stddev = 1.0;
};
struct StudentT {
  double degrees_of_freedom = 0.0;
};
struct ChiSquared {
  double degrees_of_freedom = 0.0;
};
struct FisherF {
  double numerator_degrees_of_freedom = 0.0;
  double denominator_degrees_of_freedom = 0.0;
};
struct Binomial {
  uint64_t trials = 0;
  double probability = 0.0;
};
struct Poisson {
  double rate = 0.0;
};
struct Exponential {
  double rate = 0.0;
};
struct Uniform {
  double lower = 0.0;
  double upper = 0.0;
};

constexpr auto describe(codec::tag_t<Normal>) {
  using namespace codec;
  return record<Normal>("Normal", defaulted("mean", &Normal::mean), defaulted("stddev", &Normal::stddev))
      .refuse_unknown_keys();
}
constexpr auto describe(codec::tag_t<StudentT>) {
  using namespace codec;
  return record<StudentT>("T", required("degrees_of_freedom", &StudentT::degrees_of_freedom)).refuse_unknown_keys();
}
constexpr auto describe(codec::tag_t<ChiSquared>) {
  using namespace codec;
  return record<ChiSquared>("ChiSquared", required("degrees_of_freedom", &ChiSquared::degrees_of_freedom))
      .refuse_unknown_keys();
}
constexpr auto describe(codec::tag_t<FisherF>) {
  using namespace codec;
  return record<FisherF>("F", required("numerator_degrees_of_freedom", &FisherF::numerator_degrees_of_freedom),
                         required("denominator_degrees_of_freedom", &FisherF::denominator_degrees_of_freedom))
      .refuse_unknown_keys();
}
constexpr auto describe(codec::tag_t<Binomial>) {
  using namespace codec;
  return record<Binomial>("Binomial", required("trials", &Binomial::trials),
                          required("probability", &Binomial::probability))
      .refuse_unknown_keys();
}
constexpr auto describe(codec::tag_t<Poisson>) {
  using namespace codec;
  return record<Poisson>("Poisson", required("rate", &Poisson::rate)).refuse_unknown_keys();
}
constexpr auto describe(codec::tag_t<Exponential>) {
  using namespace codec;
  return record<Exponential>("Exponential", required("rate", &Exponential::rate)).refuse_unknown_keys();
}
constexpr auto describe(codec::tag_t<Uniform>) {
  using namespace codec;
  return record<Uniform>("Uniform", required("lower", &Uniform::lower), required("upper", &Uniform::upper))
      .refuse_unknown_keys();
}

struct DistributionSpec : std::variant<Normal, StudentT, ChiSquared, FisherF, Binomial, Poisson, Exponential, Uniform> {
  using variant::variant;
};
constexpr auto describe(codec::tag_t<DistributionSpec>) {
  using namespace codec;
  return internally_tagged<DistributionSpec>(
      "DistributionSpec", "kind", variant<Normal>("normal"), variant<StudentT>("t"), variant<ChiSquared>("chi_squared"),
      variant<FisherF>("f"), variant<Binomial>("binomial"), variant<Poisson>("poisson"),
      variant<Exponential>("exponential"), variant<Uniform>("uniform"));
}

// One flat record for every operation; the calculator decides which fields an operation needs.
struct Args {
  std::string operation;
  std::optional<std::string> trace;
  std::optional<std::string> expression;
  std::optional<std::string> variable;
  std::optional<std::map<std::string, double>> variables;  // a repeated name keeps its last value
  std::optional<double> at;
  std::optional<double> lower;
  std::optional<double> upper;
  std::optional<uint32_t> derivative_order;
  std::optional<double> tolerance;
  std::optional<std::vector<double>> values;
  std::optional<std::vector<double>> x;
  std::optional<std::vector<double>> y;
  std::optional<std::vector<double>> weights;
  std::optional<double> a;
  std::optional<double> b;
  std::optional<double> q;
  std::optional<int32_t> digits;
  std::optional<uint32_t> n;
  std::optional<uint32_t> k;
  std::optional<std::string> angle_unit;
  std::optional<DistributionSpec> distribution;
  std::optional<std::string> tail;
  std::optional<double> mu;
  std::optional<std::vector<double>> expected;
  std::optional<bool> equal_variance;
  std::optional<std::string> alternative;
};
constexpr auto describe(codec::tag_t<Args>) {
  using namespace codec;
  return record<Args>("Args", required("operation", &Args::operation), nullable("trace", &Args::trace),
                      nullable("expression", &Args::expression), nullable("variable", &Args::variable),
                      nullable("variables", &Args::variables), nullable("at", &Args::at),
                      nullable("lower", &Args::lower), nullable("upper", &Args::upper),
                      nullable("derivative_order", &Args::derivative_order), nullable("tolerance", &Args::tolerance),
                      nullable("values", &Args::values), nullable("x", &Args::x), nullable("y", &Args::y),
                      nullable("weights", &Args::weights), nullable("a", &Args::a), nullable("b", &Args::b),
                      nullable("q", &Args::q), nullable("digits", &Args::digits), nullable("n", &Args::n),
                      nullable("k", &Args::k), nullable("angle_unit", &Args::angle_unit),
                      nullable("distribution", &Args::distribution), nullable("tail", &Args::tail),
                      nullable("mu", &Args::mu), nullable("expected", &Args::expected),
                      nullable("equal_variance", &Args::equal_variance), nullable("alternative", &Args::alternative))
      .refuse_unknown_keys();
}

}  // namespace calculator

namespace data_analyze {

struct Filter {
  std::string column;
  std::string op;             // key "operator"; any text here, the tool judges it
  codec::JsonDocument value;  // any JSON value; null when absent
};
constexpr auto describe(codec::tag_t<Filter>) {
  using namespace codec;
  return record<Filter>("Filter", required("column", &Filter::column), required("operator", &Filter::op),
                        defaulted("value", &Filter::value))
      .refuse_unknown_keys();
}

struct SortSpec {
  std::string column;
  bool ascending = true;
};
constexpr auto describe(codec::tag_t<SortSpec>) {
  using namespace codec;
  return record<SortSpec>("SortSpec", required("column", &SortSpec::column),
                          defaulted("ascending", &SortSpec::ascending))
      .refuse_unknown_keys();
}

struct Aggregation {
  std::optional<std::string> column;  // none: count rows
  std::string function;               // any text here, the tool judges it
  std::optional<std::string> as;      // result column name
};
constexpr auto describe(codec::tag_t<Aggregation>) {
  using namespace codec;
  return record<Aggregation>("Aggregation", nullable("column", &Aggregation::column),
                             required("function", &Aggregation::function), defaulted("as", &Aggregation::as))
      .refuse_unknown_keys();
}

struct ChartSpec {
  std::string type;  // any text here, the tool judges it
  std::string x;
  std::string y;
  std::optional<std::string> title;
};
constexpr auto describe(codec::tag_t<ChartSpec>) {
  using namespace codec;
  return record<ChartSpec>("ChartSpec", required("type", &ChartSpec::type), required("x", &ChartSpec::x),
                           required("y", &ChartSpec::y), defaulted("title", &ChartSpec::title))
      .refuse_unknown_keys();
}

struct Args {
  std::string operation;  // any text here, the tool judges it
  std::string path;
  std::optional<std::string> sheet;
  uint64_t header_row = 1;  // 1-based; the tool refuses 0
  std::vector<std::string> columns;
  std::vector<Filter> filters;
  std::vector<std::string> group_by;
  std::vector<Aggregation> aggregations;
  std::vector<SortSpec> sort;
  std::optional<uint64_t> limit;
  std::optional<std::string> output_format;
  std::optional<ChartSpec> chart;
};
constexpr auto describe(codec::tag_t<Args>) {
  using namespace codec;
  return record<Args>("Args", required("operation", &Args::operation), required("path", &Args::path),
                      defaulted("sheet", &Args::sheet),
                      defaulted("header_row", &Args::header_row).width_name(kWordSize),
                      defaulted("columns", &Args::columns), defaulted("filters", &Args::filters),
                      defaulted("group_by", &Args::group_by), defaulted("aggregations", &Args::aggregations),
                      defaulted("sort", &Args::sort), defaulted("limit", &Args::limit).width_name(kWordSize),
                      defaulted("output_format", &Args::output_format), defaulted("chart", &Args::chart))
      .refuse_unknown_keys();
}

}  // namespace data_analyze

}  // namespace vantro::tool_api::compute
