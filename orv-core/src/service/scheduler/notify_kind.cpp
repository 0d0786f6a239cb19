// The notify kind and outcome grading; see notify_kind.h.
#include "scheduler/notify_kind.h"

#include <fmt/format.h>

#include <chrono>

#include "net/http_status.h"
#include "scheduler/schedule_text.h"
#include "db/database.h"
#include "gateway/base_url.h"
#include "scheduler/after_run.h"
#include "scheduler/gateway_endpoints.h"
#include "scheduler/kinds.h"
#include "user_time/user_time.h"
#include "util/env.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::scheduler {
namespace {

using json = nlohmann::json;

// Posts a reminder or check-in to the gateway and decides how a run is graded. For a notify task
// the payload becomes a NotifyRequest, then a JSON body, and post_notify turns the gateway's reply
// into a status, a destination and a delivery flag that after_run records. That path takes its
// status directly from the reply. grade_outcome is separate: it works from a message's wording,
// for kinds that produce output and may deliver it. In both, an empty delivery flag means that no
// delivery result is known or applies, while false means that it failed.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Accepts a body that is no object, since a reply that cannot be parsed arrives here as JSON null
// and then yields the fallback.
std::string reason_member(const json& body, std::string_view fallback) {
  if (body.is_object())
    if (auto it = body.find("reason"); it != body.end() && it->is_string())
      return it->get<std::string>();
  return std::string(fallback);
}

// Only a JSON true counts; a string such as "yes" or a number does not. The type is tested before
// get, which would throw on a mismatch.
bool true_member(const json& body, const char* name) {
  if (!body.is_object()) return false;
  auto it = body.find(name);
  return it != body.end() && it->is_boolean() && it->get<bool>();
}

NotifyOutcome still_working(std::uint64_t secs) {
  return {fmt::format("no answer from the gateway after {} s; it was still working, so the "
                      "check-in may still go out",
                      secs),
          std::nullopt, run_status::unknown, std::nullopt};
}

}  // namespace

// A payload that is no JSON object is itself the text. An object with neither a string text nor a
// true checkin is also kept whole, so {"checkin":"yes"} is sent as literal text.
NotifyRequest read_notify_payload(std::string_view payload) {
  NotifyRequest req;
  std::string text(payload);
  if (auto parsed = util::parse_json(payload); parsed && parsed->is_object()) {
    auto t = parsed->find("text");
    auto c = parsed->find("checkin");
    req.checkin = c != parsed->end() && c->is_boolean() && c->get<bool>();
    if (t != parsed->end() && t->is_string()) {
      text = t->get<std::string>();
    } else if (req.checkin) {
      // Without this, a check-in that has no text would carry its own raw JSON as the text.
      text.clear();
    }
  }
  req.text = std::string(util::trim(text));
  return req;
}

std::string notify_body(const NotifyRequest& request, std::int64_t task_id,
                        const std::optional<std::string>& scheduled_for) {
  json body = json::object();
  // A check-in sends nothing but its flag; text and reminder id are left out even when present.
  if (request.checkin) {
    body["checkin"] = true;
    return dump(body);
  }
  body["text"] = request.text;
  if (scheduled_for) {
    // The id uses whole minutes since the epoch, rounded down: task 4 at 2026-01-01T00:01:30.500Z
    // gives "4:29453761". A time that cannot be parsed only leaves the id out, and the text is
    // still sent.
    if (auto at = user_time::parse_db_datetime(*scheduled_for)) {
      const auto minutes =
          std::chrono::floor<std::chrono::minutes>(*at).time_since_epoch().count();
      body["reminder_id"] = fmt::format("{}:{}", task_id, minutes);
    }
  }
  return dump(body);
}

std::uint64_t checkin_timeout_secs(bool checkin, const std::optional<std::string>& value) {
  if (!checkin) return 30;
  if (!value) return 150;
  // Cleaning comes before parsing, so a value with quotes and a trailing comment, such as "600" #
  // ten minutes, still reads as 600.
  auto n = util::parse_u64(clean_schedule_text(*value));
  if (!n) return 150;
  return *n <= 30 ? 30 : *n;
}

// The checks run from the outside in: client setup, transport, HTTP status, then the answer's
// members. Each step relies on the earlier ones having passed.
NotifyOutcome post_notify(std::string_view base_url, const std::optional<std::string>& secret,
                          std::string body, bool checkin, std::uint64_t timeout_secs) {
  GatewayReply reply = post_gateway(base_url, gateway_path::notify, std::move(body), secret,
                                    timeout_secs);
  const net::HttpResponse& r = reply.response;
  if (r.failure == net::HttpFailure::Setup)
    return {fmt::format("notify: client build failed: {}", r.message), std::nullopt,
            run_status::could_not, std::nullopt};
  if (!r.ok()) {
    // A check-in that timed out after connecting may still be handled by the gateway, so its
    // result is unknown. A refused connection, or a time-out of a plain reminder, is a failure.
    if (checkin && r.failure == net::HttpFailure::TimedOut && reply.connected)
      return still_working(timeout_secs);
    return {fmt::format("gateway unreachable: {}", r.message), std::nullopt,
            run_status::could_not, false};
  }
  if (r.status() < 200 || r.status() > 299)
    return {fmt::format("gateway /chat/notify answered {}", net::status_text(r.status())),
            std::nullopt, run_status::could_not, false};
  // Stays null when the body is not JSON; both member tests then fail and the reply ends as not
  // delivered.
  json answer;
  if (auto parsed = util::parse_json(r.body)) answer = *parsed;
  // A skipped check-in counts as a job done, with no delivery to report.
  if (true_member(answer, "skipped"))
    return {"check-in skipped: " + reason_member(answer, "skipped"), std::nullopt,
            run_status::did_the_job, std::nullopt};
  if (true_member(answer, "delivered"))
    return {std::nullopt, "relay:phone", run_status::did_the_job, true};
  return {"phone not reached (" + reason_member(answer, "not delivered") +
              ") \u2014 shown in the /simple thread instead",
          "gateway:thread", run_status::degraded, false};
}

GradedOutcome grade_outcome(std::string_view message, bool produced_output,
                            std::int64_t output_chars, std::optional<bool> delivery) {
  // Tested first and with exact case, so "Timed Out" does not match and is graded could_not.
  if (message.find("timed out") != std::string_view::npos)
    return {run_status::unknown,
            fmt::format("no response before the client gave up; the gateway may still be "
                        "working \u2014 {}",
                        message)};
  if (message.size() >= 4 && message.starts_with("ok (")) {
    if (produced_output && output_chars != 0) {
      // An empty delivery flag passes as success because no delivery was asked for; only an
      // explicit false degrades the run.
      if (delivery.value_or(true)) return {run_status::did_the_job, std::nullopt};
      return {run_status::degraded, "produced output but delivery failed"};
    }
    return {run_status::could_not, "empty response"};
  }
  if (message.empty()) return {run_status::could_not, ""};
  return {run_status::could_not, std::string(message)};
}

void run_notify_task(const KindContext& ctx) {
  // Without a core there is no stored time, and the reminder goes out without an id.
  const std::optional<std::string> scheduled_for =
      ctx.core ? ctx.core->get_task_next_run_at(ctx.row.id) : std::nullopt;
  const auto run_id = open_run(ctx);
  const NotifyRequest req = read_notify_payload(ctx.payload);
  KindOutcome out;
  json meta = {{"notify", true}, {"checkin", req.checkin}, {"chars", req.text.size()}};
  out.log_meta = dump(meta);
  out.run_meta = out.log_meta;
  const char* word = req.checkin ? "check-in" : "reminder";
  // Only a reminder needs text; a check-in with none is still posted.
  if (req.text.empty() && !req.checkin) {
    out.message = "notify payload carries no text";
    out.status = run_status::could_not;
    out.reason = out.message;
  } else {
    const std::uint64_t secs =
        checkin_timeout_secs(req.checkin, env::get("ORV_CHECKIN_TIMEOUT_SECS"));
    NotifyOutcome n = post_notify(gateway::base_url(project::Root{ctx.root}), scheduler_secret(),
                                  notify_body(req, ctx.row.id, scheduled_for), req.checkin, secs);
    if (n.status == run_status::did_the_job) {
      // A destination decides the wording first. A skipped check-in has none, so its own message
      // is used as it stands, without the word and status that failures get in front.
      if (n.delivered_to) out.message = fmt::format("{} delivered to {}", word, *n.delivered_to);
      else if (n.message) out.message = *n.message;
      else out.message = "done";
    } else {
      out.message = fmt::format("{} {}: {}", word, n.status, n.message.value_or(""));
    }
    out.status = n.status;
    out.delivered_to = n.delivered_to;
    out.delivery_ok = n.delivery_ok;
    out.reason = n.message;
  }
  after_run(ctx, run_id, out);
}

}  // namespace orv::scheduler
