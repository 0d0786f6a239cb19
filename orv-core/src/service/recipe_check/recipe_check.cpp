// The anchored answers, the judge rubrics and their reading, and the check
// command's flow.
#include "recipe_check/recipe_check.h"

#include <initializer_list>

#include "config/memory_config.h"
#include "llm/llm_complete.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::cli::recipe {
namespace {

using K = CheckKind::Kind;

constexpr std::string_view kFence = "```";
constexpr std::string_view kJsonFence = "```json";
// Both limits count characters, not bytes: util::first_chars does the cutting, so a multi-byte
// character is not split.
constexpr std::size_t kReasonChars = 400;
constexpr std::size_t kShapeChars = 120;

// The flag, not an empty `out`, decides about the separator, so an empty first line would still be
// followed by its line feed. {"a", "", "b"} gives "a\n\nb".
std::string joined_lines(std::initializer_list<std::string_view> lines) {
  std::string out;
  bool first = true;
  for (std::string_view line : lines) {
    if (!first) out += '\n';
    out += line;
    first = false;
  }
  return out;
}

// The JSON body of an artifact that may sit in a Markdown code fence. An
// opening fence without a closing one stays in the body, so such an
// artifact does not parse.
std::string_view fenced_body(std::string_view artifact) {
  const std::string_view trimmed = util::trim(artifact);
  std::string_view rest = trimmed;
  // The longer fence is tried first because it also starts with the bare one; the other order
  // would leave "json" at the head of the body. Any other language tag stays in the body and makes
  // the parse fail.
  if (rest.starts_with(kJsonFence)) {
    rest.remove_prefix(kJsonFence.size());
  } else if (rest.starts_with(kFence)) {
    rest.remove_prefix(kFence.size());
  } else {
    return trimmed;
  }
  // Searching from the end keeps fences inside the JSON's own strings and drops text after the
  // closing one: "```json\n{}\n``` note" gives "\n{}\n".
  const std::size_t close = rest.rfind(kFence);
  if (close == std::string_view::npos) return trimmed;
  return rest.substr(0, close);
}

// The parser's message without its "[json.exception...] " tag; it names
// the line and column.
std::string parse_message(const nlohmann::json::parse_error& e) {
  // A view into the exception's own text, so the result is copied into a string before it leaves.
  std::string_view what = e.what();
  if (what.starts_with('[')) {
    const std::size_t end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

// The verdict starts as "unknown" and stays so only for an empty body; any other body ends as
// "pass" or "fail".
RecipeCheckReport schema_valid_check(std::string_view artifact) {
  RecipeCheckReport report{.check = "schema_valid", .verdict = "unknown", .detail = "", .offenders = {}};
  // Trimmed a second time, since removing the fences leaves the line feeds that stood beside them.
  // Without it "```json\n```" would count as a failed parse and not as empty.
  const std::string_view body = util::trim(fenced_body(artifact));
  if (body.empty()) {
    report.detail = "nothing to check \xE2\x80\x94 the artifact is empty";
    return report;
  }
  try {
    // Parsed only to see whether it throws. Any JSON value passes, a bare 42 as well as an object;
    // no schema is consulted.
    [[maybe_unused]] const nlohmann::json parsed = nlohmann::json::parse(body);
    report.verdict = "pass";
    report.detail = "parses as JSON";
  } catch (const nlohmann::json::parse_error& e) {
    report.verdict = "fail";
    report.detail = "does not parse as JSON: " + parse_message(e);
  }
  return report;
}

// The `replace` handler puts U+FFFD in place of invalid UTF-8, where the default handler would
// throw. Artifacts and judge answers can carry arbitrary bytes into these strings. Valid non-ASCII
// text is written unescaped.
std::string pretty(const nlohmann::ordered_json& value) {
  return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

std::optional<RecipeCheckReport> anchored_check(const CheckKind& kind, std::string_view artifact) {
  switch (kind.kind) {
    case K::HasSource:
      return has_source_check(artifact);
    case K::SchemaValid:
      return schema_valid_check(artifact);
    // The judged kinds are listed instead of using a default, so a compiler's switch warning can
    // point here when a kind is added.
    case K::TestsPass:
    case K::FactInSource:
    case K::LlmJudge:
      break;
  }
  return std::nullopt;
}

std::string judge_prompt(std::string_view rule, std::string_view work) {
  // joined_lines takes views, so the built line is kept in a local that outlives the call. The
  // rule goes in untrimmed.
  const std::string rule_line = "RULE: " + std::string(rule);
  return joined_lines({
      "You are checking someone else's work against ONE rule. You did not write it and you have no "
      "stake in it.",
      "",
      rule_line,
      "",
      "WORK:",
      work,
      "",
      "Answer in this shape and nothing else:",
      "PASS \xE2\x80\x94 if the work satisfies the rule.",
      "FAIL: <what is wrong>, quoting the exact part of the work you are objecting to.",
      "",
      "If the work satisfies the rule, answer only PASS. Do not invent an objection to look "
      "thorough. If you cannot tell from the work alone, answer UNKNOWN \xE2\x80\x94 that is a real "
      "answer and a guess is not.",
  });
}

// Offers only YES and NO, which judge_check reads alongside PASS and FAIL; changing the answer
// words here means changing them there.
std::string judge_prompt_with_context(std::string_view source, std::string_view claim) {
  return joined_lines({
      "Is this claim stated or directly implied by the source text? You are not judging whether it "
      "is TRUE or reasonable \xE2\x80\x94 only whether the source says it.",
      "",
      "SOURCE:",
      source,
      "",
      "CLAIM:",
      claim,
      "",
      "Answer exactly one word: YES if the source states or directly implies the claim, NO if the "
      "claim adds anything the source does not support. A claim that is merely plausible given the "
      "source is NO.",
  });
}

RecipeCheckReport judge_check(std::string_view answer, std::string_view check) {
  RecipeCheckReport report{.check = std::string(check), .verdict = "unknown", .detail = "", .offenders = {}};
  const std::string_view t = util::trim(answer);
  // ASCII case folding only, so byte offsets in `t` and `u` agree.
  const std::string u = util::ascii_lower(t);
  const bool long_enough = u.size() >= 4;
  // "pass" matches as a bare prefix, so "PASS: fine" passes. "yes" must stand alone or be followed
  // by a space, so "Yes." falls through to "unknown".
  if ((long_enough && (u.starts_with("pass") || u.starts_with("yes "))) || u == "yes") {
    report.verdict = "pass";
    report.detail = "judged sound";
    return report;
  }
  if ((long_enough && (u.starts_with("fail") || u.starts_with("no "))) || u == "no") {
    // The reason is cut from `t`, which keeps the judge's capitals. Only the first colon splits,
    // so "FAIL: a: b" gives "a: b"; without a colon, as in "NO because the date differs", the
    // whole answer is the reason.
    const std::size_t colon = t.find(':');
    const std::string_view reason =
        util::trim(colon == std::string_view::npos ? t : t.substr(colon + 1));
    report.verdict = "fail";
    report.detail = reason.empty() ? "judged unsound" : util::first_chars(reason, kReasonChars);
    return report;
  }
  // UNKNOWN, which the rubric allows, also ends here, as does an empty answer; the detail quotes
  // what came back.
  report.detail = "the judge did not answer in the required shape: " + util::first_chars(t, kShapeChars);
  return report;
}

std::string report_text(const RecipeCheckReport& report) {
  nlohmann::ordered_json out;
  out["check"] = report.check;
  out["verdict"] = report.verdict;
  out["detail"] = report.detail;
  // ordered_json writes keys in insertion order, so the order of these assignments is the output
  // format.
  if (!report.offenders.empty()) out["offenders"] = report.offenders;
  return pretty(out);
}

std::string needs_judge_text(std::string_view check, std::string_view prompt) {
  nlohmann::ordered_json out;
  out["check"] = std::string(check);
  out["detail"] = "no anchored answer exists for this rule; send `prompt` on a FRESH context";
  out["prompt"] = std::string(prompt);
  out["verdict"] = "needs_judge";
  return pretty(out);
}

Result<std::string> run_check(const CheckRequest& request) {
  const CheckKind kind = classify_rule(request.rule);
  // Comes before any look at `judge` or `source`, so an anchored rule costs no model call and
  // needs no configuration.
  if (auto anchored = anchored_check(kind, request.artifact)) return report_text(*anchored);

  std::string prompt;
  if (kind.kind == K::FactInSource) {
    // Only an absent source is refused; one that is present but empty still gets a rubric. The
    // test precedes the judge branch, so it holds with and without the judge.
    if (!request.source)
      return fail(Error(
          "fact_in_source needs --source: the anchor IS the source text, and without it this check "
          "has nothing to check against"));
    prompt = judge_prompt_with_context(*request.source, request.artifact);
  } else {
    prompt = judge_prompt(request.rule, request.artifact);
  }
  // The rubric is complete by now, so the printed prompt and the one sent to the model are the
  // same text.
  if (!request.judge) return needs_judge_text(kind.name(), prompt);

  // Loaded only on this path, so printing a rubric works without a readable memory.toml.
  auto config = config::memory_config::MemoryConfig::load();
  if (!config) return fail(config.error());
  auto answer = llm::llm_complete(*config, prompt, std::nullopt);
  if (!answer) return fail(answer.error());
  // From here the outcome is a report whatever the model said; only the configuration and the
  // completion can fail the command.
  return report_text(judge_check(*answer, kind.name()));
}

}  // namespace orv::cli::recipe
