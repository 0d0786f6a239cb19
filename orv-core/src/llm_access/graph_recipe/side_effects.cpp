// The mutation verb list, the side-effect test of tool names, the approval
// waiver and the held-step filter.
#include "graph_recipe/side_effects.h"

#include <utf8proc.h>

#include <cstdio>
#include <cstdlib>

#include "graph_recipe/recipe_text.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::graph_recipe {
namespace {

// mutation-verbs.json, built into the program: there is no way for a running
// program to see another list.
constexpr std::string_view kMutationVerbsJson = R"json({
  "_comment": [
    "The one list that decides whether calling a tool changes something outside orv:",
    "sends, writes, spends or deletes. The recipe compiler marks and gates every tool",
    "step whose name holds one of these verbs; it leans to over-inclusion, because a",
    "false positive costs one confirmation and a false negative runs something nobody",
    "approved.",
    "Token rule: the ASCII-lower-cased name is split at '-', '.' and '_' and a piece",
    "must equal a verb; or the name begins with a verb followed by an upper-case letter",
    "(sendEmail). A verb inside a longer word does not count, and a space splits nothing."
  ],
  "verbs": [
    "add", "archive", "cancel", "charge", "connect", "copy", "create", "delete", "exec",
    "execute", "insert", "invite", "kill", "move", "patch", "pay", "post", "publish", "put",
    "remove", "rename", "reply", "run", "save", "schedule", "send", "set", "share", "speak",
    "store", "update", "upload", "write"
  ]
})json";

// Aborts instead of returning an empty list: without verbs, is_side_effecting would answer false
// for every name. So callers of mutation_verbs may count on at least one entry.
std::vector<std::string> load_verbs() {
  std::vector<std::string> verbs;
  const auto doc = util::parse_json(kMutationVerbsJson);
  const bool ok = doc && doc->is_object() && doc->contains("verbs") && (*doc)["verbs"].is_array();
  if (ok) {
    for (const auto& verb : (*doc)["verbs"]) {
      // One entry that is not text discards the whole list rather than just itself; the cleared
      // vector then takes the abort below, even though `ok` is still true.
      if (!verb.is_string()) {
        verbs.clear();
        break;
      }
      verbs.push_back(verb.get<std::string>());
    }
  }
  if (!ok || verbs.empty()) {
    std::fputs("mutation-verbs.json must parse and carry a `verbs` array\n", stderr);
    std::abort();
  }
  return verbs;
}

// Whether the character at byte `at` of `name` is an upper-case letter.
bool upper_case_at(std::string_view name, std::size_t at) {
  // `at` must lie inside `name`; is_side_effecting compares sizes before it calls. The cast
  // matters where char is signed: a byte such as 0xC3 would be negative there and pass for ASCII.
  const auto byte = static_cast<unsigned char>(name[at]);
  if (byte < 0x80) return byte >= 'A' && byte <= 'Z';
  utf8proc_int32_t c = 0;
  const auto* start = reinterpret_cast<const utf8proc_uint8_t*>(name.data() + at);
  // Decodes the whole character, as a lead byte alone says nothing about case: 0xC3 0x89 is É and
  // counts, 0xC3 0xA9 is é and does not. Malformed UTF-8 counts as not upper case.
  if (utf8proc_iterate(start, static_cast<utf8proc_ssize_t>(name.size() - at), &c) <= 0) return false;
  return utf8proc_isupper(c) != 0;
}

// Compares whole pieces, so "a..send" yields "a", "" and "send", and the last one matches.
// Neighbouring separators merely produce empty pieces, which equal no verb of the list.
bool has_piece(std::string_view lowered, std::string_view verb) {
  std::size_t start = 0;
  while (true) {
    const auto end = lowered.find_first_of("-._", start);
    if (lowered.substr(start, end == std::string_view::npos ? end : end - start) == verb) return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

bool text_is(const nlohmann::json& step, const char* key, std::string_view value) {
  const auto it = step.find(key);
  return it != step.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

}  // namespace

const std::vector<std::string>& mutation_verbs() {
  // A function-local static is initialised once even when several threads arrive together, and the
  // returned reference stays good while the program runs.
  static const std::vector<std::string> verbs = load_verbs();
  return verbs;
}

bool is_side_effecting(std::string_view tool_name) {
  const std::string lowered = util::ascii_lower(tool_name);
  for (const std::string& verb : mutation_verbs()) {
    if (has_piece(lowered, verb)) return true;
    // The prefix is matched on the lowered name but the case is read from the original, which
    // works because ASCII lowering leaves byte offsets alone. "SETTINGS" starts with "set" and has
    // "T" at byte 3, so it counts; "settings" has "t" there and does not. The size test keeps that
    // byte in range.
    if (lowered.size() > verb.size() && lowered.starts_with(verb) && upper_case_at(tool_name, verb.size())) {
      return true;
    }
  }
  return false;
}

bool waives_approval(const Recipe& recipe) {
  const auto waives = [](const RecipeStep& step) {
    const StepCall::Sentence* sentence = step.call.sentence();
    if (!sentence) return false;
    const std::string lowered = util::ascii_lower(sentence->text);
    // Plain substring search, so the phrase may stand anywhere in the sentence, and one matching
    // step decides for the whole recipe.
    return lowered.find("without asking") != std::string::npos || lowered.find("don't ask") != std::string::npos ||
           lowered.find("dont ask") != std::string::npos;
  };
  for (const RecipeStep& step : recipe.branches) {
    if (waives(step)) return true;
  }
  for (const RecipeStep& step : recipe.then_steps) {
    if (waives(step)) return true;
  }
  return false;
}

std::vector<std::string> held_step_ids(const std::vector<nlohmann::json>& steps) {
  std::vector<std::string> ids;
  for (const nlohmann::json& step : steps) {
    // The join test comes before the tool test, so a join is left out even when its tool is
    // read-only.
    if (!step.is_object() || text_is(step, "kind", "join")) continue;
    const auto tool = step.find("tool");
    if (tool != step.end() && tool->is_string() && is_side_effecting(tool->get_ref<const std::string&>())) continue;
    const auto id = step.find("id");
    if (id != step.end() && id->is_string()) ids.push_back(id->get<std::string>());
  }
  return ids;
}

}  // namespace orv::graph_recipe
