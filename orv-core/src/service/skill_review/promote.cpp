// Promotion of a verified self-made skill and the phrases it is routed by.
#include "skill_review/promote.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "db/database.h"
#include "db/skills.h"
#include "skill_commands/trigger_sync.h"
#include "skill_proposer/embed_skill.h"
#include "skill_proposer/model_ask.h"
#include "skill_proposer/naming.h"
#include "skill_proposer/trigger_file.h"
#include "skills_registry/registry.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::skill_proposer {

namespace {

using skills_registry::TextSink;
using skills_registry::write_line;

// Turns a verified skill into a trusted one and gives it phrases that route to it. promote checks
// the stored row first and prints its refusals before anything is written; then it sets the state,
// writes the audit row, embeds, and registers the phrases from llm_trigger_phrases. promote_cmd
// runs promote, adds the person's own phrase if there is one, and lists the routes. Database and
// sink errors mostly end the call at once, while a failed embedding, model call or phrase
// registration does not stop a promotion.
constexpr std::int32_t kGeneratedPriority = 40;
// Higher than the generated priority, so the two kinds of route can be told apart by their stored
// number.
constexpr std::int32_t kChosenPriority = 60;
constexpr std::size_t kMinPhraseBytes = 3;
constexpr std::size_t kMaxPhraseBytes = 80;

constexpr std::string_view kPhraseSystem =
    "Return ONLY a JSON array of 3-6 short trigger phrases (2-4 words each, lowercase, no "
    "punctuation) a user would naturally type to invoke this skill. JSON array only.";

// Counts bytes, not characters, and both ends are allowed: "ab" is refused, while a phrase of
// exactly 80 bytes passes.
bool phrase_length_ok(std::string_view phrase) {
  return phrase.size() >= kMinPhraseBytes && phrase.size() <= kMaxPhraseBytes;
}

// The phrases of the model's answer: the strings of its outer JSON array,
// trimmed, lower-cased and 3 to 80 bytes long.
void add_answer_phrases(std::string_view answer, std::vector<std::string>& phrases) {
  // The model may wrap its array in prose, so just the bracketed span is parsed.
  const std::optional<std::string_view> array = util::outer_span(answer, '[', ']');
  if (!array) return;
  // With exceptions turned off, bad JSON gives a discarded value, which fails the is_array test
  // below and adds nothing.
  const nlohmann::json parsed = nlohmann::json::parse(*array, nullptr, false);
  if (!parsed.is_array()) return;
  for (const nlohmann::json& item : parsed) {
    if (!item.is_string()) continue;
    std::string phrase = util::to_lower(util::trim(item.get_ref<const std::string&>()));
    if (phrase_length_ok(phrase)) phrases.push_back(std::move(phrase));
  }
}

}  // namespace

std::string optional_status_text(const std::optional<std::string>& status) {
  return status ? fmt::format("Some(\"{}\")", *status) : std::string("None");
}

std::vector<std::string> llm_trigger_phrases(std::string_view name, std::string_view description) {
  std::vector<std::string> phrases;
  // The name's phrase skips the lower-casing and the length check that model answers get, so
  // "weekly-Report-x" gives "weekly Report". A name such as "auto-" leaves an empty label, which
  // is dropped.
  if (std::string label(util::trim(trigger_from_name(name))); !label.empty())
    phrases.push_back(std::move(label));
  if (model_switched_off()) return phrases;

  const std::string user = fmt::format(
      "Skill name: {}\nWhat it does: {}\nReturn the trigger phrases as a JSON array.", name,
      description);
  // A failed call is ignored on purpose: the name's phrase is still returned.
  if (auto answer = ask_model(user, kPhraseSystem)) add_answer_phrases(*answer, phrases);

  // std::unique drops only neighbouring equals, so the sort must come first.
  std::sort(phrases.begin(), phrases.end());
  phrases.erase(std::unique(phrases.begin(), phrases.end()), phrases.end());
  return phrases;
}

// The order of the checks matters. A trusted skill returns success before its verify_status is
// looked at, and a deprecated one is refused even when that status is "pass".
Status promote(db::Database& db, std::string_view name, std::string_view actor, const TextSink& out) {
  auto row = db.skill_lifecycle(name);
  if (!row) return fail(row.error());
  if (!*row) {
    if (auto s = write_line(out, fmt::format("No skill named '{}'.", name)); !s) return s;
    return fail(fmt::format("no skill named '{}'", name));
  }
  // Refers into row, which was read before the state change, so lifecycle_state still holds the
  // old state when the audit row below needs it as its from-state.
  const db::SkillLifecycleRow& skill = **row;
  if (skill.lifecycle_state == "trusted")
    return write_line(out, fmt::format("'{}' is already trusted.", name));
  if (skill.lifecycle_state == "deprecated") {
    if (auto s = write_line(out, fmt::format("'{}' is deprecated — re-verify before promoting.", name)); !s)
      return s;
    return fail(fmt::format("cannot promote '{}': deprecated — re-verify first", name));
  }
  if (skill.verify_status != "pass") {
    const std::string status = optional_status_text(skill.verify_status);
    if (auto s = write_line(out, fmt::format("❌ Cannot promote '{}': verify_status is {}, must be "
                                             "\"pass\". Run `orv-core skill verify {}` first.",
                                             name, status, name));
        !s)
      return s;
    return fail(fmt::format("cannot promote '{}': verify_status is {}, must be \"pass\"", name, status));
  }

  if (auto s = skills_registry::set_lifecycle_state(db, name, "trusted", true); !s) return s;
  if (auto s = db.append_skill_audit(name, skill.lifecycle_state, "trusted", actor, "promote",
                                     "verify=pass");
      !s)
    return s;

  // There are three outcomes: an error is printed and passed over, true is reported, and false, as
  // for a blank description, prints nothing.
  auto embedded = embed_skill(db, name);
  if (!embedded) {
    if (auto s = write_line(out, fmt::format("   (embedding skipped: {})", embedded.error().chain())); !s)
      return s;
  } else if (*embedded) {
    if (auto s = write_line(out, "   embedded for semantic retrieval."); !s) return s;
  }

  auto facts = db.skill_description_and_hash(name);
  if (!facts) return fail(facts.error());
  // Without a description row the phrases are still made, from the name and an empty description.
  const std::string description = *facts ? (*facts)->first : std::string();

  std::vector<std::string> registered, skipped;
  for (const std::string& phrase : llm_trigger_phrases(name, description)) {
    // The own-skill claim refuses a phrase another route holds.
    auto wrote = skill_commands::register_skill_trigger(db, phrase, name, kGeneratedPriority,
                                                        skill_commands::TriggerClaim::OwnAutomatic);
    // An error skips the phrase without listing it; a false result means the phrase is held
    // elsewhere and goes to skipped.
    if (!wrote) continue;
    (*wrote ? registered : skipped).push_back(phrase);
  }
  // The skill's file receives just the phrases that won a route; with none, it is not touched.
  if (!registered.empty()) fill_trigger_phrases(skill.file_path, registered);

  if (auto s = write_line(
          out, fmt::format("✅ Promoted '{}' → trusted (is_active=1). It can now be loaded/routed.", name));
      !s)
    return s;
  const std::string triggers =
      registered.empty()
          ? std::string("   No free trigger phrases (all taken by existing routes) — discoverable via "
                        "semantic retrieval.")
          : fmt::format("   keyword triggers registered: {}", fmt::join(registered, ", "));
  if (auto s = write_line(out, triggers); !s) return s;
  if (!skipped.empty())
    return write_line(out, fmt::format("   skipped (already routed elsewhere): {}", fmt::join(skipped, ", ")));
  return {};
}

Status promote_cmd(db::Database& db, std::string_view name, std::string_view actor,
                   std::optional<std::string_view> phrase, const TextSink& out) {
  // Success here includes a skill that was already trusted, so a person can still name such a
  // skill by a new phrase.
  if (auto s = promote(db, name, actor, out); !s) return s;

  if (phrase) {
    const std::string chosen = util::to_lower(util::trim(*phrase));
    // A phrase outside 3 to 80 bytes is passed over without a message, and the command still
    // succeeds.
    if (phrase_length_ok(chosen)) {
      auto wrote = skill_commands::register_skill_trigger(db, chosen, name, kChosenPriority,
                                                          skill_commands::TriggerClaim::OwnAutomatic);
      if (!wrote) return fail(wrote.error());
      if (!*wrote) {
        if (auto s = write_line(out, fmt::format("   \"{}\" already starts something else — kept the "
                                                 "generated phrases",
                                                 chosen));
            !s)
          return s;
      } else {
        // The state does not change here, so both state columns say "trusted" and the detail
        // column carries the phrase.
        if (auto s = db.append_skill_audit(name, "trusted", "trusted", actor, "named by the person", chosen);
            !s)
          return s;
        if (auto s = write_line(out, fmt::format("   named: \"{}\"", chosen)); !s) return s;
      }
    }
  }

  auto keywords = db.skill_trigger_keywords_exact(skill_name_like_pattern(name), name);
  // A failed lookup counts as no routes, so the "TRIGGERS: " line is printed either way.
  const std::vector<std::string> routes = keywords ? std::move(*keywords) : std::vector<std::string>{};
  return write_line(out, fmt::format("TRIGGERS: {}", fmt::join(routes, "|")));
}

}  // namespace orv::skill_proposer
