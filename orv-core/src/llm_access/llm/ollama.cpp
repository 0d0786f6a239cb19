// The local Ollama provider.
#include "llm/ollama.h"

#include <fmt/format.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "config/memory_config.h"
#include "llm/key_masking.h"
#include "llm/worker_call.h"
#include "llm/llm_http.h"
#include "util/env.h"
#include "util/json.h"
#include "util/json_instances.h"

namespace orv::llm {
namespace {

using nlohmann::json;

// OLLAMA_IN_FLIGHT: true while a request of this process is under way.
std::atomic<bool>& in_flight() {
  // The static is built once, on first use, even when several threads arrive together, and each
  // caller gets the same object.
  static std::atomic<bool> flag{false};
  return flag;
}

// Starts at the OllamaLimits default of 30. It is atomic because ScopedOllamaLimits may store a
// new value while another thread starts a call.
std::atomic<std::uint32_t>& client_limit() {
  static std::atomic<std::uint32_t> secs{OllamaLimits{}.client_secs};
  return secs;
}
std::atomic<std::uint32_t>& wait_limit() {
  static std::atomic<std::uint32_t> secs{OllamaLimits{}.wait_secs};
  return secs;
}

// Clears the in-flight flag on every way out of a call that set it.
struct InFlightGuard {
  // Clears the flag without asking who set it, so a guard may be built only after this call has
  // won the flag. One built by a refused call would free the slot of the call still running.
  ~InFlightGuard() { in_flight().store(false); }
};

// Runs on the worker thread and works from its arguments alone. Transport error texts and failure
// bodies pass through mask_keys before they become part of the reply's error.
Reply ollama_request(const std::string& url, const std::string& body, std::uint32_t client_secs,
                     const std::vector<std::string>& keys) {
  HttpRequest request;
  request.url = url;
  request.headers = {{"content-type", "application/json"}};
  request.body = body;
  request.timeout = std::chrono::seconds(client_secs);
  auto sent = http_send(request);
  if (!sent) return fail(mask_keys(sent.error().message(), keys));
  if (sent->status < 200 || sent->status > 299)
    return fail("Ollama API error: " + mask_keys(sent->body, keys));
  auto parsed = util::parse_json(sent->body);
  if (!parsed) return fail("error decoding response body: " + parsed.error().message());
  // A reply without its text is an error rather than an empty answer, so
  // the caller keeps its input for another try.
  if (parsed->is_object()) {
    // Only a string counts: {"response":""} is a valid empty answer, while {"response":7} falls
    // through to the error below.
    auto response = parsed->find("response");
    if (response != parsed->end() && response->is_string()) return response->get<std::string>();
  }
  return fail("Ollama API error: reply without response");
}

}  // namespace

std::string ollama_base_url(const MemoryConfig& config) {
  // The section or the default passes through the same trimming below. Its empty check comes first
  // because back() on an empty string is undefined, which a base of only slashes would reach.
  std::string base = config.extraction && config.extraction->ollama
                         ? config.extraction->ollama->base_url
                         : std::string("http://localhost:11434");
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string ollama_request_body(const ProviderRequest& request) {
  // The system text shares the one prompt field, ahead of the user text and a blank line.
  const std::string prompt =
      request.system ? fmt::format("{}\n\n{}", *request.system, request.prompt) : request.prompt;
  const json body = {{"model", request.model}, {"prompt", prompt}, {"stream", false}};
  // With the default handler dump() throws on bytes that are not UTF-8; replace writes U+FFFD
  // instead.
  return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

Reply ollama_complete(const MemoryConfig& config, const ProviderRequest& request) {
  // exchange sets the flag and reads its old value in one step, so two callers cannot both see
  // false. The loser returns before the guard exists and leaves the flag up.
  if (in_flight().exchange(true))
    return fail("skipping ollama extraction: another request already in-flight");
  const InFlightGuard guard;

  // Read once, so the wait and the number in the time-out message agree even if the limits change
  // meanwhile.
  const OllamaLimits limits = ollama_limits();
  // Past the caller's wait the worker's own client limit ends it, and its
  // late answer is dropped. It reads nothing of the process environment,
  // which may change once the call has returned.
  WorkerResult done = call_on_worker(
      [url = ollama_base_url(config) + "/api/generate", body = ollama_request_body(request),
       client_secs = limits.client_secs, keys = configured_keys()] {
        // The captures are the worker's own copies, so it needs neither config nor request after
        // the caller has left.
        return ollama_request(url, body, client_secs, keys);
      },
      std::chrono::seconds(limits.wait_secs));
  switch (done.outcome) {
    case WorkerOutcome::Answered:
      return std::move(done.reply);
    case WorkerOutcome::NotStarted:
      return fail("start ollama worker thread: " + done.start_error);
    // Returning lowers the flag although the worker may still run: the flag follows the caller's
    // wait, not the worker's life.
    case WorkerOutcome::TimedOut:
      return fail(fmt::format("ollama extraction timed out after {}s", limits.wait_secs));
    case WorkerOutcome::Failed:
      break;
  }
  return fail("ollama extraction thread panicked");
}

std::optional<std::string> ollama_fallback_provider() {
  auto value = env::get("ORV_MEMORY_EXTRACTOR_FALLBACK");
  if (!value) return std::nullopt;
  std::string name;
  // tolower is undefined for negative values other than EOF, hence the step through unsigned char.
  for (char c : *value) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto first = name.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return std::nullopt;
  // For " Anthropic " first is 1 and the last kept index 9, so 9 characters remain. The npos check
  // above must come first, as substr(npos) throws.
  name = name.substr(first, name.find_last_not_of(" \t\r\n\f\v") - first + 1);
  // Compared after trimming and lower-casing, so " Ollama " is caught too. Other names are
  // returned unchecked.
  if (name == "none" || name == "ollama" || name == "heuristic") return std::nullopt;
  return name;
}

OllamaLimits ollama_limits() { return OllamaLimits{client_limit().load(), wait_limit().load()}; }

// previous_ is filled before the body stores the new limits; reading it later would save the
// replacements. Nested scopes must end in reverse order to restore properly.
ScopedOllamaLimits::ScopedOllamaLimits(OllamaLimits limits) : previous_(ollama_limits()) {
  client_limit().store(limits.client_secs);
  wait_limit().store(limits.wait_secs);
}

ScopedOllamaLimits::~ScopedOllamaLimits() {
  client_limit().store(previous_.client_secs);
  wait_limit().store(previous_.wait_secs);
}

}  // namespace orv::llm
