/*
 * Shows the open findings of the loops for one audience, as indented text or as a JSON array. The
 * command function opens the database, loads the registry and fetches the rows, then hands them to
 * the renderer, which filters and formats them without touching either source. A finding carries
 * its loop's name but no audience, so the audience is looked up in the registry both when
 * filtering and when formatting.
 */
#include "cli/findings/findings_command.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "db/database.h"
#include "loops/findings.h"
#include "project/output.h"
#include "util/text.h"

namespace orv::cli::loops {

namespace {

using orv::loops::LoopFinding;
using orv::loops::registry::Registry;

// Applied before the audience filter, so the headline counts matches among these rows only.
constexpr std::int64_t kListingLimit = 200;

// Null means the loop is not registered; otherwise the pointer refers into the registry and is
// good only while that lives.
const std::string* audience_of(const Registry& registry, const std::string& loop) {
  auto it = registry.find(loop);
  return it == registry.end() ? nullptr : &it->second.audience;
}

// Text that does not parse becomes null instead of throwing, so one bad row cannot stop the
// listing.
nlohmann::json evidence_value(const std::string& text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  return value.is_discarded() ? nlohmann::json(nullptr) : value;
}

std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Result<std::string> render_findings(std::span<const LoopFinding> open, const Registry& registry,
                                    std::string_view audience, bool json) {
  const std::string wanted = util::ascii_lower(util::trim(audience));
  std::vector<const LoopFinding*> shown;
  for (const LoopFinding& f : open) {
    const std::string* registered = audience_of(registry, f.loop_name);
    // Only the argument was normalised: " User " matches a loop registered as "user", and an
    // unregistered loop shows under "all" alone.
    if (wanted == "all" || (registered && *registered == wanted)) shown.push_back(&f);
  }

  if (json) {
    nlohmann::json out = nlohmann::json::array();
    for (const LoopFinding* f : shown) {
      const std::string* registered = audience_of(registry, f->loop_name);
      nlohmann::json item = nlohmann::json::object();
      item["audience"] = registered ? nlohmann::json(*registered) : nlohmann::json(nullptr);
      item["detail"] = f->detail ? nlohmann::json(*f->detail) : nlohmann::json(nullptr);
      item["evidence"] = evidence_value(f->evidence_json);
      item["loop"] = f->loop_name;
      item["severity"] = f->severity;
      item["subject"] = f->subject;
      item["title"] = f->title;
      out.push_back(std::move(item));
    }
    // A strict dump throws on invalid UTF-8, which a title or detail may hold; the error becomes a
    // failed result.
    try {
      return out.dump(2) + "\n";
    } catch (const nlohmann::json::exception& e) {
      return fail(std::string(e.what()));
    }
  }

  if (shown.empty()) {
    if (registry.empty()) return std::string("No loops are registered, so nothing has been checked.\n");
    return fmt::format("Nothing open across {} loop(s). Everything they watch is behaving.\n",
                       registry.size());
  }
  std::string out = fmt::format("{} open finding(s)\n\n", shown.size());
  // Unregistered loops count too: one user, one operator and one unregistered finding give 2.
  std::size_t not_for_user = 0;
  for (const LoopFinding* f : shown) {
    const std::string* registered = audience_of(registry, f->loop_name);
    if (!registered || *registered != "user") ++not_for_user;
    out += fmt::format("  {:<8} {:<20} [{}]\n", f->severity, f->loop_name,
                       registered ? *registered : std::string("unregistered"));
    out += "    " + f->title + "\n";
    if (f->detail) out += "    " + *f->detail + "\n";
    out += "    evidence: " + compact(evidence_value(f->evidence_json)) + "\n\n";
  }
  if (wanted == "all" && not_for_user > 0)
    out += fmt::format(
        "{} of these never reach a briefing \u2014 they are about orv, not about you.\n",
        not_for_user);
  return out;
}

Status findings(const std::filesystem::path& project_root, std::string_view audience, bool json) {
  auto core = db::Database::new_((project_root / "orv-core.db").string());
  if (!core) return fail(core.error());
  const Registry registry = orv::loops::registry::load(project_root);
  auto open = orv::loops::findings::list_open_findings(**core, kListingLimit);
  const std::vector<LoopFinding> none;
  // The span owns nothing, so the empty fallback is a named vector that outlives the call.
  auto text = render_findings(open ? std::span<const LoopFinding>(*open) : std::span(none),
                              registry, audience, json);
  if (!text) return fail(text.error());
  project::print_text(*text);
  return {};
}

}  // namespace orv::cli::loops
