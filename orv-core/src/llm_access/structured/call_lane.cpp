// One structured task: native enforcement or a clear refusal, never a
// silent fallback; the demotion memo spares providers that reject the
// enforcement shape a failing request per call.
#include "structured/call_lane.h"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "channel/utf8.h"
#include "config/memory_config.h"
#include "llm/llm_complete.h"
#include "llm/llm_settings.h"
#include "structured/lane_schema.h"
#include "structured/validate_schema.h"
#include "util/env.h"
#include "util/json.h"
#include "util/text.h"

namespace orv::structured {
namespace {

using nlohmann::json;

// Matched exactly and with case. A provider missing here, such as "ollama", is refused before its
// schema is loaded or a request is sent.
constexpr std::array<std::string_view, 14> kNativeProviders{
    "anthropic", "openai",   "google", "custom", "groq",       "kimi",    "kimi-cli",
    "deepseek",  "together", "xai",    "orv",    "openrouter", "mistral", "fireworks"};

// Words of an error text that mean the provider refused the enforcement
// shape itself rather than failed for another reason.
constexpr std::array<std::string_view, 6> kRejectionWords{
    "response_format", "json_schema", "tool_choice", "input_schema", "strict", "unsupported"};

// Names enter in call_lane and nothing takes them out, so a demotion lasts until the process ends.
// The transparent std::less<> lets lane_demoted look up a string_view without building a
// std::string.
struct DemotedLanes {
  std::mutex mutex;
  std::set<std::string, std::less<>> lanes;
};

// A function-local static is built on first use, and the language makes that first use
// thread-safe. Both lane_demoted and call_lane go through here, so they share one mutex and one
// set.
DemotedLanes& demoted() {
  static DemotedLanes set;
  return set;
}

bool has_native_enforcement(std::string_view provider) {
  for (auto p : kNativeProviders)
    if (p == provider) return true;
  return false;
}

// Without a newline, find gives npos and substr keeps the whole text.
std::string_view first_line(std::string_view text) { return text.substr(0, text.find('\n')); }

// The first `n` characters of `text`.
std::string_view first_chars(std::string_view text, std::size_t n) {
  return channel::first_scalars_view(text, n);
}

}  // namespace

bool lane_demoted(std::string_view lane) {
  auto& d = demoted();
  std::lock_guard lock(d.mutex);
  return d.lanes.contains(lane);
}

Result<json> call_lane(const config::memory_config::MemoryConfig& config, std::string_view user,
                       std::optional<std::string_view> system, std::string_view lane) {
  if (auto mode = env::get("ORV_STRUCTURED_MODE");
      mode && (*mode == "0" || *mode == "false" || *mode == "off"))
    return fail("structured output disabled via ORV_STRUCTURED_MODE=off");
  // Checked before the provider is resolved, because the memo is keyed by lane name alone: a lane
  // demoted under one provider stays refused after a switch to another.
  if (lane_demoted(lane))
    return fail(fmt::format(
        "lane '{}' demoted this process (provider rejected the enforcement shape earlier)", lane));

  auto provider = llm::resolve_provider(config);
  if (!provider) return std::unexpected(provider.error());
  if (!has_native_enforcement(*provider))
    return fail(fmt::format("provider '{}' has no native enforcement — use the prompt/salvage path",
                            *provider));

  // Loaded once and used twice: the schema sent with the request is the same one the reply is
  // validated against below, including when it came from an override file.
  auto schema = lane_schema(lane);
  if (!schema) return std::unexpected(schema.error());

  auto reply = llm::llm_complete(config, user, system, &*schema);
  if (!reply) {
    const std::string& text = reply.error().message();
    // The rejection words are lower case and matched as substrings, so "Unsupported parameter"
    // counts as well. A text such as "upstream timeout" holds none of them and leaves the lane
    // alone.
    const std::string lower = util::ascii_lower(text);
    for (auto word : kRejectionWords) {
      if (lower.find(word) == std::string::npos) continue;
      fmt::print(stderr,
                 "[structured] WARN provider '{}' rejected lane '{}' enforcement — demoting to "
                 "salvage floor for "
                 "this process: {}\n",
                 *provider, lane, first_line(text));
      auto& d = demoted();
      std::lock_guard lock(d.mutex);
      d.lanes.emplace(lane);
      // One match is enough. An error naming both 'response_format' and 'json_schema' still warns
      // once and inserts once.
      break;
    }
    return std::unexpected(reply.error());
  }

  const std::string trimmed(util::trim(*reply));
  auto value = util::parse_json(trimmed);
  if (!value) {
    // Repaired before the cut, since first_chars counts characters rather than bytes. Only the
    // message uses this copy; the parser saw the trimmed reply itself.
    const std::string shown = util::to_valid_utf8(trimmed);
    return fail(fmt::format("structured lane '{}' returned unparseable JSON ({}): {}", lane,
                            value.error().message(), first_chars(shown, 160)));
  }
  if (auto violation = validate_schema(schema->schema, *value, "$"))
    return fail(fmt::format("structured lane '{}' failed validation: {}", lane, *violation));
  return std::move(*value);
}

}  // namespace orv::structured
