/*
 * Asks the language model to name and describe a skill, and accepts the reply only when it yields
 * a usable slug and description. `llm_manifest` builds the request from the intent and the ordered
 * tool keys, sends it with a fixed system text, and hands the reply to `manifest_from_answer`,
 * which can be run without a model. Each failure on the way gives the same nullopt, so a caller
 * cannot tell a missing answer from an unusable one.
 */
#include "skill_proposer/manifest.h"

#include <fmt/format.h>

#include "skill_proposer/model_ask.h"
#include "skill_proposer/naming.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::skill_proposer {

namespace {

// Measured after the trailing dots are gone: "Ok..." shrinks to 2 bytes and is refused, "Abcde"
// just passes.
constexpr std::size_t kMinDescriptionBytes = 5;

constexpr std::string_view kManifestSystem =
    "You write a concise manifest for an automation skill. Return ONLY a JSON object with "
    "exactly these keys: \"name\" (kebab-case, 2-4 words, no spaces, no 'auto' prefix), "
    "\"description\" (one line, <=140 chars, NO trailing period), \"body\" (2-3 plain sentences "
    "describing what the skill does). Output the JSON object and nothing else.";

std::string manifest_request(std::string_view intent, std::span<const std::string> tool_keys) {
  std::string tools;
  for (const std::string& key : tool_keys) {
    if (!tools.empty()) tools += '\n';
    tools += "- ";
    tools += key;
  }
  return fmt::format(
      "A user repeatedly made this request: \"{}\"\n\nTo fulfill it, these tools run in "
      "order:\n{}\n\nWrite the skill manifest JSON.",
      util::trim(intent), tools);
}

}  // namespace

std::optional<SkillManifest> manifest_from_answer(std::string_view answer) {
  // Prose around the object falls away, but two objects make one span that does not parse.
  const std::optional<std::string_view> span = util::outer_span(answer, '{', '}');
  if (!span) return std::nullopt;
  const nlohmann::json parsed = nlohmann::json::parse(*span, nullptr, false);
  // Covers malformed JSON as well, since a discarded value is not an object.
  if (!parsed.is_object()) return std::nullopt;

  const auto name = parsed.find("name");
  const auto description = parsed.find("description");
  if (name == parsed.end() || !name->is_string()) return std::nullopt;
  if (description == parsed.end() || !description->is_string()) return std::nullopt;

  SkillManifest manifest;
  manifest.name = slugify(util::trim(name->get_ref<const std::string&>()));
  std::string_view text = util::trim(description->get_ref<const std::string&>());
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  manifest.description = std::string(text);
  if (const auto body = parsed.find("body"); body != parsed.end() && body->is_string())
    manifest.body = std::string(util::trim(body->get_ref<const std::string&>()));

  // Checked on the cleaned values, because a name of punctuation alone gives an empty slug.
  if (manifest.name.empty() || manifest.description.size() < kMinDescriptionBytes)
    return std::nullopt;
  return manifest;
}

std::optional<SkillManifest> llm_manifest(std::string_view intent,
                                          std::span<const std::string> tool_keys) {
  const std::optional<std::string> answer =
      ask_model(manifest_request(intent, tool_keys), kManifestSystem);
  if (!answer) return std::nullopt;
  return manifest_from_answer(*answer);
}

}  // namespace orv::skill_proposer
