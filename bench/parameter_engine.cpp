// What the parameter engine costs per call, beside the least the same work
// could cost:
//   - the rule path: `generate_parameters` for a tool whose stored rule
//     fills three arguments from three regex extractors, against matching
//     the same three expressions with RE2 directly (compiled once);
//   - the schema path: `generate_parameters` for a tool without a rule and
//     a 20-property input schema, against walking the same properties and
//     building the argument object by hand.
// The engine's cache is cleared before every call, so each call does the
// whole work. Ends with the ratio of the medians per call for each. Not a
// test; `make bench` runs it, or by hand on an optimised build:
//   cmake --build build/release --target bench_parameter_engine
//   build/release/orv-core/bench_parameter_engine [calls-per-pass]
#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "parameter_engine/engine.h"
#include "util/json_instances.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace pe = orv::parameter_engine;

constexpr int kPasses = 7;

const std::string kQuery =
    "book a table for 4 people at 19:30 on 2026-03-14 near the station, ticket ABC-1234";
const char* const kExpressions[] = {R"(for (\d+) people)", R"(\b(\d{1,2}:\d{2})\b)",
                                    R"(\b(\d{4}-\d{2}-\d{2})\b)"};
const char* const kFields[] = {"party", "time", "date"};

double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Nanoseconds per call of `body`, one median over the passes.
template <class F>
double per_call(int calls, F&& body) {
  std::vector<double> passes;
  for (int p = 0; p < kPasses; ++p) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) body();
    const auto took = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    passes.push_back(took / calls);
  }
  return median(passes);
}

json twenty_property_schema() {
  json props = json::object();
  const char* const kinds[] = {"string", "integer", "boolean", "number"};
  for (int i = 0; i < 20; ++i) {
    json p = {{"type", kinds[i % 4]}, {"description", "Property number " + std::to_string(i)}};
    if (i % 3 == 0) p["default"] = i % 4 == 1 ? json(i) : json("d" + std::to_string(i));
    props["field_" + std::to_string(i)] = p;
  }
  return {{"type", "object"}, {"properties", props}, {"required", {"field_0", "field_1", "field_2"}}};
}

void report(const char* what, double engine_ns, double direct_ns) {
  std::printf("%-44s engine %10.0f ns/call   direct %8.0f ns/call   ratio %.1fx\n", what, engine_ns,
              direct_ns, direct_ns > 0 ? engine_ns / direct_ns : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;

  // The rule path.
  pe::ParameterEngine engine;
  engine.project_root = std::filesystem::temp_directory_path();
  pe::ParameterRule rule;
  rule.tool_signature = "bench::reserve";
  for (int i = 0; i < 3; ++i) {
    rule.required_fields.push_back(kFields[i]);
    engine.config.extractors[rule.tool_signature + "." + kFields[i]] =
        pe::ExtractionPattern{std::string("regex:") + kExpressions[i]};
  }
  engine.rules[rule.tool_signature] = rule;
  const json empty_schema = {{"type", "object"}, {"properties", json::object()}};
  auto first = pe::generate_parameters(engine, "bench", "reserve", kQuery, empty_schema);
  if (!first) {
    std::fprintf(stderr, "bench_parameter_engine: %s\n", first.error().chain().c_str());
    return 1;
  }
  std::printf("rule path arguments: %s\n", first->dump().c_str());
  const double rule_ns = per_call(calls, [&] {
    engine.parameter_cache.clear();
    auto out = pe::generate_parameters(engine, "bench", "reserve", kQuery, empty_schema);
    if (!out) std::abort();
  });

  RE2::Options options;
  options.set_max_mem(1 << 20);
  options.set_log_errors(false);
  std::vector<std::unique_ptr<RE2>> compiled;
  for (const char* e : kExpressions) compiled.push_back(std::make_unique<RE2>(e, options));
  const double re2_ns = per_call(calls, [&] {
    json out = json::object();
    for (int i = 0; i < 3; ++i) {
      std::string group;
      if (RE2::PartialMatch(kQuery, *compiled[i], &group)) out[kFields[i]] = group;
    }
    if (out.size() != 3) std::abort();
  });

  // The schema path.
  const json schema = twenty_property_schema();
  pe::ParameterEngine plain;
  plain.project_root = engine.project_root;
  auto filled = pe::generate_parameters(plain, "bench", "lookup", kQuery, schema);
  if (!filled) {
    std::fprintf(stderr, "bench_parameter_engine: %s\n", filled.error().chain().c_str());
    return 1;
  }
  std::printf("schema path arguments: %zu members\n", filled->size());
  const double schema_ns = per_call(calls, [&] {
    plain.parameter_cache.clear();
    auto out = pe::generate_parameters(plain, "bench", "lookup", kQuery, schema);
    if (!out) std::abort();
  });
  const double walk_ns = per_call(calls, [&] {
    json out = json::object();
    for (const auto& [name, property] : schema["properties"].items())
      out[name] = property.contains("default") ? property["default"] : json(kQuery);
    if (out.size() != 20) std::abort();
  });

  std::printf("\nmedians of %d passes of %d calls\n", kPasses, calls);
  report("rule with three regex extractors", rule_ns, re2_ns);
  report("schema path, 20 properties", schema_ns, walk_ns);
  return 0;
}
