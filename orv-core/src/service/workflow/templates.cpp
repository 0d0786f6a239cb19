// Variable and LLM templates of workflow step values.
#include "workflow/templates.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "workflow/llm_call.h"
#include "tokenizer/regex.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::workflow {
namespace {

using nlohmann::json;

// Matched byte for byte and with case, so "{{llm:x}}" is no LLM template.
constexpr std::string_view kLlmOpen = "{{LLM:";
constexpr std::string_view kClose = "}}";
// Caps the context alone; the prompt and the closing sentence come on top of it.
constexpr std::size_t kContextMaxBytes = 4000;
// Shortens the progress line alone; the argument receives the whole answer.
constexpr std::size_t kShownAnswerBytes = 80;
constexpr std::string_view kClosingSentence = "Respond with ONLY the requested content. No preamble.";

// "{{", one or more Unicode word characters (group 1), "}}".
const tokenizer::Regex& reference_pattern() {
  // Compiled on the first call and then shared; initialisation of a function-local static is
  // thread-safe. The pattern is a constant, so a compile error cannot come from workflow data, and
  // the process aborts.
  static const tokenizer::Regex re = [] {
    auto compiled = tokenizer::Regex::compile(R"(\{\{(\w+)\}\})");
    if (!compiled) {
      std::fprintf(stderr, "workflow reference pattern: %s\n", compiled.error().message().c_str());
      std::abort();
    }
    return std::move(*compiled);
  }();
  return re;
}

// The name inside a whole-value reference; none for other strings.
std::optional<std::string_view> whole_reference(std::string_view text) {
  // "{{}}" passes with an empty name, and "{{a}}{{b}}" passes with the name "a}}{{b", because
  // nothing between the outer braces is looked at. The size test keeps size() - 4 from wrapping.
  if (text.size() < 4 || !text.starts_with("{{") || !text.ends_with(kClose)) return std::nullopt;
  return text.substr(2, text.size() - 4);
}

// A finite decimal number in the standard or exponent form, with an
// optional sign; none otherwise.
std::optional<double> parse_finite_double(std::string_view text) {
  std::string_view digits = text;
  // std::from_chars takes a leading "-" but no "+", so one plus sign is removed by hand; "+1.5"
  // would otherwise stay text.
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    // "+-1" is not a number.
    if (digits.starts_with('-')) return std::nullopt;
  }
  if (digits.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::general);
  // The end test refuses text that is a number just at its start, such as "1.5kg"; the error code
  // catches values out of range, such as "1e400".
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  // from_chars also reads "inf" and "nan", which JSON cannot write as numbers, so they stay text.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

// The order of the tests decides the type: "42" must meet the integer test first, or it would be
// written as 42.0. "99999999999999999999" is too large for 64 bits and falls through to the double
// 1e20.
json typed_value(std::string_view text) {
  if (const auto integer = util::parse_i64(text)) return *integer;
  if (const auto number = parse_finite_double(text)) return *number;
  if (text == "true") return true;
  if (text == "false") return false;
  return std::string(text);
}

std::string substitute_vars(std::string_view text, const Variables& variables) {
  if (text.find("{{") == std::string_view::npos || !util::is_valid_utf8(text)) {
    return std::string(text);
  }
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Offsets count from the start of `text`, not from `pos`. In "x{{a}}" the match is 1 to 6 and
    // the name 3 to 4.
    const auto groups = reference_pattern().search(text, pos);
    if (!groups || !(*groups)[0] || !(*groups)[1]) break;
    const auto [begin, end] = *(*groups)[0];
    const auto [name_begin, name_end] = *(*groups)[1];
    out.append(text.substr(pos, begin - pos));
    const auto found = variables.find(std::string(text.substr(name_begin, name_end - name_begin)));
    if (found != variables.end()) {
      out.append(found->second);
    } else {
      out.append(text.substr(begin, end - begin));
    }
    // Moves on in the source text, not in `out`, which is why a value holding "{{n}}" is inserted
    // but not expanded.
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

json expand_template(const json& value, const Variables& variables) {
  switch (value.type()) {
    case json::value_t::string: {
      const std::string& text = value.get_ref<const std::string&>();
      if (const auto name = whole_reference(text)) {
        const auto found = variables.find(std::string(*name));
        // Returns here instead of falling back to substitute_vars, so "{{a}}{{b}}" stays as
        // written even when a and b are both known.
        if (found == variables.end()) return value;
        return typed_value(found->second);
      }
      return substitute_vars(text, variables);
    }
    case json::value_t::array: {
      json out = json::array();
      for (const json& element : value) out.push_back(expand_template(element, variables));
      return out;
    }
    case json::value_t::object: {
      json out = json::object();
      for (auto it = value.begin(); it != value.end(); ++it) {
        out[it.key()] = expand_template(it.value(), variables);
      }
      return out;
    }
    default:
      return value;
  }
}

std::optional<std::string_view> llm_template_prompt(std::string_view text) {
  // "{{LLM:}}" is exactly 8 bytes and is refused by the "<="; the shortest template has 9.
  if (text.size() <= kLlmOpen.size() + kClose.size()) return std::nullopt;
  if (!text.starts_with(kLlmOpen) || !text.ends_with(kClose)) return std::nullopt;
  // A view into `text`, valid as long as that string. Just the last "}}" is cut off, so a
  // "{{TOPIC}}" at the end of the prompt keeps its own braces.
  return text.substr(kLlmOpen.size(), text.size() - kLlmOpen.size() - kClose.size());
}

std::string llm_context_line(std::string_view server, std::string_view tool, const json& result) {
  std::string line;
  line.append(server).append("::").append(tool).append(": ");
  try {
    // dump() throws on invalid UTF-8 before anything is appended, leaving "server::tool: " in the
    // line.
    line += result.dump();
  } catch (const json::exception&) {
    // A result holding text that is not UTF-8 cannot be written.
  }
  return line;
}

std::string llm_full_prompt(std::string_view context, std::string_view prompt) {
  std::string out;
  if (!context.empty()) {
    out.append("Context from previous steps:\n");
    out.append(util::utf8_prefix(context, kContextMaxBytes));
    out.append("\n\n");
  }
  out.append(prompt).append("\n\n").append(kClosingSentence);
  return out;
}

void apply_llm_templates(json& args, std::string_view context, const Variables& variables,
                         const LlmAsk& ask) {
  if (!args.is_object()) return;
  // nlohmann's object keeps its members sorted by name, byte order: the
  // order the members are asked in.
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (!it->is_string()) continue;
    const auto prompt_template = llm_template_prompt(it->get_ref<const std::string&>());
    if (!prompt_template) continue;
    // Copies the prompt out of the member, since `prompt_template` is a view into the string that
    // is overwritten below. It is kept apart from `full` so that the fallback carries neither
    // context nor closing sentence.
    const std::string prompt = substitute_vars(*prompt_template, variables);
    const std::string full = llm_full_prompt(context, prompt);
    // An empty std::function throws when called, hence the test before the choice.
    const std::string answer = ask ? ask(full) : raw_llm_call(full);
    if (!answer.empty()) {
      std::fprintf(stderr, "[Workflow] LLM generated %s: %s...\n", it.key().c_str(),
                   std::string(util::utf8_prefix(answer, kShownAnswerBytes)).c_str());
      *it = answer;
    } else {
      std::fprintf(stderr, "[Workflow] LLM unavailable for %s \u2014 using prompt as fallback\n",
                   it.key().c_str());
      *it = prompt;
    }
  }
}

}  // namespace orv::workflow
