// The conditional, map, template, template_select, llm and script pattern
// types.
#include "parameter_engine/patterns.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <cstdio>
#include <system_error>

#include "config/memory_config.h"
#include "llm/llm_complete.h"
#include "parameter_engine/rule_text.h"
#include "process/bounded_run.h"
#include "project/project_root.h"
#include "util/json.h"
#include "util/path_under.h"
#include "util/text.h"

namespace orv::parameter_engine {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Sent as the system text with every completion. patterns_test.cpp compares it word for word and
// checks its length, so a change here needs one there.
constexpr std::string_view kLlmSystem =
    "You are a parameter extraction engine. Given a user query, extract the requested value. "
    "Return ONLY "
    "the extracted value, no explanation, no markdown.";

// Gives a string without its JSON quotes and any other value as JSON text: the string a.txt stays
// a.txt, and the number 42 becomes "42".
std::string as_text(const json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// The key=value choice shared by map and template_select; nothing when no
// key matched and there is no default.
std::optional<std::string> choose_by_key(const EvalContext& ctx, std::string_view body,
                                         std::string_view query) {
  std::string_view pairs = body;
  std::optional<std::string> fallback;
  // The first "|default:" ends the pairs, and everything after it is the default, even another
  // one: "a=1|default: two |default:3" falls back to "two |default:3". The 9 is the length of the
  // marker.
  if (const std::size_t at = body.find("|default:"); at != std::string_view::npos) {
    pairs = body.substr(0, at);
    fallback = std::string(util::trim(body.substr(at + 9)));
  }
  // Query and keys are both lower-cased, so "Photo" matches "a photo". The chosen value keeps its
  // case.
  const std::string lowered = util::to_lower(query);
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = pairs.find(',', start);
    const std::string_view entry =
        pairs.substr(start, comma == std::string_view::npos ? pairs.npos : comma - start);
    // An entry without '=' is skipped. An empty key is contained in every query, so in
    // "=always,video=movie" the first entry wins whatever the query says.
    if (const std::size_t eq = entry.find('='); eq != std::string_view::npos) {
      const std::string key = util::to_lower(util::trim(entry.substr(0, eq)));
      // A key matches anywhere in the query, also inside a longer word, and the first matching
      // entry wins. More specific keys therefore have to come first.
      if (lowered.find(key) != std::string::npos) {
        std::string value(util::trim(entry.substr(eq + 1)));
        trace(ctx, fmt::format("🗺️ Map matched: '{}' -> '{}'", key, value));
        return value;
      }
    }
    // Checked after the entry was handled, so the last one, which has no comma behind it, is still
    // looked at.
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (fallback) {
    trace(ctx, fmt::format("🗺️ Map: no key matched, using default '{}'", *fallback));
  } else {
    trace(ctx, fmt::format("🗺️ Map: no key matched in query '{}'", query));
  }
  return fallback;
}

// Compiled once, on first use. The content needs at least one character and ends at the first
// closing brace, so "{{}}" is not a placeholder.
const re2::RE2& placeholder_expression() {
  static const re2::RE2 re(R"(\{\{([^}]+)\}\})");
  return re;
}

// --- script ---------------------------------------------------------------

// The program to start, with links resolved, when it lies inside the
// project's .orv/scripts/; nothing otherwise (after the warning line).
std::optional<fs::path> script_program(const EvalContext& ctx, std::string_view body) {
  const fs::path root =
      ctx.project_root.empty() ? project::resolve_project_root() : ctx.project_root;
  // A relative path starts at the project root, not at the scripts folder, and PATH is not
  // searched: "sh" means <project>/sh and is refused.
  fs::path program(body);
  if (program.is_relative()) program = root / program;
  std::error_code ec;
  // Resolves links and ".." before the comparison, so "scripts/../evil.sh" and a link that leads
  // out are judged by where they really end. A missing file is no error here; it fails later, when
  // it is started.
  const fs::path resolved = fs::weakly_canonical(program, ec);
  if (ec || !util::path_under(resolved, root / ".orv" / "scripts", util::PathForm::Resolved,
                              util::FolderItself::Excluded)) {
    std::fputs(fmt::format("⚠️  script: refused '{}': only programs inside {} are run\n", body,
                           util::path_text(root / ".orv" / "scripts/"))
                   .c_str(),
               stderr);
    return std::nullopt;
  }
  // Returns the path that was compared rather than the one given, so the caller starts exactly the
  // file that was checked.
  return resolved;
}

}  // namespace

// Reads the parts from left to right, keeping the last outcome and the last branch of each kind,
// and then evaluates one branch through apply_typed_pattern. Every bar separates parts, so a
// branch cannot contain one: in "then:map:a=b|default:c" the default is a part of its own and is
// ignored.
Result<json> apply_conditional(EvalContext& ctx, std::string_view body, std::string_view query) {
  // Without any condition the else branch is taken.
  bool met = false;
  std::optional<std::string_view> then_pattern, else_pattern;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = body.find('|', start);
    const std::string_view part =
        body.substr(start, bar == std::string_view::npos ? body.npos : bar - start);
    if (part.starts_with("if_contains:")) {
      // The comparison respects case, unlike the keys of map. An empty text is contained in every
      // query and so always holds.
      const std::string_view needle = part.substr(12);
      met = query.find(needle) != std::string_view::npos;
      trace(ctx, fmt::format("🔍 Conditional check: if_contains:'{}' -> {}", needle, met));
    } else if (part.starts_with("if_matches:")) {
      const std::string_view expression = part.substr(11);
      // An expression that does not compile leaves `met` as the earlier parts set it. A valid one
      // may match anywhere in the query.
      if (const auto re = compile_regex(expression)) {
        met = re2::RE2::PartialMatch(re2::StringPiece(query.data(), query.size()), *re);
      }
      trace(ctx, fmt::format("🔍 Conditional check: if_matches:'{}' -> {}", expression, met));
    } else if (part.starts_with("then:")) {
      then_pattern = part.substr(5);
    } else if (part.starts_with("else:")) {
      else_pattern = part.substr(5);
    }
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  // A missing branch counts as empty text. It has no colon, so the result is the empty string.
  const std::string_view chosen = (met ? then_pattern : else_pattern).value_or("");
  trace(ctx, fmt::format("🔍 Conditional result: condition_met={}, value_to_use='{}'", met, chosen));
  const std::size_t colon = chosen.find(':');
  // A branch without a colon names no pattern type and is returned literally: "then:fixed" yields
  // "fixed".
  if (colon == std::string_view::npos) return json(std::string(chosen));
  // Only the first colon separates the type, so the rest may contain more, as in
  // "regex:https?://".
  const std::string_view type = chosen.substr(0, colon);
  const std::string_view rest = chosen.substr(colon + 1);
  auto value = apply_typed_pattern(ctx, type, rest, query);
  if (!value) return value;
  // The test comes first because the value would otherwise be dumped even when nobody reads the
  // trace.
  if (tracing(ctx))
    trace(ctx, fmt::format("🔍 Applied pattern '{}:{}' -> {}", type, rest, value->dump()));
  if (!met && type == "regex" && value->is_string()) {
    const std::string& text = value->get_ref<const std::string&>();
    if (!text.empty() && text.find('.') != std::string::npos &&
        text.find("://") == std::string::npos) {
      std::string url = "https://" + text;
      trace(ctx, fmt::format("🔍 Extracted domain '{}' and created URL: '{}'", text, url));
      return json(std::move(url));
    }
  }
  return value;
}

Result<json> fill_template(std::string_view tmpl, std::string_view query) {
  // Placeholders are plain regex and keyword evaluations: they need nothing
  // of an engine.
  EvalContext plain;
  std::string result(tmpl);
  // The scan runs over the template while replacements go into `result`, so a placeholder that
  // comes in with the query is not evaluated.
  re2::StringPiece input(tmpl.data(), tmpl.size());
  re2::StringPiece whole, content;
  const re2::RE2& re = placeholder_expression();
  while (re2::RE2::FindAndConsume(&input, re, &content)) {
    // The match only returns the content, so it is widened by the two braces on each side. For "{{
    // query }}" the content has 7 characters and the whole 11; the inner spaces must be kept, or
    // the text would not be found.
    whole = re2::StringPiece(content.data() - 2, content.size() + 4);
    const std::string_view inner = util::trim(std::string_view(content.data(), content.size()));
    std::string replacement;
    if (inner == "query") {
      replacement = std::string(query);
    } else if (inner.starts_with("regex:") || inner.starts_with("keyword:")) {
      const std::size_t colon = inner.find(':');
      auto value =
          apply_typed_pattern(plain, inner.substr(0, colon), inner.substr(colon + 1), query);
      if (!value) return std::unexpected(value.error());
      replacement = as_text(*value);
    } else {
      continue;
    }
    // Fills all equal placeholders at once: "{{query}} and {{query}}" with the query "x" is "x and
    // x" after the first round.
    result = replace_all(result, std::string_view(whole.data(), whole.size()), replacement);
  }
  return json(std::move(result));
}

json apply_map(const EvalContext& ctx, std::string_view body, std::string_view query) {
  return json(choose_by_key(ctx, body, query).value_or(""));
}

json apply_map(std::string_view body, std::string_view query) {
  return apply_map(EvalContext{}, body, query);
}

// An empty text is the answer in each failing case: no key and no default, no config in the
// context, an unknown template name, or a placeholder whose evaluation fails.
json apply_template_select(EvalContext& ctx, std::string_view body, std::string_view query) {
  const auto name = choose_by_key(ctx, body, query);
  if (!name) return json("");
  trace(ctx, fmt::format("📋 template_select: selected '{}' for query", *name));
  if (ctx.config) {
    if (const auto it = ctx.config->templates.find(*name); it != ctx.config->templates.end()) {
      auto filled = fill_template(it->second.content, query);
      return filled ? std::move(*filled) : json("");
    }
  }
  trace(ctx, fmt::format("⚠️ template_select: template '{}' not found in config", *name));
  return json("");
}

// Loads the file on each call, so an edited memory.toml counts from the next pattern on.
std::uint32_t llm_extraction_cap() {
  const auto config = config::memory_config::MemoryConfig::load();
  if (config && config->extraction) return config->extraction->max_llm_extractions_per_query;
  return 3;
}

// The order of the checks matters: the cap comes before the cache, so a used-up budget hides
// cached answers as well, and the cache comes before the count, so a hit costs nothing.
json apply_llm(EvalContext& ctx, std::string_view body, std::string_view query) {
  if (!ctx.llm) return json("");
  const std::uint32_t cap = ctx.llm_cap ? *ctx.llm_cap : llm_extraction_cap();
  const std::uint32_t used = ctx.llm->count();
  if (used >= cap) {
    trace(ctx, fmt::format("🧠 llm: rate limit reached ({}/{}), skipping", used, cap));
    return json("");
  }
  std::string key = fmt::format("llm:{}:{}", body, query);
  if (auto hit = llm_cache_get(ctx.llm->cache, key)) {
    trace(ctx, "🧠 llm: cache hit");
    return std::move(*hit);
  }
  // Loaded before the counter moves, so an unreadable configuration uses up none of the budget.
  const auto config = config::memory_config::MemoryConfig::load();
  if (!config) {
    trace(ctx, fmt::format("⚠️ llm: config load failed: {}", config.error().message()));
    return json("");
  }
  // An instruction without the placeholder still has to show the model the query, so it is
  // appended after a blank line.
  const std::string prompt = body.find("{{query}}") != std::string_view::npos
                                 ? replace_all(body, "{{query}}", query)
                                 : fmt::format("{}\n\nUser query: {}", body, query);
  // Counted before the call, so a failed call uses budget too. fetch_add returns the old value;
  // adding 1 gives this call's number.
  const std::uint32_t number = ctx.llm->extractions->fetch_add(1) + 1;
  trace(ctx, fmt::format("🧠 llm: calling LLM ({}/{} budget) prompt='{}'", number, cap,
                         util::utf8_prefix(prompt, 80)));
  const auto answer = llm::llm_complete(*config, prompt, kLlmSystem);
  if (!answer) {
    trace(ctx, fmt::format("⚠️ llm: extraction failed: {}", answer.error().message()));
    return json("");
  }
  const std::string_view trimmed = util::trim(*answer);
  json value = json(std::string(trimmed));
  // Only an answer that starts like an object or array is parsed, so "42" stays a string. If
  // parsing fails, as for "{oops", the text is kept.
  if (!trimmed.empty() && (trimmed.front() == '{' || trimmed.front() == '[')) {
    if (auto parsed = util::parse_json(trimmed)) value = std::move(*parsed);
  }
  trace(ctx, fmt::format("🧠 llm: result = '{}'", as_text(value)));
  // Reached only after a successful call. The failures above return earlier, so the same question
  // can be asked again.
  ctx.llm->cache.put(std::move(key), value);
  return value;
}

json apply_script(EvalContext& ctx, std::string_view body, std::string_view query) {
  const auto program = script_program(ctx, body);
  if (!program) return json("");
  trace(ctx, fmt::format("🔧 script: running '{}' with query arg", body));
  process::SpawnOptions options;
  // The query is a single argument and no shell reads it, so spaces, "$HOME" and backquotes reach
  // the program unchanged.
  options.argv = {util::path_text(*program), std::string(query)};
  options.program = program->string();
  options.in = process::Stdio::null;
  options.register_child = true;
  auto run = process::run_bounded(std::move(options), {.time_limit = kScriptTimeLimit,
                                                        .stream_cap = kScriptOutputLimit});
  if (!run) {
    trace(ctx, fmt::format("❌ script: failed to execute '{}': {}", body, run.error().message()));
    return json("");
  }
  // Tested before the exit status: whatever the program printed before it was killed is dropped.
  if (run->timed_out) {
    trace(ctx, fmt::format("⚠️ script: '{}' ran past {} s and was killed", body,
                           kScriptTimeLimit.count()));
    return json("");
  }
  if (!run->status.success()) {
    trace(ctx, fmt::format("⚠️ script: failed with stderr: {}", util::to_valid_utf8(run->err)));
    return json("");
  }
  // Invalid bytes are replaced first because the JSON library throws when it dumps a string that
  // is not UTF-8.
  const std::string out = util::to_valid_utf8(run->out);
  std::string result(util::trim(out));
  trace(ctx, fmt::format("🔧 script: result = '{}'", result));
  return json(std::move(result));
}

}  // namespace orv::parameter_engine
