// The skill-run kind; see skill_run_kind.h.
#include "scheduler/skill_run_kind.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "net/http_status.h"
#include "db/database.h"
#include "gateway/base_url.h"
#include "memory/citation_audit.h"
#include "project/root.h"
#include "run_state/run_state.h"
#include "scheduler/after_run.h"
#include "scheduler/gateway_endpoints.h"
#include "scheduler/gateway_turn.h"
#include "scheduler/kinds.h"
#include "scheduler/notify_kind.h"
#include "scheduler/report_check.h"
#include "scheduler/run_records.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::scheduler {
namespace {

using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

// Runs a scheduled skill as one turn of the gateway and records how it went. run_skill_run_task
// reads the payload, fire posts it together with the previous run's report, and the returned Turn
// is graded, lowered if declared tools went unused or the citation audit says so, and stored. A
// payload that cannot be read skips the request but is recorded along the same path. Members of
// the answer are read through helpers that give nothing for a missing or wrongly typed value, so
// an odd reply leads to defaults and not to an exception.
constexpr std::size_t kBlockChars = 3000;
// These 2986 characters plus the 13 of the newline and closing tag make 2999, which stays within
// kBlockChars.
constexpr std::size_t kBlockKeptChars = 2986;
constexpr std::size_t kDeliverMaxChars = 20;
constexpr std::uint64_t kTurnBudgetMsDefault = 900000;

template <class J>
std::string dump(const J& j) {
  return j.dump(-1, ' ', false, J::error_handler_t::replace);
}

// Accepts 1 to 20 ASCII letters from a to z; "Chat", "chat2" and an empty word all fail.
bool lower_word(std::string_view s) {
  return !s.empty() && s.size() <= kDeliverMaxChars &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// The pointer refers into the answer and is good only while that object lives unchanged. A member
// that is present but null gives a pointer to a JSON null, not nullptr.
const json* member(const json& answer, const char* name) {
  if (!answer.is_object()) return nullptr;
  auto it = answer.find(name);
  return it == answer.end() ? nullptr : &*it;
}

std::optional<bool> bool_member(const json& answer, const char* name) {
  const json* v = member(answer, name);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<std::string> string_member(const json& answer, const char* name) {
  const json* v = member(answer, name);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// What the gateway's turn came back with, when it came back at all.
struct Turn {
  std::string message;
  bool answered = false;  // a 2xx answer
  // Stays an empty object unless a 2xx body parses as JSON, so later lookups find nothing.
  json answer = json::object();
};

// A failed setup, a failed send and a status outside 2xx each return early with answered still
// false. A 2xx answer holding an "error" string does count as answered, but its message then
// begins with "skill_run:" instead of "ok".
Turn fire(const KindContext& ctx, const SkillRunPayload& payload) {
  json body = {{"skillId", payload.skill_id}, {"conversationId", payload.conversation_id}};
  if (auto block = run_state_block(*ctx.core, ctx.row.id))
    body["runState"] = *block;
  else
    body["runState"] = nullptr;
  // runState is sent as null when there is nothing to tell, but deliver is left out of the body
  // altogether.
  if (auto deliver = skill_run_deliver(ctx.payload)) body["deliver"] = *deliver;

  const std::uint64_t secs = gateway_turn_timeout_secs(
      "ORV_GATEWAY_CLI_TURN_TIMEOUT_MS", kTurnBudgetMsDefault, "ORV_SKILL_FIRE_TIMEOUT_SECS");
  const std::string base = gateway::base_url(project::Root{ctx.root});
  const GatewayReply reply =
      post_gateway(base, gateway_path::skill_fire, dump(body), scheduler_secret(), secs);
  const net::HttpResponse& r = reply.response;
  Turn turn;
  if (r.failure == net::HttpFailure::Setup) {
    turn.message = fmt::format("skill_run: client build failed: {}", r.message);
    return turn;
  }
  if (!r.ok()) {
    // The kind of failure and the address only: a client time-out is graded
    // like any other failed send, never as a turn that may still be running.
    turn.message = fmt::format("skill_run: POST failed: error sending request for url ({}{})",
                               base, gateway_path::skill_fire);
    return turn;
  }
  if (r.status() < 200 || r.status() > 299) {
    turn.message = fmt::format("skill_run: gateway {}: {}", net::status_text(r.status()), r.body);
    return turn;
  }
  turn.answered = true;
  // A 2xx body that is not JSON is no failure here: the answer stays empty and the message reports
  // 0 chars.
  if (auto parsed = util::parse_json(r.body)) turn.answer = std::move(*parsed);
  const std::int64_t chars = answer_response_chars(turn.answer).value_or(0);
  if (auto error = string_member(turn.answer, "error"))
    turn.message = "skill_run: " + *error;
  else
    turn.message = fmt::format("ok (skill_id={}, {} chars)", payload.skill_id, chars);
  return turn;
}

// "declared {n} tool(s), …" when the skill used none of the tools it declared.
std::string unused_tools_reason(const json& answer) {
  std::size_t declared = 0;
  if (const json* d = member(answer, "toolsDeclared"); d && d->is_array()) declared = d->size();
  std::vector<std::string> names;
  if (const json* c = member(answer, "toolsCalled"); c && c->is_array())
    for (const auto& name : *c)
      if (name.is_string()) names.push_back(name.get<std::string>());
  // Entries that are not strings were skipped above, so ["a", 5] with two tools declared reads
  // "declared 2 tool(s), used none of them (called: a)", and [5] alone reads as nothing called.
  if (names.empty()) return fmt::format("declared {} tool(s), called nothing at all", declared);
  return fmt::format("declared {} tool(s), used none of them (called: {})", declared,
                     fmt::join(names, ", "));
}

}  // namespace

std::optional<SkillRunPayload> parse_skill_run_payload(std::string_view payload) {
  auto parsed = util::parse_json(payload);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto id = parsed->find("skill_id");
  auto conversation = parsed->find("conversation_id");
  if (id == parsed->end() || conversation == parsed->end() || !conversation->is_string())
    return std::nullopt;
  SkillRunPayload out;
  // The parser stores non-negative integers as unsigned, so 7 comes here and -7 goes to the next
  // branch. This test has to come first because is_number_integer is true for unsigned values too,
  // and one above the int64 maximum must be refused, not wrapped. A float such as 7.0 is refused
  // as well.
  if (id->is_number_unsigned()) {
    const auto v = id->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    out.skill_id = static_cast<std::int64_t>(v);
  } else if (id->is_number_integer()) {
    out.skill_id = id->get<std::int64_t>();
  } else {
    return std::nullopt;
  }
  out.conversation_id = conversation->get<std::string>();
  return out;
}

// Surrounding space is trimmed before the check, so " chat " gives "chat", while a word that fails
// the check is treated as if none had been given.
std::optional<std::string> skill_run_deliver(std::string_view payload) {
  auto parsed = util::parse_json(payload);
  if (!parsed) return std::nullopt;
  auto deliver = string_member(*parsed, "deliver");
  if (!deliver) return std::nullopt;
  const std::string_view word = util::trim(*deliver);
  if (!lower_word(word)) return std::nullopt;
  return std::string(word);
}

std::optional<std::string> run_state_block(db::Database& core, std::int64_t task_id) {
  const auto state = run_state::load(core, task_id);
  // Without an earlier report there is no block at all; the run id, lens, time and headline are
  // optional parts that are left out one by one.
  if (!state || !state->last_report) return std::nullopt;
  std::string text = "<run_state>\nYour previous run";
  if (state->last_run_id) text += fmt::format(" (#{})", *state->last_run_id);
  if (state->lens) text += fmt::format(", lens {}", *state->lens);
  // updated_at is stored in UTC.
  if (!state->updated_at.empty()) text += fmt::format(", at {} UTC", state->updated_at);
  text += fmt::format(": {}\n", state->last_status.value_or("unknown"));
  if (state->last_headline) text += fmt::format("Headline then: {}\n", *state->last_headline);
  text += "Report then (K=1, for \"since last time\" only \u2014 do not repeat it):\n";
  text += *state->last_report;
  text += "\n</run_state>";
  // Length is counted in characters, not bytes. A text of 3001 characters loses its last 15, which
  // takes the whole closing tag with it, so the tag is added back exactly once.
  if (util::utf8_length(text) > kBlockChars)
    text = util::first_chars(text, kBlockKeptChars) + "\n</run_state>";
  return text;
}

std::optional<std::string> answer_response_text(const json& answer) {
  return string_member(answer, "response");
}

std::optional<std::int64_t> answer_response_chars(const json& answer) {
  const json* v = member(answer, "response");
  if (!v || !v->is_string()) return std::nullopt;
  // This is the size in bytes, so accented letters count more than once.
  return static_cast<std::int64_t>(v->get_ref<const std::string&>().size());
}

bool names_entities_lookup(const json& value) {
  if (!value.is_array()) return false;
  // Matching the end of the name also accepts a tool name that carries a prefix before
  // "entities_lookup".
  return std::any_of(value.begin(), value.end(), [](const json& v) {
    return v.is_string() && v.get_ref<const std::string&>().ends_with("entities_lookup");
  });
}

void run_skill_run_task(const KindContext& ctx) {
  db::Database& core = *ctx.core;
  // Read before the request goes out, because lane_totals is later given this time as the start of
  // the run.
  const std::string start = db_now(core);
  const auto run_id = open_run(ctx);

  const auto payload = parse_skill_run_payload(ctx.payload);
  Turn turn;
  if (payload)
    turn = fire(ctx, *payload);
  else
    turn.message =
        fmt::format("skill_run: bad payload (need {{skill_id, conversation_id}}): {}", ctx.payload);

  // The ordered JSON type keeps keys in the order they are added, so the stored text begins with
  // skill_run and payload.
  ordered meta = {{"skill_run", true}, {"payload", ctx.payload}};
  if (payload) {
    const run_state::LaneTotals lanes =
        run_state::lane_totals(core, payload->conversation_id, start);
    meta["history_chars"] = lanes.history;
    meta["state_chars"] = lanes.run_state;
    meta["preflight_chars"] = lanes.user_text;
  }
  if (const json* d = member(turn.answer, "toolsDeclared")) meta["tools_declared"] = *d;
  if (const json* c = member(turn.answer, "toolsCalled")) meta["tools_called"] = *c;
  // An absent or non-boolean member compares unequal to true, so the key appears only for a real
  // true.
  if (bool_member(turn.answer, "toolsUnused") == true) meta["tools_unused"] = true;

  KindOutcome out;
  out.message = turn.message;
  out.log_meta = dump(meta);
  // With no run record opened there is nothing to grade or close, so the task ends through
  // after_run with the message and log metadata alone.
  if (!run_id) {
    after_run(ctx, run_id, out);
    return;
  }

  const std::optional<std::string> response = answer_response_text(turn.answer);
  const std::int64_t chars = answer_response_chars(turn.answer).value_or(0);
  const std::optional<bool> delivered = bool_member(turn.answer, "delivered");
  GradedOutcome graded = grade_outcome(turn.message, turn.answered, chars, delivered);
  // Only a success is lowered to degraded; a turn already graded otherwise keeps the reason it was
  // given.
  if (bool_member(turn.answer, "toolsUnused") == true && graded.status == run_status::did_the_job) {
    graded.reason = unused_tools_reason(turn.answer);
    graded.status = run_status::degraded;
  }
  // A copy, because the citation verdict goes into the run record only; the log metadata was
  // already written out from meta.
  ordered run_meta = meta;
  if (response) {
    bool lookup = false;
    if (const json* c = member(turn.answer, "toolsCalled")) lookup = names_entities_lookup(*c);
    // The declared tools are consulted only when the called ones do not include the lookup, so
    // either list is enough.
    if (!lookup)
      if (const json* d = member(turn.answer, "toolsDeclared")) lookup = names_entities_lookup(*d);
    // If the memory database cannot be opened the audit is skipped and the grade stands.
    if (auto memory = db::Database::open_immutable((ctx.root / "memory.db").string())) {
      if (auto verdict = memory::entities::audit_citations(**memory, *response, lookup)) {
        // The verdict may replace only a success, so a run already degraded for unused tools keeps
        // that reason. The verdict itself is stored in the metadata either way.
        if (graded.status == run_status::did_the_job) {
          graded.status = verdict->status;
          graded.reason = verdict->reason;
        }
        run_meta["citations"] = memory::entities::to_json(*verdict);
      }
    }
  }

  out.status = graded.status;
  out.reason = graded.reason;
  // An answered turn without response text records 0, while an unanswered one leaves the field
  // empty, which keeps the two apart.
  if (turn.answered) out.output_chars = chars;
  out.delivered_to = string_member(turn.answer, "deliveryTarget");
  out.delivery_ok = delivered;
  out.run_meta = dump(run_meta);

  // The run record is closed before the run state is recorded, and both
  // before today's count.
  (void)log_task_run(core, ctx.row.id, ctx.row.name, out.message, out.log_meta);
  (void)core.finish_task_run(*run_id, out.status, out.reason, out.output_chars, out.delivered_to,
                             out.delivery_ok, out.run_meta);
  RunStateRecord record;
  record.task_id = ctx.row.id;
  record.task_name = ctx.row.name;
  record.run_id = run_id;
  record.status = out.status;
  // Left empty when the answer held no response string.
  record.reply = response;
  record_run_state(core, record);
  (void)count_daily_run(core);
  // This path closes the run itself and does not pass through after_run, so it has to rearm the
  // task here. Results of the writes above are discarded, so a reported failure in one does not
  // keep control from getting here.
  rearm(ctx);
}

}  // namespace orv::scheduler
