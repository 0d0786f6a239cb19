// The OpenAI-compatible provider table and the chat-completions call.
#include "llm/openai_compat.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "gateway/base_url.h"
#include "graph_recipe/llm_proxy.h"
#include "llm/key_masking.h"
#include "llm/worker_call.h"
#include "llm/llm_http.h"
#include "llm/llm_settings.h"
#include "llm/structured_schema.h"
#include "project/project_root.h"
#include "util/env.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::llm {
namespace {

using nlohmann::ordered_json;

constexpr std::string_view kKeyNotSet = "API key not set for OpenAI-compatible provider (check .env)";
constexpr std::string_view kApiError = "OpenAI-compat API error: ";
constexpr std::string_view kNoContent = "reply without choices[0].message.content";
constexpr std::string_view kTruncatedWarning =
    "[extraction] WARN: compat response truncated at max_tokens \u2014 batch too large; complete "
    "entries will be salvaged\n";

// The seconds the caller waits beyond the client's own limit, so that the
// client's time-out (with its clearer message) normally comes first.
constexpr std::uint64_t kWorkerGraceSecs = 10;

// One hosted provider. base_setting names the variable that may replace public_host; path is
// appended in both cases, so the setting must not include it. The views point at string literals
// and stay valid for the whole run.
struct HostedRow {
  std::string_view provider;
  std::string_view base_setting;
  std::string_view public_host;
  std::string_view path;
};

// The size must follow the number of rows: a larger one would leave a blank row that matches an
// empty provider name. A new row also needs a branch in key_variable, or its key stays empty and
// openai_compat_complete refuses each call.
constexpr std::array<HostedRow, 11> kHosted = {{
    {"openai", "ORV_OPENAI_BASE_URL", "https://api.openai.com", "/v1/chat/completions"},
    {"google", "ORV_GOOGLE_BASE_URL", "https://generativelanguage.googleapis.com",
     "/v1beta/openai/chat/completions"},
    {"groq", "ORV_GROQ_BASE_URL", "https://api.groq.com", "/openai/v1/chat/completions"},
    {"xai", "ORV_XAI_BASE_URL", "https://api.x.ai", "/v1/chat/completions"},
    {"mistral", "ORV_MISTRAL_BASE_URL", "https://api.mistral.ai", "/v1/chat/completions"},
    {"deepseek", "ORV_DEEPSEEK_BASE_URL", "https://api.deepseek.com", "/v1/chat/completions"},
    {"together", "ORV_TOGETHER_BASE_URL", "https://api.together.xyz", "/v1/chat/completions"},
    {"fireworks", "ORV_FIREWORKS_BASE_URL", "https://api.fireworks.ai", "/inference/v1/chat/completions"},
    {"kimi", "ORV_KIMI_BASE_URL", "https://api.moonshot.ai", "/v1/chat/completions"},
    {"kimi-cli", "ORV_KIMI_BASE_URL", "https://api.moonshot.ai", "/v1/chat/completions"},
    {"openrouter", "ORV_OPENROUTER_BASE_URL", "https://openrouter.ai", "/api/v1/chat/completions"},
}};

// The pointer leads into the constant table, so callers may keep it; null means the name has no
// hosted row.
const HostedRow* hosted_row(std::string_view provider) {
  for (const HostedRow& row : kHosted) {
    if (row.provider == provider) return &row;
  }
  return nullptr;
}

// The first variable that is set (to any text, the empty one too).
std::string first_set(std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names) {
    // A variable set to empty text still ends the search: with KIMI_API_KEY empty and
    // MOONSHOT_API_KEY filled, the result is empty and the call later reports that no key is set.
    if (auto value = env::get(name)) return *std::move(value);
  }
  return {};
}

// Must name each provider of kHosted. The "custom" and "orv" keys are read in openai_compat_target
// instead, and a name without a branch yields an empty key.
std::string key_variable(std::string_view provider) {
  if (provider == "openai") return first_set({"OPENAI_API_KEY"});
  if (provider == "google") return first_set({"GEMINI_API_KEY"});
  if (provider == "groq") return first_set({"GROQ_API_KEY"});
  if (provider == "xai") return first_set({"XAI_API_KEY"});
  if (provider == "mistral") return first_set({"MISTRAL_API_KEY"});
  if (provider == "deepseek") return first_set({"DEEPSEEK_API_KEY"});
  if (provider == "together") return first_set({"TOGETHER_API_KEY"});
  if (provider == "fireworks") return first_set({"FIREWORKS_API_KEY"});
  if (provider == "kimi" || provider == "kimi-cli") return first_set({"KIMI_API_KEY", "MOONSHOT_API_KEY"});
  if (provider == "openrouter") return first_set({"OPENROUTER_API_KEY"});
  return {};
}

// "kimi-cli" has no model setting of its own and shares that of "kimi", just as its row shares the
// base setting.
std::string model_key(std::string_view provider) {
  return provider == "kimi-cli" ? std::string("kimi") : std::string(provider);
}

Result<std::string> custom_endpoint() {
  const std::string base = env::get("CUSTOM_LLM_BASE_URL").value_or("");
  if (base.empty()) return fail("custom provider requires CUSTOM_LLM_BASE_URL");
  // A setting that already names the full endpoint is used as it stands. Otherwise trailing
  // slashes go and the path is added, so a base ending in "/v1/" becomes one ending in
  // "/v1/chat/completions".
  if (base.ends_with("/chat/completions")) return base;
  std::string_view trimmed = base;
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  return fmt::format("{}/chat/completions", trimmed);
}

std::string orv_model(const MemoryConfig& config) {
  // The variable wins over the configured model, but one holding only white space is treated as
  // unset. Either source goes through normalize_model_id.
  if (const auto value = env::get("ORV_BACKGROUND_MODEL")) {
    const std::string_view trimmed = util::trim(*value);
    if (!trimmed.empty()) return graph_recipe::normalize_model_id(trimmed);
  }
  return graph_recipe::normalize_model_id(extraction_model_config(config, "orv"));
}

// What the worker hands back; `result` stays empty when the worker died.
Reply read_reply(const HttpReply& reply) {
  if (reply.status < 200 || reply.status > 299) {
    // The body can be any bytes, so it is made valid UTF-8 before it joins the message. Keys are
    // masked later, in openai_compat_complete.
    return fail(std::string(kApiError) + util::to_valid_utf8(reply.body));
  }
  auto parsed = util::parse_json(reply.body);
  if (!parsed) return fail("error decoding response body: " + parsed.error().message());
  const nlohmann::json& doc = *parsed;
  // Each level is checked for presence and type before the next is read, so an unexpected shape
  // reaches the error at the end instead of throwing from get().
  if (doc.is_object()) {
    const auto choices = doc.find("choices");
    if (choices != doc.end() && choices->is_array() && !choices->empty()) {
      // Only the first choice is read; later ones are ignored.
      const nlohmann::json& first = choices->front();
      if (first.is_object()) {
        const auto finish = first.find("finish_reason");
        // "length" means the model stopped at max_tokens. This only warns on stderr: the cut text
        // is still returned below, so that the caller can use its complete entries.
        if (finish != first.end() && finish->is_string() && finish->get<std::string>() == "length") {
          std::fwrite(kTruncatedWarning.data(), 1, kTruncatedWarning.size(), stderr);
        }
        const auto message = first.find("message");
        if (message != first.end() && message->is_object()) {
          const auto content = message->find("content");
          // An empty string is returned as a valid empty reply, while a null content is not a
          // string and ends in the error.
          if (content != message->end() && content->is_string()) return content->get<std::string>();
        }
      }
    }
  }
  // A reply without its text would read as "nothing to extract" and the
  // caller would drop its input; as an error the input is kept for a retry.
  return fail(std::string(kApiError) + std::string(kNoContent));
}

// The worker's whole job: one exchange and its reading.
Reply openai_compat_request(const HttpRequest& http) {
  auto reply = http_send(http);
  // Passes on the error object rather than its text, because openai_compat_complete later builds
  // the message from its whole chain().
  if (!reply) return fail(reply.error());
  return read_reply(*reply);
}

}  // namespace

bool is_openai_compat_provider(std::string_view provider) {
  // "custom" and "orv" are named apart because their endpoints come wholly from settings, so they
  // have no row in kHosted.
  return hosted_row(provider) != nullptr || provider == "custom" || provider == "orv";
}

std::optional<std::string> hosted_base_url(std::string_view provider) {
  const HostedRow* row = hosted_row(provider);
  if (!row) return std::nullopt;
  // The setting is read on each call. White space goes first, then trailing slashes, since the
  // row's path brings its own leading slash. A value such as " / " ends up empty and falls back to
  // the public host.
  if (const auto value = env::get(row->base_setting)) {
    std::string_view base = util::trim(*value);
    while (base.ends_with('/')) base.remove_suffix(1);
    if (!base.empty()) return std::string(base);
  }
  return std::string(row->public_host);
}

Result<OpenAICompatTarget> openai_compat_target(std::string_view provider, const MemoryConfig& config,
                                                const std::optional<project::Root>& root) {
  OpenAICompatTarget target;
  // The hosted table is tried first, then the two special names; each branch returns a complete
  // target, so only unknown names reach the last line.
  if (const HostedRow* row = hosted_row(provider)) {
    target.key = key_variable(provider);
    // The optional holds a value here, because hosted_base_url returns nothing only for a name
    // without a row, and this one was just found.
    target.endpoint = *hosted_base_url(provider) + std::string(row->path);
    target.model = extraction_model_config(config, model_key(provider));
    // Among the hosted rows only Fireworks has its model id normalized; the others send the
    // configured name as it is.
    if (provider == "fireworks") target.model = graph_recipe::normalize_model_id(target.model);
    if (provider == "openrouter") {
      auto referer = env::get("OPENROUTER_HTTP_REFERER");
      auto title = env::get("OPENROUTER_APP_TITLE");
      // The gateway address, and the project root if none was given, are worked out only when the
      // variable is unset. A referer set to empty text is kept.
      if (!referer) {
        referer = gateway::base_url(root ? *root : project::Root{project::resolve_project_root()});
      }
      target.headers.emplace_back("HTTP-Referer", *std::move(referer));
      target.headers.emplace_back("X-Title", title ? *std::move(title) : std::string("orv-memory-extraction"));
    }
    return target;
  }
  if (provider == "custom") {
    auto endpoint = custom_endpoint();
    // The error is returned before key and model are read, so a target is never handed out half
    // filled.
    if (!endpoint) return fail(endpoint.error());
    target.endpoint = *std::move(endpoint);
    target.key = first_set({"CUSTOM_LLM_API_KEY"});
    target.model = extraction_model_config(config, "custom");
    return target;
  }
  if (provider == "orv") {
    target.endpoint = graph_recipe::llm_proxy_url();
    // Without a proxy address there is nowhere to send to, and unlike the hosted rows there is no
    // public host to fall back on.
    if (target.endpoint.empty()) return fail("orv managed provider requires ORV_LLM_PROXY_URL");
    // Never empty: the proxy tells a missing token from a missing user.
    target.key = first_set({"ORV_TOKEN", "QO_TOKEN"}) + ":" + first_set({"ORV_USER_ID", "QO_USER_ID"});
    target.model = orv_model(config);
    return target;
  }
  return fail(fmt::format("Unknown provider: {}", provider));
}

// ordered_json keeps insertion order, so the fields go out as written here, with response_format
// last when there is a schema.
std::string openai_compat_request_body(std::string_view model, const ProviderRequest& request) {
  ordered_json messages = ordered_json::array();
  // The system message must be pushed before the user's, as the array order is the order of the
  // conversation.
  if (request.system) messages.push_back({{"role", "system"}, {"content", *request.system}});
  messages.push_back({{"role", "user"}, {"content", request.prompt}});

  // The output limit grows with the prompt's size in bytes, not counting the system text: 15000
  // bytes give 5000 tokens, 3000 bytes give 1000 and are raised to 4096, and 60000 bytes give
  // 20000 and are cut to 8192.
  const auto third = static_cast<std::uint32_t>(request.prompt.size() / 3);
  const std::uint32_t max_tokens = std::clamp<std::uint32_t>(third, 4096, 8192);

  ordered_json body = {
      {"model", std::string(model)},
      {"messages", std::move(messages)},
      {"max_tokens", max_tokens},
      {"temperature", 0.3},
  };
  // Without a schema the key is left out altogether rather than sent as null.
  if (request.schema) {
    body["response_format"] = {
        {"type", "json_schema"},
        {"json_schema",
         {{"name", request.schema->name}, {"strict", true}, {"schema", ordered_json(request.schema->schema)}}},
    };
  }
  // A prompt cut from bytes that are not UTF-8 still goes out, with
  // replacement characters.
  return body.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

Reply openai_compat_complete(const OpenAICompatTarget& target, const ProviderRequest& request) {
  // Checked before a worker is started or anything is sent. An "orv" target from
  // openai_compat_target always passes, since its key holds at least the ":" between token and
  // user.
  if (target.key.empty()) return fail(std::string(kKeyNotSet));

  HttpRequest http;
  http.method = "POST";
  http.url = target.endpoint;
  http.headers.emplace_back("Authorization", "Bearer " + target.key);
  http.headers.emplace_back("Content-Type", "application/json");
  for (const auto& header : target.headers) http.headers.push_back(header);
  http.body = openai_compat_request_body(target.model, request);
  // This is the client's own limit; the caller's wait further down is built from the same number,
  // so the two move together.
  http.timeout = std::chrono::seconds(request.timeout_secs);

  std::vector<std::string> keys = configured_keys();
  // The target's key is added because a caller may pass a target whose key is not among the
  // configured ones, and the "orv" key is joined from two variables.
  keys.push_back(target.key);
  // Captures keys by reference, so it may be used only within this call and must not be handed to
  // the worker.
  auto masked = [&](const Error& error) { return fail(mask_keys(error.chain(), keys)); };

  // The worker owns its copies and may outlive this call: after the wait
  // its late result is dropped.
  const std::uint64_t wait_secs = request.timeout_secs + kWorkerGraceSecs;
  // With a time-out of 60 s the caller waits 70, leaving the client 10 s to report its own
  // time-out. http is moved into the worker's closure and must not be read after this line.
  WorkerResult done =
      call_on_worker([http = std::move(http)] { return openai_compat_request(http); }, std::chrono::seconds(wait_secs));
  // Only Answered goes on to the reply; the other outcomes return here, as they carry no reply
  // from the worker.
  switch (done.outcome) {
    case WorkerOutcome::Answered:
      break;
    case WorkerOutcome::NotStarted:
      return fail(fmt::format("cannot start the OpenAI-compat worker: {}", done.start_error));
    case WorkerOutcome::TimedOut:
      return fail(fmt::format("OpenAI-compat extraction timed out after {}s", wait_secs));
    case WorkerOutcome::Failed:
      return fail("OpenAI-compat extraction thread panicked");
  }
  Reply result = std::move(done.reply);
  // Errors from the exchange, be they transport, status or decoding, pass through the masking
  // here; a successful text is returned unchanged.
  if (!result) return masked(result.error());
  return result;
}

Reply call_openai_compat_provider(std::string_view provider, const MemoryConfig& config,
                                  const ProviderRequest& request, const std::optional<project::Root>& root) {
  auto target = openai_compat_target(provider, config, root);
  // When the row cannot be filled in, its error is returned and no request is made.
  if (!target) return fail(target.error());
  return openai_compat_complete(*target, request);
}

}  // namespace orv::llm
