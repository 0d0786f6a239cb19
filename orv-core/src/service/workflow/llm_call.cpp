// The workflow LLM call: settings, the three transports, the log lines.
#include "workflow/llm_call.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>

#include "config/gateway_setting.h"
#include "gateway/base_url.h"
#include "llm/llm_http.h"
#include "llm/watchdog_keepalive.h"
#include "process/bounded_run.h"
#include "project/gateway_db_path.h"
#include "project/project_root.h"
#include "util/env.h"
#include "util/json_instances.h"
#include "util/text.h"
#include "workflow/providers.h"

namespace orv::workflow {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Used by post_json, and so by both HTTP transports; the command line program has its own, longer
// limit.
constexpr std::chrono::milliseconds kHttpLimit{30'000};
constexpr std::uint64_t kDefaultClaudeTimeoutSecs = 600;
// What the program may write on each stream; enough for any answer.
constexpr std::size_t kClaudeStreamCap = 64 * 1024 * 1024;

// The reply of a POST, or "HTTP {status}" outside 200-299, or a body that
// does not read as JSON.
Result<json> post_json(std::string_view endpoint,
                       std::vector<std::pair<std::string, std::string>> headers,
                       const json& body) {
  llm::HttpRequest request;
  request.url = std::string(endpoint);
  request.headers = std::move(headers);
  request.body = body.dump();
  request.timeout = kHttpLimit;
  auto reply = llm::http_send(request);
  if (!reply) return fail(reply.error());
  // The error holds the status alone. A provider may repeat the key in its error body, and this
  // text ends up in the log.
  if (reply->status < 200 || reply->status > 299) return fail(fmt::format("HTTP {}", reply->status));
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next line
  // turns into an error.
  json parsed = json::parse(reply->body, nullptr, false);
  if (parsed.is_discarded()) return fail("error decoding response body: not JSON");
  return parsed;
}

std::string trimmed(std::string_view text) { return std::string(util::trim(text)); }

// The settings page of the gateway's console.
std::string console_settings_link() {
  return gateway::base_url(project::Root{project::resolve_project_root()}) + "/settings";
}

// Picks the transport from the settings and runs it. The target has two layers: an empty optional
// means that the provider's name is not known, an error inside it means that a known provider
// lacks something, such as its base URL.
Result<std::string> run_provider(const std::string& provider, const fs::path& db,
                                 std::string_view prompt) {
  // Holds db by reference, so the lookup must not be kept beyond this call.
  const SettingLookup lookup = [&db](std::string_view key) { return gateway_setting(db, key); };
  auto target = provider_target(provider, lookup);
  if (!target) {
    return fail(fmt::format(
        "No LLM provider configured (gateway.db llm_provider='{}'). Open {} and select a provider.",
        provider, console_settings_link()));
  }
  if (!*target) return fail(target->error());
  const ProviderTarget& row = **target;
  // There is no default label, so a compiler that checks switches can point out a new transport
  // without a case; the return below covers a value outside the enum.
  switch (row.transport) {
    case LlmTransport::chat_completions:
      return chat_completion_request(row.endpoint, row.api_key, row.model, prompt);
    case LlmTransport::anthropic_messages:
      return anthropic_messages_request(row.endpoint, row.api_key, row.model, prompt);
    case LlmTransport::claude_cli:
      return claude_cli_request(row.model, prompt);
  }
  return fail("unknown transport");
}

}  // namespace

// The fixed path is the fallback for when gateway_db_path finds no answer.
fs::path workflow_gateway_db() {
  const fs::path root = project::resolve_project_root();
  auto path = project::gateway_db_path(root);
  return path ? *path : root / "MCP-servers" / "orv-console" / "gateway.db";
}

std::optional<std::string> gateway_setting(std::string_view key) {
  return gateway_setting(workflow_gateway_db(), key);
}

std::optional<std::string> gateway_setting(const fs::path& db, std::string_view key) {
  return config::gateway_setting(db, key);
}

// An answer of an unexpected shape is an empty text and not an error, so raw_llm_call logs it as a
// response of 0 chars. Errors come from post_json alone.
Result<std::string> chat_completion_request(std::string_view endpoint, std::string_view api_key,
                                            std::string_view model, std::string_view prompt) {
  std::vector<std::pair<std::string, std::string>> headers = {{"content-type", "application/json"}};
  if (!api_key.empty()) headers.emplace_back("authorization", fmt::format("Bearer {}", api_key));
  // With "stream" false the answer is one JSON document, which is what post_json can parse.
  const json body = {
      {"model", model},
      {"max_tokens", 1024},
      {"stream", false},
      {"messages",
       json::array({{{"role", "system"}, {"content", "Be concise."}},
                    {{"role", "user"}, {"content", prompt}}})},
  };
  auto reply = post_json(endpoint, std::move(headers), body);
  if (!reply) return fail(reply.error());
  const json& doc = *reply;
  if (!doc.is_object()) return std::string();
  const auto choices = doc.find("choices");
  // Each level is checked for its type before it is opened: front() on an empty array is
  // undefined, and get_ref on a value that is no string throws. A null "content" ends here as the
  // empty text.
  if (choices == doc.end() || !choices->is_array() || choices->empty()) return std::string();
  const json& first = choices->front();
  if (!first.is_object()) return std::string();
  const auto message = first.find("message");
  if (message == first.end() || !message->is_object()) return std::string();
  const auto content = message->find("content");
  if (content == message->end() || !content->is_string()) return std::string();
  return trimmed(content->get_ref<const std::string&>());
}

// Unlike the chat request, this one sends its key header even when the key is empty.
Result<std::string> anthropic_messages_request(std::string_view endpoint, std::string_view api_key,
                                               std::string_view model, std::string_view prompt) {
  std::vector<std::pair<std::string, std::string>> headers = {
      {"x-api-key", std::string(api_key)},
      {"anthropic-version", "2023-06-01"},
      {"content-type", "application/json"},
  };
  const json body = {
      {"model", model},
      {"max_tokens", 1024},
      {"messages", json::array({{{"role", "user"}, {"content", prompt}}})},
  };
  auto reply = post_json(endpoint, std::move(headers), body);
  if (!reply) return fail(reply.error());
  const json& doc = *reply;
  if (!doc.is_object()) return std::string();
  const auto content = doc.find("content");
  if (content == doc.end() || !content->is_array()) return std::string();
  // Blocks of other types, such as "tool_use", are passed over until the first "text" block. That
  // block decides: if its text is missing or no string, the answer is empty and later blocks are
  // not tried.
  for (const json& block : *content) {
    if (!block.is_object()) continue;
    const auto type = block.find("type");
    if (type == block.end() || !type->is_string() || *type != "text") continue;
    const auto text = block.find("text");
    if (text == block.end() || !text->is_string()) return std::string();
    return trimmed(text->get_ref<const std::string&>());
  }
  return std::string();
}

std::uint64_t claude_timeout_secs() {
  const auto raw = env::get("ORV_WORKFLOW_CLAUDE_TIMEOUT_SECS");
  if (!raw) return kDefaultClaudeTimeoutSecs;
  const auto value = util::parse_u64(util::trim(*raw));
  // Zero counts as no setting, so the limit cannot be switched off: " 5 " gives 5, while "0" and
  // "abc" give 600.
  return value && *value > 0 ? *value : kDefaultClaudeTimeoutSecs;
}

// Runs the program once, with the prompt on its standard input and not in argv, where the system's
// limit on argument length would apply and process listings would show it.
Result<std::string> claude_cli_request(std::string_view model, std::string_view prompt) {
  process::SpawnOptions options;
  options.argv = {"claude",          "-p",   "--model", std::string(model), "--output-format",
                  "text",            "--no-session-persistence"};
  // nullopt takes the variable out of the child's environment, which differs from setting it to an
  // empty text.
  options.env = {{"ANTHROPIC_API_KEY", std::nullopt}, {"CLAUDECODE", std::nullopt}};
  options.register_child = true;
  // Read once, so the message below names the limit that was really applied.
  const std::uint64_t limit = claude_timeout_secs();
  process::RunLimits limits;
  limits.time_limit = std::chrono::seconds(limit);
  limits.stream_cap = kClaudeStreamCap;
  auto done = process::run_bounded(std::move(options), limits, prompt);
  if (!done) return fail(done.error().chain());
  // Tested before the exit status, so that a time-out is reported as one whatever status the ended
  // program left.
  if (done->timed_out) return fail(fmt::format("claude CLI error: timed out after {}s", limit));
  if (!done->status.success()) {
    // The program may write any bytes; they are made valid UTF-8 before they enter an error text
    // or an answer.
    return fail(fmt::format("claude CLI error: {}", trimmed(util::to_valid_utf8(done->err))));
  }
  return trimmed(util::to_valid_utf8(done->out));
}

std::string raw_llm_call(std::string_view prompt) {
  return raw_llm_call(prompt, workflow_gateway_db());
}

// Turns each error from run_provider into a log line and the empty text. A caller therefore cannot
// tell a failure from an empty answer by the return value; the log line alone shows the
// difference.
std::string raw_llm_call(std::string_view prompt, const fs::path& gateway_db) {
  const auto start = std::chrono::steady_clock::now();
  // Started before the settings are read and stopped once the provider is done, on success and on
  // error alike.
  auto keepalive = llm::WatchdogKeepalive::start();
  // A missing setting becomes the empty name, which run_provider then reports as llm_provider=''.
  const std::string provider = gateway_setting(gateway_db, "llm_provider").value_or("");
  auto answer = run_provider(provider, gateway_db, prompt);
  keepalive.stop();
  if (!answer) {
    std::fprintf(stderr, "[Workflow] raw_llm_call failed (%s): %s\n", provider.c_str(),
                 answer.error().chain().c_str());
    return {};
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  // The size is counted in bytes after trimming, so a letter that takes two bytes in UTF-8 counts
  // twice.
  std::fprintf(stderr, "[Workflow] raw_llm_call (%s) responded in %lldms (%zu chars)\n",
               provider.c_str(), static_cast<long long>(ms), answer->size());
  return *std::move(answer);
}

}  // namespace orv::workflow
