// Rendering the intent signal and recording auto-route outcomes.
#include "prompt_hook/intent_sections.h"

#include <fmt/format.h>

#include "db/database.h"
#include "util/exception_text.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::prompt_hook {
namespace {

constexpr std::size_t kListedMatches = 5;
constexpr std::size_t kListedArgs = 12;
// The skill loader is a match of last resort; running it by hand says
// nothing about the prompt's tool.
constexpr std::string_view kSkillLoader = "qc_load_skill";

void append_workflow_offer(std::string_view offer, std::string& out) {
  std::string_view kind = "shape";
  std::string_view phrase = offer;
  if (auto colon = offer.find(':'); colon != std::string_view::npos) {
    kind = offer.substr(0, colon);
    phrase = offer.substr(colon + 1);
  }
  out += "### orv Workflow Offer\n";
  out += fmt::format(
      "This message describes multi-step work \u2014 it says {} ({}). Any keyword auto-route was "
      "HELD, because running one tool would answer a different question than the one asked.\n",
      util::quoted(phrase), kind);
  out +=
      "Offer the user a PLAN rather than doing it: `POST /api/graph/plan` with their sentence, "
      "or `orv-core recipe compile`. Building a plan executes nothing.\n\n";
}

void append_matches(const intent_signal::IntentSignal& signal, std::string& out) {
  out += "### Intent Signal\n";
  out += "\u26a1 orv tools detected for this query \u2014 auto-routing through BrainLoader.\n";
  out += "Matches:\n";
  for (std::size_t i = 0; i < signal.matches.size() && i < kListedMatches; ++i) {
    const auto& m = signal.matches[i];
    out += fmt::format("- `{}` \u2192 `{}::{}` (confidence: {})\n", m.keyword, m.server_name,
                       m.tool_name, m.confidence);
  }
  out += "\n";
}

// "name (type[, required])" for the first properties in key order.
std::string argument_list(const nlohmann::json& schema) {
  auto props = schema.find("properties");
  if (props == schema.end() || !props->is_object()) return {};
  std::vector<std::string> required;
  if (auto req = schema.find("required"); req != schema.end() && req->is_array())
    for (const auto& r : *req)
      if (r.is_string()) required.push_back(r.get<std::string>());
  std::string joined;
  std::size_t listed = 0;
  // nlohmann's object keeps its keys sorted byte-wise.
  for (auto it = props->begin(); it != props->end() && listed < kListedArgs; ++it, ++listed) {
    std::string type = "any";
    if (it->is_object())
      if (auto t = it->find("type"); t != it->end() && t->is_string()) type = t->get<std::string>();
    const bool is_required = std::ranges::find(required, it.key()) != required.end();
    if (listed) joined += ", ";
    joined += fmt::format("{} ({}{})", it.key(), type, is_required ? ", required" : "");
  }
  return joined;
}

void append_run_hint(const intent_signal::IntentSignal& signal, db::Database& db,
                     std::string& out) {
  auto top = std::ranges::find_if(signal.matches, [](const intent_signal::IntentMatch& m) {
    return m.tool_name != kSkillLoader;
  });
  if (top == signal.matches.end()) return;
  auto schema_text = db.get_tool_input_schema_text(top->server_name, top->tool_name);
  if (!schema_text || !*schema_text) return;
  auto schema = util::parse_json(**schema_text);
  if (!schema) return;
  out += fmt::format("To run the top match: `./orv-core call {} {} '{{\u2026}}'`\n",
                     top->server_name, top->tool_name);
  const std::string args = argument_list(*schema);
  if (!args.empty()) out += fmt::format("Args \u2014 {}\n\n", args);
}

}  // namespace

Result<std::optional<intent_signal::IntentSignal>> intent_signal_guarded(db::Database& db,
                                                                         std::string_view prompt,
                                                                         std::string_view source) {
  try {
    return intent_signal::check_intent_signal(db, prompt, source);
  } catch (...) {
    return fail(util::exception_message(std::current_exception()));
  }
}

std::string render_intent_signal(const intent_signal::IntentSignal& signal, db::Database& db) {
  std::string out;
  if (signal.graph_offer) append_workflow_offer(*signal.graph_offer, out);
  if (signal.fire_signal && !signal.matches.empty()) append_matches(signal, out);
  if (!out.empty()) append_run_hint(signal, db, out);
  return out;
}

Result<std::uint64_t> record_signal_outcome(db::Database& db, std::string_view outcome,
                                            std::string_view scan_window) {
  return db.with([&](db::Connection& c) -> Result<std::uint64_t> {
    auto r = c.execute(
        "UPDATE signal_log SET auto_routed = 1, brain_loader_called = 1, brain_loader_outcome = ?1 "
        "WHERE id = (SELECT id FROM signal_log WHERE scan_window = ?2 ORDER BY id DESC LIMIT 1)",
        outcome, scan_window);
    if (!r) return fail(r.error());
    return static_cast<std::uint64_t>(*r);
  });
}

}  // namespace orv::prompt_hook
