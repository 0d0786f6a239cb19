// The actions stage and the run's messages; see actions.h.
#include "automations/actions.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include "net/http_status.h"
#include "automations/templates.h"
#include "mcp_call/tool_call.h"
#include "gateway/base_url.h"
#include "net/http_client.h"
#include "scheduler/gateway_endpoints.h"
#include "scheduler/gateway_turn.h"
#include "user_time/time_text.h"
#include "util/env.h"
#include "util/json.h"
#include "util/text.h"

namespace orv::automations {
namespace {

using json = nlohmann::json;

constexpr std::size_t kContextChars = 8000;
constexpr std::size_t kAnswerErrorChars = 300;
constexpr std::size_t kSummaryEvents = 5;
constexpr std::size_t kSummaryEventChars = 800;
constexpr std::uint64_t kNotifyTimeoutSecs = 10;
constexpr std::uint64_t kChatTimeoutSecs = 120;

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// The member `key` when it is a string, else the empty text.
std::string string_member(const json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::string conversation_id(std::int64_t automation_id) {
  return fmt::format("workbench:automation:{}", automation_id);
}

// What one action left behind: its step record, and on success its result
// for the context of the actions after it.
struct StepResult {
  json record;
  bool ok = false;
  bool rejected = false;
  json result;
};

StepResult run_skill_action(const std::filesystem::path& root, std::int64_t automation_id,
                            std::string_view name, const json& action, std::size_t step,
                            const AutomationEvent& event, const json& context) {
  StepResult r;
  const std::string skill(util::trim(string_member(action, "skill")));
  if (skill.empty()) {
    r.rejected = true;
    r.record = {{"step", step}, {"kind", "skill"}, {"error", "action missing skill"}};
    return r;
  }
  const std::string prompt = string_member(action, "prompt_template");
  const std::string text =
      !prompt.empty()
          ? render_template(prompt, context)
          : fmt::format("New event from automation \"{}\":\n{}", name,
                        template_value_text(event.event));
  const json body = {{"skill", skill},
                     {"conversationId", conversation_id(automation_id)},
                     {"context", util::first_chars(util::to_valid_utf8(text), kContextChars)}};
  const std::uint64_t timeout = scheduler::gateway_turn_timeout_secs(
      "ORV_GATEWAY_CLI_TURN_TIMEOUT_MS", 900000, "ORV_SKILL_FIRE_TIMEOUT_SECS");
  const auto reply =
      scheduler::post_gateway(gateway::base_url(project::Root{root}),
                              scheduler::gateway_path::skill_fire, dump(body),
                              scheduler::scheduler_secret(), timeout);
  const net::HttpResponse& response = reply.response;
  const auto failed = [&](std::string error) {
    r.record = {{"step", step}, {"kind", "skill"}, {"skill", skill}, {"ok", false},
                {"error", std::move(error)}};
    return r;
  };
  if (!response.ok()) return failed(fmt::format("skill-fire {}: {}", skill, response.message));
  const std::string body_text = util::to_valid_utf8(response.body);
  const auto answer = util::parse_json(body_text);
  const bool is_object = answer && answer->is_object();
  if (response.status() < 200 || response.status() > 299) {
    std::optional<std::string> message;
    if (is_object) {
      const auto it = answer->find("error");
      if (it != answer->end() && it->is_string()) message = it->get<std::string>();
    }
    if (!message) message = util::first_chars(body_text, kAnswerErrorChars);
    return failed(fmt::format("skill-fire {} \u2192 {}: {}", skill, response.status(), *message));
  }
  std::string result = body_text;
  if (is_object) {
    const auto it = answer->find("response");
    if (it != answer->end() && it->is_string()) result = it->get<std::string>();
  }
  r.ok = true;
  r.record = {{"step", step}, {"kind", "skill"}, {"skill", skill}, {"ok", true},
              {"result_chars", result.size()}};
  r.result = std::move(result);
  return r;
}

StepResult run_tool_action(const std::filesystem::path& program, const std::filesystem::path& root,
                           const json& action, std::size_t step, const json& context) {
  StepResult r;
  const std::string integration = string_member(action, "integration");
  const std::string tool = string_member(action, "tool");
  if (integration.empty() || tool.empty()) {
    r.rejected = true;
    r.record = {{"step", step}, {"error", "action missing integration/tool"}};
    return r;
  }
  json args = json::object();
  if (action.is_object()) {
    if (const auto it = action.find("args"); it != action.end()) args = *it;
  }
  // The event's values travel only inside this one JSON argument of the
  // child; nothing of them is ever read by a shell.
  const std::string args_text = dump(render_json_templates(args, context));
  auto out = mcp_call::call_tool_via_cli(program, root, integration, tool, args_text);
  if (!out) {
    r.record = {{"step", step}, {"integration", integration}, {"tool", tool}, {"ok", false},
                {"error", out.error().message()}};
    return r;
  }
  r.ok = true;
  r.record = {{"step", step}, {"integration", integration}, {"tool", tool}, {"ok", true},
              {"result_chars", out->size()}};
  auto parsed = util::parse_json(*out);
  r.result = parsed ? std::move(*parsed) : json(std::move(*out));
  return r;
}

bool is_skill_action(const json& action) {
  if (!action.is_object()) return false;
  const auto it = action.find("kind");
  return it != action.end() && it->is_string() && it->get_ref<const std::string&>() == "skill";
}

}  // namespace

ActionsOutcome run_actions(const std::filesystem::path& program,
                           const std::filesystem::path& root, std::int64_t automation_id,
                           std::string_view name, const json& actions,
                           const std::vector<AutomationEvent>& fired,
                           const std::vector<AutomationEvent>& deferred) {
  ActionsOutcome outcome;
  const json none = json::array();
  const json& list = actions.is_array() ? actions : none;
  for (const AutomationEvent& event : fired) {
    json context = trigger_context(event.event);
    json steps = json::array();
    std::size_t step = 0;
    for (const json& action : list) {
      ++step;
      StepResult r = is_skill_action(action)
                         ? run_skill_action(root, automation_id, name, action, step, event, context)
                         : run_tool_action(program, root, action, step, context);
      steps.push_back(std::move(r.record));
      if (r.rejected) {
        outcome.any_failed = true;
        continue;
      }
      if (!r.ok) {
        outcome.any_failed = true;
        break;
      }
      if (is_skill_action(action)) outcome.any_skill_ok = true;
      context[fmt::format("action{}", step)] = std::move(r.result);
    }
    outcome.records.push_back({{"event", event.event}, {"steps", std::move(steps)}});
  }
  for (const AutomationEvent& event : deferred)
    outcome.records.push_back(
        {{"event", event.event}, {"deferred", true}, {"steps", json::array()}});
  return outcome;
}

void send_notify(const json& notify, std::string_view name,
                 const std::vector<AutomationEvent>& fired) {
  const std::string url = string_member(notify, "url");
  if (url.empty()) return;
  const std::string tmpl = string_member(notify, "template");
  const std::string text =
      !tmpl.empty() ? render_template(tmpl, fired.empty() ? json::object()
                                                           : trigger_context(fired.front().event))
                    : fmt::format(":bell: *{}* \u2014 {} new event(s)", name, fired.size());
  const json body = {{"automation", name},
                     {"events_matched", fired.size()},
                     {"text", util::to_valid_utf8(text)},
                     {"timestamp", user_time::rfc3339_utc_text(std::chrono::system_clock::now())}};
  net::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = dump(body);
  request.no_expect_continue = true;
  net::HttpPolicy policy;
  policy.total_timeout = std::chrono::seconds(kNotifyTimeoutSecs);
  policy.max_redirects = 0;
  (void)net::http_send(request, policy);
}

std::string run_summary_message(std::string_view name, const std::vector<AutomationEvent>& fired) {
  std::string message = fmt::format(
      "Automation \"{}\" fired: {} new event(s). Summarize briefly for me \u2014 highlight "
      "what's actionable.\n",
      name, fired.size());
  for (std::size_t i = 0; i < fired.size() && i < kSummaryEvents; ++i)
    message += fmt::format("\nEvent {}:\n{}\n", i + 1,
                           util::first_chars(dump(fired[i].event), kSummaryEventChars));
  if (fired.size() > kSummaryEvents)
    message += fmt::format("\n(+{} more not shown)\n", fired.size() - kSummaryEvents);
  return message;
}

void post_run_to_chat(const std::filesystem::path& root, std::int64_t automation_id,
                      std::string_view name, const std::vector<AutomationEvent>& fired) {
  const json body = {{"message", run_summary_message(name, fired)},
                     {"conversationId", conversation_id(automation_id)},
                     {"system_only", false}};
  const auto reply = scheduler::post_gateway(gateway::base_url(project::Root{root}),
                                             scheduler::gateway_path::automation_emit, dump(body),
                                             scheduler::scheduler_secret(), kChatTimeoutSecs);
  std::string line;
  if (!reply.response.ok())
    line = fmt::format("[automations] post_to_chat for {} failed: {}\n", name,
                       reply.response.message);
  else if (reply.response.status() < 200 || reply.response.status() > 299)
    line = fmt::format("[automations] post_to_chat for {} returned {}\n", name,
                       net::status_text(reply.response.status()));
  else if (env::is_set("DEBUG"))
    line = fmt::format("[automations] post_to_chat ok for {} events={}\n", name, fired.size());
  if (!line.empty()) std::fputs(line.c_str(), stderr);
}

}  // namespace orv::automations
