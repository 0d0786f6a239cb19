// The entity kind pass.
#include "memory/entity_kinds.h"

#include <algorithm>
#include <set>

#include "config/memory_config.h"
#include "db/database.h"
#include "llm/llm_complete.h"
#include "memory/stderr_line.h"
#include "structured/call_lane.h"
#include "util/env.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::memory::entities {
namespace {

// Used when the variable is unset or does not parse; a parsed 0 is kept.
constexpr std::uint64_t kDefaultKindsPerCycle = 25;

// Each array element becomes one line of the prompt. Neighbouring literals without a comma between
// them form a single element, so a comma added or lost changes the line breaks the model sees.
constexpr std::string_view kKindsSystemLines[] = {
    "You are told a list of NUMBERED names pulled out of someone's personal memory, each with a short snippet of "
    "the text it appeared in. For each one, say what it actually is:",
    "- person \u2014 a human being",
    "- org \u2014 a company, team, or institution",
    "- product \u2014 a tool, app, model, service, or piece of hardware",
    "- place \u2014 a city, region, address, or venue",
    "- project \u2014 a named piece of work, plan, or initiative",
    "- event \u2014 a meeting, launch, or dated occurrence",
    "- handle \u2014 an @username",
    "- not_an_entity \u2014 NOT a name at all: two capitalized words that happen to sit next to each other in a "
    "sentence (\"Chief Technology\", \"Inevitability Frame\", \"Original Documents\"), a fragment, or a generic "
    "phrase. Be strict here; most junk looks like a name until you read the snippet.",
    "Output STRICT JSON only: {\"entities\": [{\"entity\": 1, \"kind\": \"person\"}, ...]} \u2014 one entry per "
    "input name, no prose.",
};

// Newlines become spaces before the trim, so one at either end disappears: "  Met Alice\nat the
// office \n" gives "Met Alice at the office". Without this a snippet could break the two-line
// layout of its NAME entry.
std::string one_line(std::string_view text) {
  std::string line(text);
  std::replace(line.begin(), line.end(), '\n', ' ');
  return std::string(util::trim(line));
}

}  // namespace

std::string kinds_user_prompt(const std::vector<KindCandidate>& batch) {
  std::string out = "Classify each name:\n\n";
  // The number shown is the position in the batch counted from 1, not the entity's database id, so
  // an answer can be resolved only against the same batch in the same order.
  for (std::size_t i = 0; i < batch.size(); ++i) {
    out += "NAME " + std::to_string(i + 1) + ": " + batch[i].canonical + "\n";
    out += "  seen in: " + one_line(batch[i].snippet) + "\n\n";
  }
  out += "JSON only.";
  return out;
}

std::string kinds_system_prompt() {
  std::string out;
  for (std::string_view line : kKindsSystemLines) {
    // The separator goes before every line but the first, so the prompt does not end in a newline.
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

nlohmann::json parse_plain_answer(std::string_view answer) {
  auto value = util::parse_json(util::strip_code_fence(answer));
  // Prose in place of JSON is no error here: null carries no verdicts, and classify_kinds then
  // writes nothing.
  if (!value) return nullptr;
  return std::move(*value);
}

Result<nlohmann::json> ask_entity_model(const MemoryConfig& config, std::string_view user, std::string_view system,
                                        std::string_view lane, std::string_view failure_context) {
  // The lane's error is dropped at this point; if the plain completion fails as well, its error is
  // the one the caller gets.
  if (auto value = structured::call_lane(config, user, system, lane)) return std::move(*value);
  auto answer = llm::llm_complete(config, user, system);
  if (!answer) return fail(answer.error().context(std::string(failure_context)));
  return parse_plain_answer(*answer);
}

// Selects, asks, then writes, using one `batch` throughout, because the verdict numbers refer to
// positions in it.
Result<std::uint64_t> classify_kinds(db::Database& db, const MemoryConfig& config, std::uint64_t batch_size) {
  if (auto s = ensure_tables_locked(db); !s) return fail(s.error());
  auto batch = unclassified_candidates(db, batch_size);
  if (!batch) return fail(batch.error().context("select unclassified entities"));
  // Leaves before the model is asked, so an idle cycle or a batch size of 0 costs no request.
  if (batch->empty()) return std::uint64_t{0};

  auto answer = ask_entity_model(config, kinds_user_prompt(*batch), kinds_system_prompt(), "entity_kinds",
                                 "entity-kinds llm_completion");
  if (!answer) return fail(answer.error());

  std::vector<KindVerdict> verdicts;
  // A plain answer may be null, an array or a bare value; each of these leaves `verdicts` empty.
  if (answer->is_object()) {
    if (auto items = answer->find("entities"); items != answer->end())
      verdicts = collect_kind_verdicts(*items, batch->size());
  }
  // Must come before the write, which also marks the names an answer left out. Going on with no
  // verdicts would risk using up the batch on an unusable answer.
  if (verdicts.empty()) return std::uint64_t{0};

  // A set, so two verdicts for one name count once. With verdicts for the first and third of three
  // names, the second is missing here and is stored as 'unjudged'.
  std::set<std::size_t> judged;
  for (const KindVerdict& v : verdicts) judged.insert(v.index);
  std::uint64_t written = 0;
  if (auto s = apply_kind_verdicts(db, *batch, verdicts, judged, written); !s) return fail(s.error());
  return written;
}

std::uint64_t kinds_per_cycle() {
  // "+7" gives 7, while "", "x", "-3" and " 4" give 25. A value of 0 is valid and makes the pass
  // select nothing.
  return util::parse_u64(env::get("ORV_ENTITY_KINDS_PER_CYCLE")).value_or(kDefaultKindsPerCycle);
}

void run_kinds_cycle(db::Database& db, const MemoryConfig& config) {
  auto written = classify_kinds(db, config, kinds_per_cycle());
  if (!written) {
    // The error ends here, so the daemon's cycle goes on. chain() prints the context together with
    // its cause.
    write_stderr_line("[entity-kinds] non-fatal: " + written.error().chain());
    return;
  }
  if (*written > 0) write_stderr_line("[entity-kinds] " + std::to_string(*written) + " name(s) classified");
}

}  // namespace orv::memory::entities
