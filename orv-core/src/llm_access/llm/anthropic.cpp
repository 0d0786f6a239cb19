// The Anthropic messages provider and the extraction model probe.
#include "llm/anthropic.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "config/memory_config.h"
#include "llm/key_masking.h"
#include "llm/worker_call.h"
#include "llm/llm_http.h"
#include "llm/structured_schema.h"
#include "util/env.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::llm {
namespace {

using nlohmann::json;

constexpr const char* kVersion = "2023-06-01";
constexpr const char* kProbeDefaultModel = "claude-haiku-4-5";

// Used only for the truncation check and for error texts, so a missing or non-text reason becomes
// "?" instead of failing the request.
std::string stop_reason_of(const json& reply) {
  auto it = reply.find("stop_reason");
  return it != reply.end() && it->is_string() ? it->get<std::string>() : std::string("?");
}

// The worker's side: one request, the reply read into the text the caller
// gets. Owns copies of everything it uses, the keys to mask included (read
// on the caller's thread: the worker may outlive the call), since the
// caller may give up on it and return first.
Reply anthropic_request(const std::string& url, const std::string& key, const std::string& body,
                        bool structured, std::uint64_t timeout_secs,
                        const std::vector<std::string>& keys) {
  HttpRequest request;
  request.url = url;
  request.headers = {
      {"x-api-key", key}, {"anthropic-version", kVersion}, {"content-type", "application/json"}};
  request.body = body;
  request.timeout = std::chrono::seconds(timeout_secs);
  auto sent = http_send(request);
  // Transport errors, like the error body below, pass through mask_keys before they are returned,
  // because their text may repeat a configured key.
  if (!sent) return fail(mask_keys(sent.error().message(), keys));
  if (sent->status < 200 || sent->status > 299) {
    return fail("Anthropic API error: " + mask_keys(sent->body, keys));
  }
  auto parsed = util::parse_json(sent->body);
  if (!parsed) return fail("error decoding response body: " + parsed.error().message());
  const json& reply = *parsed;
  if (!reply.is_object()) return fail("error decoding response body: the reply is not an object");

  const std::string stop_reason = stop_reason_of(reply);
  // Only warns: a truncated reply still goes through the branches below, and whatever text or tool
  // input it holds is returned as a normal answer.
  if (stop_reason == "max_tokens") {
    std::fputs(
        "[extraction] WARN: anthropic response truncated at max_tokens — batch too large; "
        "complete entries will be salvaged\n",
        stderr);
  }
  const auto content = reply.find("content");
  const bool blocks = content != reply.end() && content->is_array();
  if (!structured) {
    // An empty text is an answer; a reply without any text is not, so the
    // caller keeps its input for another try.
    if (blocks && !content->empty() && (*content)[0].is_object()) {
      // Only the first content block is examined. If it has no text member, the call fails even
      // when a later block has one.
      auto text = (*content)[0].find("text");
      if (text != (*content)[0].end() && text->is_string()) return text->get<std::string>();
    }
    return fail(fmt::format("Anthropic API error: reply without a text block (stop_reason={})",
                            stop_reason));
  }
  if (blocks) {
    // Finds the answer to the forced "emit" call that anthropic_request_body sets up. Other blocks
    // are passed over, but the first tool_use block decides: without an "input" the search stops
    // and the call fails.
    for (const json& block : *content) {
      if (!block.is_object()) continue;
      auto type = block.find("type");
      if (type == block.end() || *type != "tool_use") continue;
      auto input = block.find("input");
      // The caller gets the tool input as compact JSON text. The replace handler puts U+FFFD in
      // place of invalid UTF-8, where the default handler would throw.
      if (input != block.end()) return input->dump(-1, ' ', false, json::error_handler_t::replace);
      break;
    }
  }
  return fail(fmt::format("anthropic structured call returned no tool_use block (stop_reason={})",
                          stop_reason));
}

}  // namespace

std::string anthropic_base_url() {
  // An unset and an empty variable both select the public endpoint. Trailing slashes are stripped
  // afterwards, because callers append paths that begin with "/v1".
  std::string base = env::get("ORV_ANTHROPIC_BASE_URL").value_or("");
  if (base.empty()) base = "https://api.anthropic.com";
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::uint32_t anthropic_max_tokens(std::size_t prompt_bytes) {
  // Allows one token for every three prompt bytes, held between 4096 and 8192: 3,000 bytes give
  // 1,000 and are raised to 4096, 15,000 give 5000, and 30,000 give 10,000 and are lowered to
  // 8192.
  const auto third = static_cast<std::uint32_t>(prompt_bytes / 3);
  return std::clamp<std::uint32_t>(third, 4096, 8192);
}

std::string anthropic_request_body(const ProviderRequest& request) {
  json body = {
      {"model", request.model},
      {"max_tokens", anthropic_max_tokens(request.prompt.size())},
      {"temperature", 0.3},
      {"system", request.system.value_or("")},
      {"messages", json::array({json{{"role", "user"}, {"content", request.prompt}}})},
  };
  // With a schema, the model is offered one tool and made to call it, so the answer arrives as
  // that tool's input. The name in "tool_choice" must equal the one in "tools", and `structured`
  // in anthropic_complete must follow this same condition, or the reply would be read in the wrong
  // form.
  if (request.schema != nullptr) {
    body["tools"] = json::array({json{{"name", "emit"},
                                      {"description", request.schema->description},
                                      {"strict", true},
                                      {"input_schema", request.schema->schema}}});
    body["tool_choice"] = json{{"type", "tool"}, {"name", "emit"}};
  }
  // A prompt with invalid UTF-8 is sent with replacement characters instead of making dump throw.
  return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

Reply anthropic_complete(const ProviderRequest& request) {
  auto key = env::get("ANTHROPIC_API_KEY");
  if (!key) return fail("ANTHROPIC_API_KEY not set");

  const std::uint64_t timeout = request.timeout_secs;
  // The worker owns copies of what it uses; past the wait its late answer
  // is dropped.
  const auto wait = timeout + 10;
  // The captures are evaluated here, on the calling thread, before any worker runs, and none
  // refers to `request`. `key` has been moved from and must not be read after this.
  WorkerResult done = call_on_worker(
      [url = anthropic_base_url() + "/v1/messages", key = std::move(*key), body = anthropic_request_body(request),
       structured = request.schema != nullptr, timeout,
       keys = configured_keys()] { return anthropic_request(url, key, body, structured, timeout, keys); },
      std::chrono::seconds(wait));
  switch (done.outcome) {
    case WorkerOutcome::Answered:
      return std::move(done.reply);
    case WorkerOutcome::NotStarted:
      return fail("start anthropic worker thread: " + done.start_error);
    case WorkerOutcome::TimedOut:
      return fail(fmt::format("anthropic extraction timed out after {}s", wait));
    case WorkerOutcome::Failed:
      // Leaves the switch for the final return, which therefore reports a worker that started but
      // ended without a reply.
      break;
  }
  return fail("anthropic extraction thread panicked");
}

// An empty result means there is nothing to report, not that the key or the model works. The
// warning comes back only for a 404 on the model.
std::optional<std::string> probe_anthropic_key(const MemoryConfig& config) {
  if (config::memory_config::extractor_provider(config) != "anthropic") return std::nullopt;
  auto key = env::get("ANTHROPIC_API_KEY");
  // Checked before anything is sent, so a setup with another provider or without a key costs no
  // request.
  if (!key || key->empty()) return std::nullopt;
  // The default stands in only when the configuration has no anthropic extraction section;
  // otherwise the section's model is used as written.
  std::string model = kProbeDefaultModel;
  if (config.extraction && config.extraction->anthropic)
    model = config.extraction->anthropic->model;

  HttpRequest request;
  request.method = "GET";
  request.url = anthropic_base_url() + "/v1/models/" + model;
  request.headers = {{"x-api-key", *key}, {"anthropic-version", kVersion}};
  // Unlike a completion, this request runs on the calling thread, so its timeout is what limits
  // how long the caller waits.
  request.timeout = std::chrono::seconds(10);
  auto sent = http_send(request);
  // A transport error or any status but 404 is dropped silently, since it does not show that the
  // model is missing.
  if (!sent || sent->status != 404) return std::nullopt;
  return fmt::format(
      "extraction model '{}' not found (retired id or typo) — every direct-API extraction call "
      "will fail. Set [extraction.anthropic] model in memory.toml (current default: {}).",
      model, kProbeDefaultModel);
}

}  // namespace orv::llm
