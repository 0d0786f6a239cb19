// Rule classification and the rules and rows of verifier steps.
#include "graph_recipe/recipe_rules.h"

#include <initializer_list>

#include "util/json_instances.h"
#include "util/text.h"

namespace orv::graph_recipe {
namespace {

// Sorts rule texts into check kinds by substring search and pulls such texts out of the JSON of
// compiled steps. verifier_rules() drains a VerifierRuleIter, which keeps its place between calls;
// rule_check_rows() pairs given rules with the name of the kind classify_rule() finds. Malformed
// steps and checks are passed over, not reported.
bool any_of(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (text.find(w) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::string_view CheckKind::name() const {
  switch (kind) {
    case Kind::HasSource:
      return "has_source";
    case Kind::SchemaValid:
      return "schema_valid";
    case Kind::TestsPass:
      return "tests_pass";
    case Kind::FactInSource:
      return "fact_in_source";
    case Kind::LlmJudge:
      // Leaves the switch for the shared return below, which also gives the function a result for
      // a value outside the enumerators.
      break;
  }
  return "llm_judge";
}

CheckKind classify_rule(std::string_view rule) {
  const std::string r = util::ascii_lower(rule);
  auto has = [&](std::string_view w) { return r.find(w) != std::string::npos; };
  using K = CheckKind::Kind;
  // These are substrings, not whole words: "every claim names its source" matches through "source"
  // with "name" inside "names". The order of the tests matters, since "every test source is named"
  // must stop here.
  if ((has("source") && any_of(r, {"name", "cite", "has", "every"})) || has("cited") ||
      has("citation"))
    return {K::HasSource, {}};
  if (has("test") && any_of(r, {"pass", "green", "run"})) return {K::TestsPass, {}};
  if ((has("valid") && has("json")) || has("schema") || has("format")) return {K::SchemaValid, {}};
  if (any_of(r, {"in the source", "actually said", "made up", "invented"}))
    return {K::FactInSource, {}};
  return {K::LlmJudge, std::string(util::trim(rule))};
}

std::optional<std::string> VerifierRuleIter::next() {
  // check_ goes back to 0 only when the walk moves to another step. A return from the inner loop
  // leaves step_ alone, so the next call resumes in the same "checks" array.
  for (; step_ < steps_.size(); ++step_, check_ = 0) {
    const nlohmann::json& step = steps_[step_];
    if (!step.is_object()) continue;
    const auto kind = step.find("kind");
    const auto checks = step.find("checks");
    if (kind == step.end() || *kind != "verifier" || checks == step.end() || !checks->is_array())
      continue;
    while (check_ < checks->size()) {
      // The index moves on before the check is looked at, so neither a skipped nor a returned
      // check is seen twice. With rules "a", 7, "b", the first call leaves check_ at 1 and the
      // second returns "b" with check_ at 3.
      const nlohmann::json& check = (*checks)[check_++];
      if (!check.is_object()) continue;
      const auto rule = check.find("rule");
      if (rule != check.end() && rule->is_string()) return rule->get<std::string>();
    }
  }
  return std::nullopt;
}

VerifierRuleIter verifier_rule_iter(std::span<const nlohmann::json> steps) {
  return VerifierRuleIter(steps);
}

std::vector<std::string> verifier_rules(const std::vector<nlohmann::json>& steps) {
  std::vector<std::string> out;
  VerifierRuleIter rules = verifier_rule_iter(steps);
  while (auto rule = rules.next()) out.push_back(std::move(*rule));
  return out;
}

std::vector<nlohmann::json> rule_check_rows(const std::vector<std::string>& rules) {
  std::vector<nlohmann::json> out;
  out.reserve(rules.size());
  for (const std::string& rule : rules)
    out.push_back(
        nlohmann::json{{"rule", rule}, {"check", std::string(classify_rule(rule).name())}});
  return out;
}

}  // namespace orv::graph_recipe
