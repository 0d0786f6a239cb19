// JSON forms of the daemon's boundary records.
#include "daemon/records.h"

#include "util/json_instances.h"

namespace orv::daemon {

// Turns small daemon records into JSON values and a router action into its text. Objects built as
// nlohmann::json sort their keys, so the order of the entries in the code has no effect on the
// output; the open-loops object is ordered_json, where the order of the assignments is the output
// order. An absent optional becomes null, except the open-loops note, whose key is dropped. The
// functions share no state and need no order of calls.
nlohmann::json capture_site_json(const CaptureSiteRow& r) {
  // Both branches are spelled as json so that the conditional has one type; an absent text keeps
  // its key, with null as the value.
  auto opt = [](const std::optional<std::string>& v) -> nlohmann::json {
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
  };
  return {
      {"key", r.key},
      {"label", r.label},
      {"capture", r.capture},
      {"mechanism", r.mechanism},
      {"verdict", r.verdict},
      {"history", r.history},
      {"last_capture_utc", opt(r.last_capture_utc)},
      {"turns_ever", r.turns_ever},
      {"turns_window", r.turns_window},
      {"visited", r.visited},
      {"seen", r.seen},
      {"stored", r.stored},
      {"dup", r.dup},
      {"miss_unmatched", r.miss_unmatched},
      {"miss_empty", r.miss_empty},
      {"ext_build", opt(r.ext_build)},
      {"last_capture_build", opt(r.last_capture_build)},
      {"matched_sig", opt(r.matched_sig)},
      {"miss_sig", opt(r.miss_sig)},
      {"note", opt(r.note)},
      {"red", r.red},
  };
}

nlohmann::ordered_json open_loops_json(const OpenLoopsSection& section) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["state"] = section.state;
  // Items arrive as sorted json, so the conversion fixes each item's keys in ascending order; just
  // the outer object follows insertion order.
  out["items"] = nlohmann::ordered_json(section.items);
  if (section.note) out["note"] = *section.note;
  return out;
}

nlohmann::json entity_lookup_hit_json(const EntityLookupHit& hit) {
  nlohmann::json out = nlohmann::json::object();
  out["name"] = hit.name;
  out["facts"] = hit.facts;
  if (hit.resolved)
    out["resolved"] = {{"id", hit.resolved->id},
                       {"canonical", hit.resolved->canonical},
                       {"kind", hit.resolved->kind}};
  else
    out["resolved"] = nullptr;
  return out;
}

std::string_view router_action_text(RouterAction action) {
  switch (action) {
    case RouterAction::Intent:
      return "intent";
    case RouterAction::Skill:
      return "skill";
    case RouterAction::Tool:
      return "tool";
    case RouterAction::RenderLens:
      return "render_lens";
    case RouterAction::LensAction:
      return "lens_action";
    case RouterAction::Chat:
      return "chat";
  }
  // Reached when the value is none of the enumerators, for instance after a cast from an integer.
  // The switch has no default, which lets compilers warn when a new enumerator lacks a case.
  return "chat";
}

}  // namespace orv::daemon
