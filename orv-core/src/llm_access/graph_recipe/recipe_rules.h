// The checks of a recipe's verifier steps: the kind a rule written in the
// author's words is sorted into, the rules of compiled steps, and the
// {rule, check} rows a verifier step stores. Pure; thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv::graph_recipe {

// The kind of check a rule asks for. Only an LLM judge carries data: the
// rule trimmed of surrounding white space.
struct CheckKind {
  enum class Kind { HasSource, SchemaValid, TestsPass, FactInSource, LlmJudge };
  Kind kind = Kind::LlmJudge;
  std::string judge_rule;  // empty unless kind is LlmJudge

  // "has_source", "schema_valid", "tests_pass", "fact_in_source" or "llm_judge".
  std::string_view name() const;
  friend bool operator==(const CheckKind&, const CheckKind&) = default;
};

// Sorts a rule by fixed words in its ASCII-lower-cased text, the first test
// that holds deciding: has_source ("source" with one of "name", "cite",
// "has", "every"; or "cited"; or "citation"), then tests_pass ("test" with
// one of "pass", "green", "run"), then schema_valid ("valid" with "json"; or
// "schema"; or "format"), then fact_in_source ("in the source", "actually
// said", "made up" or "invented"), else llm_judge.
CheckKind classify_rule(std::string_view rule);

// Walks the "rule" texts of the "checks" arrays of the steps whose "kind" is
// exactly "verifier", in order, yielding a copy of each. A "checks" that is
// no array and a check without a string "rule" are skipped. Borrows `steps`,
// which must outlive it.
class VerifierRuleIter {
 public:
  explicit VerifierRuleIter(std::span<const nlohmann::json> steps) : steps_(steps) {}
  // The next rule; nothing once every step has been walked.
  std::optional<std::string> next();

 private:
  std::span<const nlohmann::json> steps_;
  std::size_t step_ = 0;   // the step being walked
  std::size_t check_ = 0;  // the next check of that step
};

VerifierRuleIter verifier_rule_iter(std::span<const nlohmann::json> steps);

// Every rule of verifier_rule_iter, collected: the "rule" texts of the "checks" arrays of the steps whose "kind" is
// "verifier", in order. Other steps, a "checks" that is no array and a check
// whose "rule" is no string give nothing.
std::vector<std::string> verifier_rules(const std::vector<nlohmann::json>& steps);

// One {"rule": rule, "check": classify_rule(rule).name()} object per rule, in
// order (written "check" first, as JSON objects keep their keys sorted).
std::vector<nlohmann::json> rule_check_rows(const std::vector<std::string>& rules);

}  // namespace orv::graph_recipe
