// JSON Schema checks of a tool's arguments: compile and validate as the agent loop does for each call,
// through the value-tree adapter, beside the same work on nlohmann-json's tree.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "vantro/codec/codec.hpp"
#include "vantro/codec/json_schema.hpp"

#define VALIJSON_USE_EXCEPTIONS 1
// g++ 12 reports a false overlap in valijson's own string handling at -O2 and above.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validator.hpp>
#pragma GCC diagnostic pop

namespace {

constexpr const char* kSchema = R"({"type":"object","properties":{
  "path":{"type":"string","description":"file to edit"},
  "edits":{"type":"array","minItems":1,"items":{"type":"object","properties":{
    "old_text":{"type":"string"},"new_text":{"type":"string"},"replace_all":{"type":"boolean"}},
    "required":["old_text","new_text"],"additionalProperties":false}},
  "dry_run":{"type":"boolean"}},"required":["path","edits"],"additionalProperties":false})";

constexpr const char* kArgs = R"({"path":"src/main.cpp","edits":[{"old_text":"int x = 1;","new_text":"int x = 2;"},
  {"old_text":"return 0;","new_text":"return x;","replace_all":false}],"dry_run":false})";

void BM_ValueTreeCompileAndCheck(benchmark::State& state) {
  const auto schema = *vantro::codec::parse_json(kSchema);
  for (auto _ : state) {
    const auto args = *vantro::codec::parse_json(kArgs);
    auto compiled = vantro::codec::JsonSchema::compile(schema);
    benchmark::DoNotOptimize(compiled->first_violation(args));
  }
}
BENCHMARK(BM_ValueTreeCompileAndCheck);

void BM_NlohmannCompileAndCheck(benchmark::State& state) {
  const auto schema_doc = nlohmann::json::parse(kSchema);
  for (auto _ : state) {
    const auto args = nlohmann::json::parse(kArgs);
    valijson::Schema schema;
    valijson::SchemaParser parser;
    parser.populateSchema(valijson::adapters::NlohmannJsonAdapter(schema_doc), schema);
    valijson::Validator validator;
    benchmark::DoNotOptimize(validator.validate(schema, valijson::adapters::NlohmannJsonAdapter(args), nullptr));
  }
}
BENCHMARK(BM_NlohmannCompileAndCheck);

}  // namespace

BENCHMARK_MAIN();
