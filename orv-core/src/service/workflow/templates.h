// The templates of workflow step values: "{{name}}" references filled from
// the run's variables (a whole-value reference typed as a number or a
// boolean where its text reads as one), and "{{LLM:...}}" members of a
// tool step's arguments answered by the configured LLM with the earlier
// results as context. Pure apart from the LLM pass, which calls the LLM
// and writes progress lines on standard error; thread-safe.
#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "workflow/workflow.h"

namespace orv::workflow {

// A copy of `value` with its strings expanded, at any depth of arrays and
// object values (member names are never touched):
// - a string that begins with "{{", ends with "}}" and is at least 4 bytes
//   long is one reference to the name between them, whatever it holds; a
//   known name becomes its variable typed (a 64-bit integer, else a finite
//   decimal number, else true/false, else the text), an unknown one leaves
//   the string as written (so "{{a}}{{b}}" stays as it is);
// - any other string has each "{{word}}" (Unicode word characters) of a
//   known variable replaced by its text, left to right, once.
// Never fails.
nlohmann::json expand_template(const nlohmann::json& value, const Variables& variables);

// Each "{{word}}" of a known variable in `text` replaced by its text, left
// to right; inserted text is not searched again, unknown names stay. Text
// that is not valid UTF-8 comes back unchanged.
std::string substitute_vars(std::string_view text, const Variables& variables);

// The variable's text as the JSON value a whole-value reference gives.
nlohmann::json typed_value(std::string_view text);

// The prompt template of a string that is a whole "{{LLM:...}}" template
// (at least one character between "{{LLM:" and the final "}}"); none for
// any other string.
std::optional<std::string_view> llm_template_prompt(std::string_view text);

// One line of the LLM context: "{server}::{tool}: {result as compact JSON}".
std::string llm_context_line(std::string_view server, std::string_view tool,
                             const nlohmann::json& result);

// The context of the earlier results of a run, one line each, joined by
// "\n". `Results` is any range of records with `server`, `tool` and
// `result` members (the runner's step results).
template <class Results>
std::string llm_context(const Results& results) {
  std::string out;
  bool first = true;
  for (const auto& entry : results) {
    if (!first) out += '\n';
    first = false;
    out += llm_context_line(entry.server, entry.tool, entry.result);
  }
  return out;
}

// The text sent to the LLM for `prompt`: with a context, "Context from
// previous steps:\n" + its first 4000 bytes (whole characters) + "\n\n" +
// prompt; then "\n\nRespond with ONLY the requested content. No preamble.".
std::string llm_full_prompt(std::string_view context, std::string_view prompt);

// Answers one full prompt; the empty text means no answer.
using LlmAsk = std::function<std::string(const std::string& prompt)>;

// The LLM pass of one tool-step iteration: every top-level member of the
// object `args` (in ascending byte order of the names) whose value is an
// LLM template becomes the LLM's answer, or its prompt (variables filled)
// when the answer is empty. `context` is llm_context() of the results so
// far. `ask` defaults to raw_llm_call (llm_call.h). Non-objects are left
// alone. Never fails.
void apply_llm_templates(nlohmann::json& args, std::string_view context,
                         const Variables& variables, const LlmAsk& ask = {});

}  // namespace orv::workflow
