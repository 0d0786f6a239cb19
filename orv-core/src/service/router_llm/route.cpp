// Asking the model for a routing decision, with the decision cache in front
// of it and the routing log behind it.
#include "router_llm/route.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "channel/utf8.h"
#include "config/memory_config.h"
#include "db/router_cache.h"
#include "gateway/base_url.h"
#include "llm/llm_complete.h"
#include "memory/stderr_line.h"
#include "router_llm/cache_keys.h"
#include "router_llm/gateway.h"
#include "router_log/entry.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::router_llm {
namespace {

constexpr std::string_view kSystemText =
    "You are orv's routing layer. Given a user prompt and the\n"
    "available actions, pick the single best one \u2014 or return \"chat\" if nothing\n"
    "applies. Output STRICT JSON matching this schema, nothing else:\n"
    "\n"
    "{\n"
    "  \"action\":     \"intent\" | \"skill\" | \"tool\" | \"render_lens\" | \"lens_action\" | "
    "\"chat\",\n"
    "  \"target\":     string | null,\n"
    "  \"args\":       object,\n"
    "  \"source_url\": string | null,\n"
    "  \"confidence\": integer 0-100,\n"
    "  \"rationale\":  string (one short sentence)\n"
    "}\n"
    "\n"
    "Rules:\n"
    "- Prefer the most specific action. A skill beats a generic intent when both match.\n"
    "- `render_lens` requires a `source_url` the lens will fetch.\n"
    "- `lens_action` target format is \"<lens_type>:<action_id>\" (e.g. \"github.pr:approve\").\n"
    "- Use \"chat\" with low confidence when nothing fits. Do not invent targets that aren't "
    "listed.\n"
    "- Confidence reflects how sure you are this is the user's intent (NOT how good the action "
    "is).\n"
    "- Output JSON only. No prose, no markdown fences.";

// The first `n` characters of `text`.
std::string_view first_chars(std::string_view text, std::size_t n) {
  return channel::first_scalars_view(text, n);
}

router_log::DecisionFields log_fields(const RouterDecision& d) {
  router_log::DecisionFields fields;
  // The log's actions are the router's, in the same order.
  fields.action = static_cast<router_log::Action>(d.action);
  fields.target = d.target;
  // A cached decision may carry a confidence the checks would refuse; the
  // column keeps what fits.
  fields.confidence = static_cast<std::uint8_t>(std::clamp(d.confidence, 0, 255));
  return fields;
}

}  // namespace

std::string_view system_text() { return kSystemText; }

std::string context_json(const RouterRequest& request) {
  nlohmann::ordered_json intents = nlohmann::ordered_json::array();
  for (const auto& [name, score] : request.intents)
    intents.push_back(nlohmann::ordered_json::array({name, score}));
  nlohmann::ordered_json lenses = nlohmann::ordered_json::array();
  for (const LensInfo& lens : request.lenses) lenses.push_back(lens.lens_type);
  nlohmann::ordered_json skills = nlohmann::ordered_json::array();
  for (const auto& skill : request.skills) skills.push_back(skill.first);
  nlohmann::ordered_json context = nlohmann::ordered_json::object();
  context["intents"] = std::move(intents);
  context["lenses"] = std::move(lenses);
  context["skills"] = std::move(skills);
  context["tab"] = request.tab_url.value_or("");
  return context.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string user_text(const RouterRequest& r) {
  std::string out = "USER PROMPT:\n" + r.prompt + "\n\n";
  if (!r.intents.empty()) {
    out += "CANDIDATE INTENTS (keyword-matched):\n";
    for (const auto& [name, score] : r.intents) out += fmt::format("  - {} ({})\n", name, score);
    out += "\n";
  }
  if (!r.skills.empty()) {
    out += "INSTALLED SKILLS:\n";
    for (std::size_t i = 0; i < r.skills.size() && i < kMaxSkillsShown; ++i)
      out += fmt::format("  - {} \u2014 {}\n", r.skills[i].first, r.skills[i].second);
    out += "\n";
  }
  if (!r.lenses.empty()) {
    out += "INSTALLED LENSES (visual rich-render modules):\n";
    for (std::size_t i = 0; i < r.lenses.size() && i < kMaxLensesShown; ++i) {
      const LensInfo& lens = r.lenses[i];
      const std::string matches =
          lens.url_patterns.empty()
              ? std::string()
              : fmt::format(" Matches: {}", fmt::join(lens.url_patterns, ", "));
      out += fmt::format("  - {} \u2014 {}{}\n", lens.lens_type, lens.motive, matches);
    }
    out += "\n";
  }
  if (r.tab_url) {
    out += fmt::format("ACTIVE BROWSER TAB: {}\n", *r.tab_url);
    if (r.tab_title) out += fmt::format("  title: {}\n", *r.tab_title);
    out += "\n";
  }
  if (!r.memory.empty()) {
    out += "RELEVANT MEMORY (top-3):\n";
    for (std::size_t i = 0; i < r.memory.size() && i < kMaxMemoryShown; ++i)
      out += fmt::format("  - {}\n", first_chars(r.memory[i], kMemorySnippetChars));
  }
  return out;
}

std::string clean_reply(std::string_view reply) {
  std::string_view text = util::trim(reply);
  if (!text.starts_with("```")) return std::string(text);
  text.remove_prefix(text.starts_with("```json") ? 7 : 3);
  while (text.ends_with("```")) text.remove_suffix(3);
  return std::string(util::trim(text));
}

Status log_decision(db::Database& db, std::string_view prompt_hash, std::string_view context_hash,
                    std::string_view prompt_preview, const RouterDecision& decision,
                    std::string_view source) {
  return router_log::log_decision(db, prompt_hash, context_hash, prompt_preview,
                                  decision.to_json(), log_fields(decision), source);
}

Result<RouterDecision> route(db::Database& db, const config::memory_config::MemoryConfig& config,
                             const RouterRequest& request) {
  const std::string context = context_json(request);
  const CacheKeys keys = cache_keys(request.prompt, context);
  const std::string_view preview = first_chars(request.prompt, 80);

  if (auto row = db::router_cache_get(db, keys.cache_key)) {
    // A row that no longer reads is a miss, and is written over below.
    if (auto cached = RouterDecision::from_json(row->decision_json)) {
      (void)log_decision(db, keys.prompt_hash, keys.context_hash, preview, *cached, "cache");
      (void)db::router_cache_hit(db, keys.cache_key);
      return *cached;
    }
  }

  auto reply = llm::llm_complete(config, user_text(request), system_text());
  if (!reply) return fail("router LLM call failed: " + reply.error().chain());
  auto decision = RouterDecision::from_json(clean_reply(*reply));
  if (!decision)
    return fail(fmt::format("router: invalid JSON output: {}; raw={}", decision.error().chain(),
                            *reply));
  if (auto valid = decision->validate(); !valid) return fail(valid.error());

  if (auto json = decision->to_json()) {
    if (auto put = db::router_cache_put(db, keys.cache_key, keys.prompt_hash, keys.context_hash, *json,
                                        config::memory_config::extractor_provider(config));
        !put)
      memory::write_stderr_line("router_cache write: " + put.error().chain());
  }
  (void)log_decision(db, keys.prompt_hash, keys.context_hash, preview, *decision, "llm");
  return decision;
}

Result<RouterDecision> route_with_context(
    db::Database& db, std::string_view prompt,
    std::vector<std::pair<std::string, std::uint8_t>> intents, const project::Root& root) {
  const std::string base = gateway::base_url(root);
  RouterRequest request;
  request.prompt = std::string(prompt);
  request.intents = std::move(intents);
  if (auto tab = browser_state(base)) {
    request.tab_url = std::move(tab->url);
    request.tab_title = std::move(tab->title);
  }
  request.lenses = installed_lenses(base);
  auto config = config::memory_config::MemoryConfig::load();
  return route(db, config ? *config : config::memory_config::MemoryConfig{}, request);
}

}  // namespace orv::router_llm
