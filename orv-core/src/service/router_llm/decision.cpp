// The router decision's names, JSON form, checks and tiers.
#include "router_llm/decision.h"

#include <array>
#include <exception>

#include "config/json_record.h"
#include "util/env.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::router_llm {

// The record reader matches action names against these, byte for byte.
constexpr std::array<std::string_view, 6> variant_names(RouterAction) {
  // The order must follow the enumerators, because json_name uses the enum value as an index. The
  // parameter only selects the overload.
  return {"intent", "skill", "tool", "render_lens", "lens_action", "chat"};
}
constexpr std::string_view enum_name(RouterAction) { return "RouterAction"; }

namespace {

// The decision as the JSON record reader and writer see it.
struct Wire {
  static constexpr std::string_view kName = "RouterDecision";
  // The array form holds all six values; it may not stop early.
  static constexpr bool kStrictArray = true;
  RouterAction action = RouterAction::Chat;
  std::optional<std::string> target;
  // Starts as JSON null, so a decision without args ends up with the text "null" in `args_json`.
  nlohmann::json args;
  std::optional<std::string> source_url;
  // The eight-bit type sets the range the reader accepts: 255 is read, while 300 and -1 are
  // refused. Values from 101 to 255 are left for validate to reject.
  std::uint8_t confidence = 0;
  std::string rationale;
  // The order of these calls is also the position of each value in the array form. The three
  // item_required members may be missing from an object but not from an array.
  void fields(auto& f) {
    f.required("action", action);
    f.item_required("target", target);
    f.item_required("args", args);
    f.item_required("source_url", source_url);
    f.required("confidence", confidence);
    f.required("rationale", rationale);
  }
};

}  // namespace

std::string_view action_name(RouterAction action) {
  switch (action) {
    case RouterAction::Intent:
      return "Intent";
    case RouterAction::Skill:
      return "Skill";
    case RouterAction::Tool:
      return "Tool";
    case RouterAction::RenderLens:
      return "RenderLens";
    case RouterAction::LensAction:
      return "LensAction";
    case RouterAction::Chat:
      return "Chat";
  }
  // Reached only by a value outside the enumerators, for example one made by a cast.
  return "Chat";
}

std::string_view json_name(RouterAction action) {
  // RenderLens has the value 3 and so picks "render_lens"; a value outside the enum would index
  // past the array.
  return variant_names(action)[static_cast<std::size_t>(action)];
}

Result<std::string> RouterDecision::to_json() const {
  // Parsing and writing again rejects broken args and evens out their spacing: { "n" : [1, 2] }
  // comes out as {"n":[1,2]}.
  auto args = util::parse_json(args_json);
  if (!args) return fail(Error("decision args: " + args.error().chain()));
  // The ordered type writes members in the order they are assigned below; the plain JSON type
  // would sort them by name.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["action"] = std::string(json_name(action));
  out["target"] = target ? nlohmann::ordered_json(*target) : nlohmann::ordered_json(nullptr);
  out["args"] = nlohmann::ordered_json(*args);
  out["source_url"] =
      source_url ? nlohmann::ordered_json(*source_url) : nlohmann::ordered_json(nullptr);
  out["confidence"] = confidence;
  out["rationale"] = rationale;
  // By default dump throws on text that is not valid UTF-8, and the catch turns that into a failed
  // Result.
  try {
    return out.dump();
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// Checks the form only. It does not call validate, so a caller that needs a usable target has to
// do that itself.
Result<RouterDecision> RouterDecision::from_json(std::string_view text) {
  auto wire = config::json_record::read_text<Wire>(text);
  if (!wire) return fail(wire.error());
  RouterDecision d;
  d.action = wire->action;
  d.target = std::move(wire->target);
  // The reader took the value from valid text, so it writes back.
  d.args_json = wire->args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  d.source_url = std::move(wire->source_url);
  d.confidence = wire->confidence;
  d.rationale = std::move(wire->rationale);
  return d;
}

Status RouterDecision::validate() const {
  // Comes before the target checks, so a Tool decision with confidence 150 and no target reports
  // the confidence.
  if (confidence > 100) return fail("router: confidence out of range: " + std::to_string(confidence));
  // A target that is present but empty counts as none.
  const bool has_target = target && !target->empty();
  switch (action) {
    case RouterAction::Intent:
    case RouterAction::Skill:
    case RouterAction::Tool:
      if (!has_target)
        return fail("router: action " + std::string(action_name(action)) +
                    " requires non-empty target");
      break;
    case RouterAction::RenderLens:
      if (!has_target) return fail("router: render_lens requires target");
      if (!source_url || source_url->empty()) return fail("router: render_lens requires source_url");
      break;
    case RouterAction::LensAction:
      // Only the presence of a colon is tested, so ":approve" and "github.pr:" both pass. The null
      // check must stay first, as it guards the dereference.
      if (!target || target->find(':') == std::string::npos)
        return fail("router: lens_action target must be <lens_type>:<action_id>");
      break;
    case RouterAction::Chat:
      break;
  }
  return {};
}

std::string_view tier(std::int32_t confidence) {
  // The bands are tested from the top down, so 79 fails here and becomes "nudge", and 59 falls
  // through to "discard".
  if (confidence >= 80) return "execute";
  if (confidence >= 60) return "nudge";
  return "discard";
}

bool enabled() {
  const auto value = env::get("ORV_ROUTER_ENABLED");
  return value && (*value == "1" || *value == "on" || *value == "yes" || *value == "true");
}

}  // namespace orv::router_llm
