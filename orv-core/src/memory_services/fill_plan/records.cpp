// Reading the fill request and writing the fill plan's answer; see records.h.
#include "fill_plan/records.h"

#include <cmath>

#include "config/json_record.h"
#include "util/json_instances.h"

namespace orv::memory::fill_plan {
namespace {

// Turns JSON into a fill request and a plan's answer back into JSON. The object builders are
// templates over the JSON type, and that type alone decides the key order: ordered_json keeps the
// order of the assignments, json sorts them. Both output forms therefore share one list of keys,
// and moving an assignment changes the text form.
template <class Json>
Json proposal_object(const FieldProposal& p) {
  Json out = Json::object();
  out["id"] = p.id;
  out["value"] = p.value;
  // The library writes a non-finite number as null only when it dumps it. Storing null here gives
  // the value form a real null as well.
  out["confidence"] = std::isfinite(p.confidence) ? Json(p.confidence) : Json(nullptr);
  out["kind"] = p.kind;
  if (p.source_id) out["source_id"] = *p.source_id;
  if (p.source) out["source"] = *p.source;
  return out;
}

template <class Json>
Json answer_object(const FillPlanAnswer& answer, Json proposals) {
  Json out = Json::object();
  out["ok"] = answer.ok;
  out["page_key"] = answer.page_key;
  out["host"] = answer.host;
  out["proposals"] = std::move(proposals);
  out["asked_llm"] = answer.asked_llm;
  if (answer.llm_note) out["llm_note"] = *answer.llm_note;
  return out;
}

// Texts from the plan may hold bytes that are not UTF-8; they are written
// with the replacement character rather than failing the whole answer.
std::string compact(const nlohmann::ordered_json& value) {
  // An indent of -1 puts everything on one line, and false leaves non-ASCII characters unescaped.
  // The default error handler would throw on invalid UTF-8.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

Result<FillRequest> read_fill_request(const nlohmann::json& payload) {
  return config::json_record::read_value<FillRequest>(payload);
}

Result<FillRequest> read_fill_request_text(std::string_view text) {
  return config::json_record::read_text<FillRequest>(text);
}

std::string FieldProposal::to_json() const {
  return compact(proposal_object<nlohmann::ordered_json>(*this));
}

Result<nlohmann::json> FieldProposal::to_value() const {
  return proposal_object<nlohmann::json>(*this);
}

std::string FillPlanAnswer::to_json() const {
  auto proposals_json = nlohmann::ordered_json::array();
  for (const auto& p : proposals)
    proposals_json.push_back(proposal_object<nlohmann::ordered_json>(p));
  return compact(answer_object(*this, std::move(proposals_json)));
}

Result<nlohmann::json> FillPlanAnswer::to_value() const {
  auto proposals_json = nlohmann::json::array();
  for (const auto& p : proposals) {
    // Building a proposal's value has no failing path at present; the check passes on an error if
    // one is added.
    auto value = p.to_value();
    if (!value) return fail(value.error());
    proposals_json.push_back(*std::move(value));
  }
  return answer_object(*this, std::move(proposals_json));
}

}  // namespace orv::memory::fill_plan
