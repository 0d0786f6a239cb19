// JSON forms of the fill plan; see fill_plan.h.
#include "daemon/fill_plan.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace orv::daemon {
namespace {

template <class Json>
Json proposal_object(const FillProposal& p) {
  Json out = Json::object();
  out["id"] = p.id;
  out["value"] = p.value;
  out["confidence"] = std::isfinite(p.confidence) ? Json(p.confidence) : Json(nullptr);
  out["kind"] = p.kind;
  if (p.source_id) out["source_id"] = *p.source_id;
  if (p.source) out["source"] = *p.source;
  return out;
}

template <class Json>
Json plan_object(const FillPlan& plan, Json proposals) {
  Json out = Json::object();
  out["ok"] = plan.ok;
  out["page_key"] = plan.page_key;
  out["host"] = plan.host;
  out["proposals"] = std::move(proposals);
  out["asked_llm"] = plan.asked_llm;
  if (plan.llm_note) out["llm_note"] = *plan.llm_note;
  return out;
}

// Texts from the plan may hold bytes that are not UTF-8; they are written
// with the replacement character rather than failing the whole answer.
std::string compact(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string FillProposal::to_json() const {
  return compact(proposal_object<nlohmann::ordered_json>(*this));
}

Result<nlohmann::json> FillProposal::to_value() const {
  return proposal_object<nlohmann::json>(*this);
}

std::string FillPlan::to_json() const {
  auto proposals_json = nlohmann::ordered_json::array();
  for (const auto& p : proposals)
    proposals_json.push_back(proposal_object<nlohmann::ordered_json>(p));
  return compact(plan_object(*this, std::move(proposals_json)));
}

Result<nlohmann::json> FillPlan::to_value() const {
  auto proposals_json = nlohmann::json::array();
  for (const auto& p : proposals) {
    auto value = p.to_value();
    if (!value) return fail(value.error());
    proposals_json.push_back(*std::move(value));
  }
  return plan_object(*this, std::move(proposals_json));
}

}  // namespace orv::daemon
