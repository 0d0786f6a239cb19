// The eight compiled lane schemas and the project's override files. The
// schemas are kept as JSON text and parsed per call, so an override and
// the compiled form go through the same parser and error path.
#include "structured/lane_schema.h"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <system_error>

#include "project/paths.h"
#include "project/project_root.h"
#include "util/env.h"
#include "util/file.h"
#include "util/json.h"
#include "util/text.h"

namespace orv::structured {
namespace {

namespace fs = std::filesystem;

// One row of the compiled table. The views point at string literals, so rows own nothing and stay
// valid for the whole run.
struct Lane {
  // Key for find_lane and also the stem of the override file: "tag_classify" is looked for as
  // .orv/schemas/tag_classify.json. Renaming a lane therefore cuts off existing override files as
  // well as callers that pass the old name. Names must be unique, since the search stops at the
  // first match.
  std::string_view name;
  // Returned with the compiled schema and with an override alike; an override file replaces the
  // schema only.
  std::string_view description;
  // Plain text to the compiler. A JSON mistake in it shows up at run time, as an error from
  // lane_schema when that lane is first used without an override.
  std::string_view schema;
};

// Every object closes its members ("additionalProperties": false), which the
// providers' strict modes require.
constexpr std::array<Lane, 8> kLanes{{
    {"entity_kinds", "Say what each numbered name actually is, or that it is not a name at all.",
     R"({"type":"object","additionalProperties":false,"required":["entities"],"properties":{
  "entities":{"type":"array","description":"One entry per NUMBERED input name.",
    "items":{"type":"object","additionalProperties":false,
    "required":["entity","kind"],"properties":{
      "entity":{"type":"integer","description":"The 1-based number of the input name this verdict belongs to."},
      "kind":{"type":"string","enum":["person","org","product","place","project","event","handle","not_an_entity"],
        "description":"What this name actually is. Use not_an_entity for a phrase fragment that is not a name at all (e.g. two adjacent capitalized words scraped out of a sentence)."}}}}}})"},
    {"entity_relations",
     "Say how each numbered pair of names is related, with direction, or that they are merely co-mentioned.",
     R"({"type":"object","additionalProperties":false,"required":["relations"],"properties":{
  "relations":{"type":"array","description":"One entry per NUMBERED input pair.",
    "items":{"type":"object","additionalProperties":false,
    "required":["pair","predicate","subject"],"properties":{
      "pair":{"type":"integer","description":"The 1-based number of the input pair this verdict belongs to."},
      "predicate":{"type":"string","enum":["works_at","works_with","founded","member_of","reports_to","met_with",
        "introduced","signed","invested_in","advises","located_in","built","uses","depends_on","blocked_by",
        "part_of","related_to","none"],
        "description":"How the two are related according to the evidence. Use 'related_to' only when they are clearly connected but no listed predicate fits, and 'none' when the evidence shows no actual relationship — they merely appear in the same text."},
      "subject":{"type":"string","enum":["a","b"],
        "description":"Which name is the SUBJECT, i.e. the direction: subject predicate object. For 'A works_at B', subject is a."},
      "confidence":{"type":"string","enum":["high","medium","low"],"description":"How well the evidence supports this."}}}}}})"},
    {"tag_classify", "Give each numbered fact its memory category tag.",
     R"({"type":"object","additionalProperties":false,"required":["facts"],"properties":{
  "facts":{"type":"array","items":{"type":"object","additionalProperties":false,
    "required":["fact","tag"],"properties":{
      "fact":{"type":"integer"},
      "tag":{"type":"string","enum":["DONE","PLANNED","ISSUE","PREF","DECISION","GOTCHA","DEAD_END","METRIC",
        "PATTERN","DEPENDENCY","EXAMPLE","RESEARCH","IDENTITY"]}}}}}})"},
    {"keygen_questions", "Write the questions each numbered fact answers.",
     R"({"type":"object","additionalProperties":false,"required":["facts"],"properties":{
  "facts":{"type":"array","items":{"type":"object","additionalProperties":false,
    "required":["fact","questions"],"properties":{
      "fact":{"type":"integer"},
      "questions":{"type":"array","items":{"type":"string"}}}}}}})"},
    {"document_card", "Summarize the document into a routing card, or refuse if the excerpts cannot support one.",
     R"({"type":"object","additionalProperties":false,
  "required":["sufficient","title","what","answers","entities","not_about","derived_from"],"properties":{
  "sufficient":{"type":"boolean","description":"false when the excerpts are too thin, garbled or incoherent to card honestly. Refusing is correct and expected."},
  "reason":{"type":"string","description":"When sufficient is false: one short phrase saying why. Shown to the operator in the library list."},
  "title":{"type":"string","description":"The document's own title if it states one, else a short factual descriptor. Never invented branding."},
  "what":{"type":"string","description":"One or two sentences on what the document is, using wording from the excerpts."},
  "answers":{"type":"array","minItems":1,"maxItems":12,"items":{"type":"string"},
    "description":"Questions a reader could answer from this document, phrased as a person would ask them. Capped at 12; the code clamps regardless, since only native-schema providers enforce this."},
  "entities":{"type":"array","maxItems":12,"items":{"type":"string"},"description":"Proper nouns that appear verbatim in the excerpts."},
  "not_about":{"type":"string","description":"Adjacent topics the document does not cover."},
  "derived_from":{"type":"array","items":{"type":"integer"},
    "description":"The excerpt numbers the card was drawn from. A card that cannot be traced back to excerpts is rejected."}}})"},
    {"conversation_summary",
     "Summarise the conversation's decisions, open asks, entities and last state.",
     R"({"type":"object","additionalProperties":false,
  "required":["decisions","open_asks","entities","last_state"],"properties":{
  "decisions":{"type":"array","items":{"type":"object","additionalProperties":false,
    "required":["text","msg"],"properties":{"text":{"type":"string"},"msg":{"type":"integer"}}}},
  "open_asks":{"type":"array","items":{"type":"object","additionalProperties":false,
    "required":["text","asked_by","msg"],"properties":{"text":{"type":"string"},
      "asked_by":{"type":"string","enum":["user","assistant"]},"msg":{"type":"integer"}}}},
  "entities":{"type":"array","items":{"type":"object","additionalProperties":false,
    "required":["name","kind","msg"],"properties":{"name":{"type":"string"},
      "kind":{"type":"string","enum":["person","project","thing"]},"msg":{"type":"integer"}}}},
  "last_state":{"type":"object","additionalProperties":false,
    "required":["text","msg"],"properties":{"text":{"type":"string"},"msg":{"type":"integer"}}}}})"},
    {"commitment_extract",
     "Extract the commitments stated in this turn, with party, direction and a resolved due time, and any completion reports.",
     R"({"type":"object","additionalProperties":false,"required":["commitments","closes"],
  "description":"[commitments lane] Commitments stated in ONE user turn, and completion reports that close an earlier one. A commitment is a concrete future obligation with an actor: what will be done, by whom, for whom, and when if a time was stated. Aspiration (\"I should probably\", \"I might\"), questions (\"will you remind me?\") and instructions to the assistant are NOT commitments.",
  "properties":{
  "commitments":{"type":"array","items":{"type":"object","additionalProperties":false,
    "required":["what","party","direction","due_text","due_at","due_precision","confidence"],"properties":{
      "what":{"type":"string","description":"The obligation, as a short imperative phrase in the speaker's own words, e.g. \"send Tom the deck\"."},
      "party":{"type":"string","description":"The other person or organisation, as named in the text; empty when none."},
      "direction":{"type":"string","enum":["i_owe","owed_to_me"],"description":"i_owe: the speaker promised. owed_to_me: someone else promised the speaker."},
      "due_text":{"type":"string","description":"The time phrase exactly as written (\"Friday\", \"by the 30th\", \"tomorrow 3pm\"); empty when none was stated."},
      "due_at":{"type":"string","description":"RFC3339 with the offset of the speaker's timezone as given in `now`, resolved from due_text; empty when none was stated. Never invent one."},
      "due_precision":{"type":"string","enum":["datetime","date","none"],"description":"datetime when a clock time was stated; date when only a day was; none when no time was stated."},
      "confidence":{"type":"number","description":"0..1 that this is a real commitment and not aspiration."}}}},
  "closes":{"type":"array","description":"Statements that an earlier commitment has been fulfilled (\"sent the deck this morning\"). Empty when none.",
    "items":{"type":"object","additionalProperties":false,
    "required":["matches","evidence","confidence"],"properties":{
      "matches":{"type":"string","description":"The obligation this fulfils, phrased like a `what`."},
      "evidence":{"type":"string","description":"The words that say it happened."},
      "confidence":{"type":"number"}}}}}})"},
    {"extraction_facts",
     "Extract the durable facts of the conversation with their tags and questions.",
     R"({"type":"object","additionalProperties":false,"required":["facts"],"properties":{
  "facts":{"type":"array","items":{"type":"object","additionalProperties":false,
    "required":["text","tag","questions"],"properties":{
      "text":{"type":"string"},
      "tag":{"type":"string","enum":["DONE","PLANNED","ISSUE","PREF","DECISION","GOTCHA","DEAD_END","METRIC",
        "PATTERN","DEPENDENCY","EXAMPLE","RESEARCH","IDENTITY"]},
      "questions":{"type":"array","items":{"type":"string"}}}}}}})"},
}};

// Exact, case-sensitive search. The result points into kLanes and never needs freeing; nullptr
// means there is no such lane.
const Lane* find_lane(std::string_view name) {
  for (const auto& lane : kLanes)
    if (lane.name == name) return &lane;
  return nullptr;
}

// The project of this process: ORV_PROJECT_PATH when it names a folder,
// else the running program's folder when it is a marked project. The
// working folder is never a candidate: a checked-out repository must not
// be able to swap a lane's schema.
std::optional<fs::path> process_project_root() {
  // Passing an error code picks the is_directory overload that does not throw. A missing or
  // unreadable path then simply counts as not a folder, and the code itself is not looked at.
  std::error_code ec;
  // A value of blanks only is treated like an unset variable, and blanks around a path are cut off
  // before use.
  if (auto named = env::get("ORV_PROJECT_PATH"); named && !util::trim(*named).empty()) {
    fs::path p(std::string(util::trim(*named)));
    // A folder named this way needs no project marker; that test applies only to the program's own
    // folder below. A name that is not a folder is passed over silently and the program's folder
    // is tried next.
    if (fs::is_directory(p, ec)) return p;
  }
  // The path must be absolute before its parent is taken. For a bare file name parent_path() is
  // empty, and a relative parent would be looked up from the working folder, which must not decide
  // the schema.
  const fs::path exe = project::resolve_self_executable();
  if (exe.is_absolute() && project::is_project_root(exe.parent_path())) return exe.parent_path();
  return std::nullopt;
}

// Built from kLanes at compile time, in table order. A lane added to the table appears here by
// itself, so the two cannot drift apart.
constexpr auto kLaneNames = [] {
  std::array<std::string_view, kLanes.size()> names{};
  for (std::size_t i = 0; i < kLanes.size(); ++i) names[i] = kLanes[i].name;
  return names;
}();

}  // namespace

// The span refers to a constant with static storage, so callers may keep it.
std::span<const std::string_view> lane_names() { return kLaneNames; }

// Picks the schema in two steps: a readable, well-formed override under `project_root` wins,
// otherwise the compiled text is parsed. An empty `project_root` skips the first step. Nothing is
// cached, so an edited override file takes effect on the next call. The result fails only for an
// unknown lane or for compiled text that does not parse; trouble with an override never makes the
// call fail.
Result<StructuredSchema> lane_schema(std::string_view lane_name, const fs::path& project_root) {
  // Comes before any path is built. The file name below is then taken from the table and not from
  // the caller's text, so a name such as "../x" ends here as an unknown lane.
  const Lane* lane = find_lane(lane_name);
  if (lane == nullptr) return fail(fmt::format("unknown structured lane '{}'", lane_name));

  // Name and description are copied out of the table and are final. The schema member starts as
  // JSON null and is filled by exactly one of the two paths below.
  StructuredSchema out{std::string(lane->name), std::string(lane->description), {}};
  if (!project_root.empty()) {
    const fs::path override_path =
        project_root / ".orv" / "schemas" / (std::string(lane->name) + ".json");
    // A file that cannot be read, which includes the usual case of no file at all, falls through
    // to the compiled schema without a message. Only a file that was read but does not parse gets
    // a warning.
    if (auto text = util::read_file(override_path)) {
      const std::string shown = util::path_text(override_path);
      // `parsed` stays in scope in the else branch, which is how the warning can quote the
      // parser's error. Being well-formed JSON is the one condition checked here; call_lane then
      // sends this document and validates replies against it.
      if (auto parsed = util::parse_json(*text)) {
        // Printed on each call that uses the override, since no record is kept of having said it.
        // Tests that compare stderr exactly need a setup without override files.
        fmt::print(stderr, "[structured] lane '{}' using runtime override {}\n", lane->name, shown);
        out.schema = std::move(*parsed);
        return out;
      } else {
        // There is no return here: control leaves the nested ifs and reaches the compiled schema,
        // so a broken file costs a warning and not the lane.
        fmt::print(stderr,
                   "[structured] WARN malformed override {} ({}) — using compiled default\n", shown,
                   parsed.error().message());
      }
    }
  }

  // Reached with no project folder, no readable override or a malformed one. A failure at this
  // point means the table's own text is broken, so there is nothing further to fall back on.
  auto compiled = util::parse_json(lane->schema);
  if (!compiled)
    return fail(fmt::format("compiled schema for lane '{}' is invalid: {}", lane->name,
                            compiled.error().message()));
  out.schema = std::move(*compiled);
  return out;
}

// The form call_lane uses. The project folder is worked out anew on each call, so a changed
// ORV_PROJECT_PATH is noticed. Having no project becomes an empty path, which the other overload
// reads as "compiled schema only".
Result<StructuredSchema> lane_schema(std::string_view lane) {
  return lane_schema(lane, process_project_root().value_or(fs::path{}));
}

}  // namespace orv::structured
