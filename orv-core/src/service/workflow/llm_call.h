// The workflow LLM call: one prompt answered by the provider chosen in the
// project's gateway console settings (gateway.db under the project root,
// read afresh on every call). It never fails towards its caller: the answer
// text, trimmed, or the empty text after a "[Workflow] raw_llm_call failed"
// line on standard error. Keys go only into request headers and never into
// a log line; no redirect is followed. Safe from any thread; the watchdog
// keep-alive runs for the whole call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::workflow {

// The console's database of the project: <project root>/MCP-servers/
// orv-console/gateway.db (computed only).
std::filesystem::path workflow_gateway_db();

// One value of the console's `gateway_settings` in `db` (default: the
// project's); none when the file, the table, the row or a text value is
// missing. The file is never created.
std::optional<std::string> gateway_setting(std::string_view key);
std::optional<std::string> gateway_setting(const std::filesystem::path& db, std::string_view key);

// The answer to `prompt`, or the empty text. Logs "[Workflow] raw_llm_call
// ({provider}) responded in {ms}ms ({bytes} chars)" or "[Workflow]
// raw_llm_call failed ({provider}): {error}" on standard error.
std::string raw_llm_call(std::string_view prompt);
std::string raw_llm_call(std::string_view prompt, const std::filesystem::path& gateway_db);

// One chat completion: POST `endpoint` with "Bearer {key}" only when the key
// is not empty; body model, max_tokens 1024, stream false, the system text
// "Be concise." and the prompt. The trimmed `choices[0].message.content`, or
// the empty text when the answer holds none. Errors: the HTTP client's
// (30 s limit), "HTTP {status}" outside 200-299, a body that is not JSON.
Result<std::string> chat_completion_request(std::string_view endpoint, std::string_view api_key,
                                            std::string_view model, std::string_view prompt);

// The Anthropic messages request ("x-api-key", "anthropic-version"
// 2023-06-01, max_tokens 1024, the prompt as the one user message): the
// trimmed text of the first "text" block of `content`, or the empty text.
Result<std::string> anthropic_messages_request(std::string_view endpoint, std::string_view api_key,
                                               std::string_view model, std::string_view prompt);

// `claude -p --model {model} --output-format text --no-session-persistence`
// from PATH with the prompt on standard input, without ANTHROPIC_API_KEY and
// CLAUDECODE in its environment. Ended with everything it started after
// ORV_WORKFLOW_CLAUDE_TIMEOUT_SECS (default 600): "claude CLI error: timed
// out after {n}s". A non-zero exit: "claude CLI error: {standard error}".
Result<std::string> claude_cli_request(std::string_view model, std::string_view prompt);

// ORV_WORKFLOW_CLAUDE_TIMEOUT_SECS trimmed as a positive whole number, else 600.
std::uint64_t claude_timeout_secs();

}  // namespace orv::workflow
