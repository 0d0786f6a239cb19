// The pattern types of the rule language that do more than read the query:
// conditional, map, template, template_select, llm (an LLM completion,
// capped per generation and cached per engine) and script (a program of the
// project's .orv/scripts/, with a time limit and a bound on its output).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "parameter_engine/rule_language.h"

namespace orv::parameter_engine {

// "if_contains:" / "if_matches:" / "then:" / "else:" parts separated by
// bars; the chosen branch is evaluated as a pattern. A regex branch taken
// when the condition failed that yields a bare domain becomes "https://"
// and the domain.
Result<nlohmann::json> apply_conditional(EvalContext& ctx, std::string_view body,
                                         std::string_view query);

// The template with its "{{query}}", "{{regex:...}}" and "{{keyword:...}}"
// placeholders filled from `query`; other placeholders stay.
Result<nlohmann::json> fill_template(std::string_view tmpl, std::string_view query);

// "key=value,...[|default:D]": the value of the first key contained in the
// lower-cased query, else D, else the empty text.
nlohmann::json apply_map(std::string_view body, std::string_view query);
nlohmann::json apply_map(const EvalContext& ctx, std::string_view body, std::string_view query);

// As map, choosing a template name; the named template of the context
// filled, or the empty text.
nlohmann::json apply_template_select(EvalContext& ctx, std::string_view body,
                                     std::string_view query);

// The answer of the configured LLM to the instruction, capped per
// generation and cached; the empty text on any failure.
nlohmann::json apply_llm(EvalContext& ctx, std::string_view body, std::string_view query);

// The trimmed standard output of the program `body` run with `query` as its
// one argument; the empty text on any failure, after the time limit, or for
// a program outside <project>/.orv/scripts/.
nlohmann::json apply_script(EvalContext& ctx, std::string_view body, std::string_view query);

// memory.toml's [extraction] max_llm_extractions_per_query; 3 when the file
// cannot be read or has no such section.
std::uint32_t llm_extraction_cap();

// The limits of a script pattern.
inline constexpr std::chrono::seconds kScriptTimeLimit{10};
inline constexpr std::size_t kScriptOutputLimit = 1024 * 1024;

}  // namespace orv::parameter_engine
