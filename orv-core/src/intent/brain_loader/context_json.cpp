// Filing a completed call in a sentence's execution context, and the
// context's JSON form, built afresh for every tool call so each call sees
// what the calls before it completed.
#include <cmath>

#include "brain_loader/loader.h"

namespace orv::brain_loader {

namespace {

nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

void add_result(ExecutionContext& context, IntentOutcome outcome) {
  if (outcome.shareable_context && outcome.shareable_context->is_object())
    for (auto it = outcome.shareable_context->begin(); it != outcome.shareable_context->end(); ++it)
      context.shared_data[it.key()] = it.value();
  context.execution_path.push_back(outcome.server + "::" + outcome.tool);
  context.previous_results.push_back(std::move(outcome));
}

nlohmann::json BrainLoader::build_execution_context(const ExecutionContext& context) {
  nlohmann::json out = nlohmann::json::object();
  // Only the count: the outcomes themselves are for the stage that owns them.
  out["previous_results"] = context.previous_results.size();

  nlohmann::json shared = nlohmann::json::object();
  for (const auto& [key, value] : context.shared_data) shared[key] = value;
  out["shared_data"] = std::move(shared);

  out["execution_path"] = context.execution_path;
  out["last_result"] = context.previous_results.empty() ? nlohmann::json(nullptr)
                                                        : context.previous_results.back().result;

  if (context.presence) {
    const brain::Presence& p = *context.presence;
    nlohmann::json presence = nlohmann::json::object();
    presence["cwd"] = p.cwd;
    presence["git_branch"] = optional_text(p.git_branch);
    presence["project_name"] = optional_text(p.project_name);
    presence["activity_type"] = optional_text(p.activity_type);
    out["presence"] = std::move(presence);
  } else {
    out["presence"] = nullptr;
  }

  out["workspace_bootstrap"] = optional_text(context.workspace_bootstrap);

  nlohmann::json memories = nlohmann::json::array();
  for (const auto& hit : context.memories) {
    nlohmann::json m = nlohmann::json::object();
    m["path"] = hit.path;
    m["text"] = hit.text;
    // JSON has no NaN or infinity; such a score says nothing, so it is null.
    m["score"] = std::isfinite(hit.score) ? nlohmann::json(hit.score) : nlohmann::json(nullptr);
    memories.push_back(std::move(m));
  }
  out["memories"] = std::move(memories);
  return out;
}

}  // namespace orv::brain_loader
