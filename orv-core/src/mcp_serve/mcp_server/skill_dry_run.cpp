// The console skill's dry run against the gateway; see skill_dry_run.h.
#include "mcp_server/skill_dry_run.h"

#include <fmt/format.h>

#include "gateway/base_url.h"
#include "mcp_server/workspace_files.h"
#include "net/http_status.h"
#include "scheduler/gateway_endpoints.h"
#include "util/env.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::mcp_server {
namespace {

using nlohmann::json;

// Fires a skill once through the gateway in dry-run mode and turns the answer into a short note.
// skill_dry_run sends the request and drops out without a note if no reply arrives; otherwise
// dry_run_note judges the status first, then the body. That second step does no I/O, so it can be
// called with any status and body.
constexpr std::uint64_t kDefaultTimeoutSecs = 600;
constexpr std::size_t kPreviewChars = 400;

std::uint64_t dry_run_timeout_secs() {
  // A value that parse_u64 rejects gives the default; a number it accepts is used as it is, with
  // no upper limit here.
  return util::parse_u64(env::get("ORV_SKILL_DRYRUN_TIMEOUT_SECS")).value_or(kDefaultTimeoutSecs);
}

std::string status_words(long status) {
  const std::string_view reason = net::reason_phrase(status);
  return fmt::format("{} {}", status, reason.empty() ? std::string_view("<unknown status code>") : reason);
}

}  // namespace

std::optional<std::string> dry_run_note(long status, std::string_view body) {
  // Checked before parsing, so a failed request is reported even when its body is not JSON.
  if (status < 200 || status > 299)
    return fmt::format("dry run could not be completed (gateway {})", status_words(status));
  auto reply = util::parse_json(body);
  if (!reply) return std::nullopt;
  // These point into reply and stay null when a member is missing or has another type, so a
  // numeric "error" counts as no error.
  const json* error = nullptr;
  const json* response = nullptr;
  const json* tools = nullptr;
  if (reply->is_object()) {
    if (auto it = reply->find("error"); it != reply->end() && it->is_string()) error = &*it;
    if (auto it = reply->find("response"); it != reply->end() && it->is_string()) response = &*it;
    if (auto it = reply->find("toolsCalled"); it != reply->end() && it->is_array()) tools = &*it;
  }
  // An error wins over a response sent along with it, and even an empty error string is a refusal.
  if (error) return "dry run refused: " + error->get<std::string>();
  const std::string text = response ? response->get<std::string>() : std::string();
  const std::size_t calls = tools ? tools->size() : 0;
  // Trimming serves this test only; the count and preview below use the text as received. Valid
  // JSON that is not an object also ends here.
  if (util::trim(text).empty())
    return std::string(
        "DRY RUN PRODUCED NOTHING \u2014 this skill would deliver an empty message on its schedule. "
        "The cron is armed as requested; fix the prompt or the tools before it fires.");
  // Counted in characters, like the preview limit: 450 characters show the first 400 and an
  // ellipsis, exactly 400 show no ellipsis.
  const std::size_t chars = util::utf8_length(text);
  return fmt::format("dry run OK \u2014 {} chars, {} tool call(s). Preview:\n{}{}", chars, calls,
                     util::first_chars(text, kPreviewChars), chars > kPreviewChars ? "\u2026" : "");
}

std::optional<std::string> skill_dry_run(std::string_view conversation_id, std::int64_t skill_id) {
  const std::string base = gateway::base_url(project::Root{workspace_root()});
  const json body = {{"skillId", skill_id}, {"conversationId", conversation_id}, {"dryRun", true}};
  const auto reply = scheduler::post_gateway(base, scheduler::gateway_path::skill_fire, body.dump(),
                                             scheduler::scheduler_secret(), dry_run_timeout_secs());
  // Must come before status and body are read, as there may be no reply to read them from.
  if (!reply.response.ok()) return std::nullopt;
  return dry_run_note(reply.response.status(), reply.response.body);
}

}  // namespace orv::mcp_server
