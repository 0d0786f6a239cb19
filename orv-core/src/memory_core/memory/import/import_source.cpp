// The import source kinds, their names and the words that name them.
#include "memory/import/import_source.h"

#include <fmt/format.h>

#include <utility>

#include "util/text.h"

namespace orv::memory::import {
namespace {

using enum ImportSource;

// Maps typed words to import kinds and back through three tables. A word goes through
// parse_import_source, read_import_source turns a miss into an error listing the names, and
// read_file_import_source also refuses the browser kinds. The order of the enum carries meaning:
// names are found by its numeric value and kinds are classed by comparison, so a new kind needs
// the same position in the enum and in both arrays.
constexpr std::array<ImportSource, kImportSourceCount> kAll = {
    Obsidian,   Openclaw, Letta,  Pack,       Claude, Chatgpt, Gemini, Aistudio,   Grok,
    Perplexity, Deepseek, Copilot, Lechat,    Qwen,   Kimi,    Zai,    T3chat,     Openrouter,
    Poe,        Metaai,   Manus,  Youcom,     Duckai, Notebooklm, Huggingchat, Characterai,
};

// Indexed by the enum's value: Gemini is 6 and must find the seventh name. A list that is too
// short still compiles and leaves empty names at its end.
constexpr std::array<std::string_view, kImportSourceCount> kNames = {
    "obsidian",   "openclaw", "letta",   "pack",   "claude", "chatgpt", "gemini", "aistudio",
    "grok",       "perplexity", "deepseek", "copilot", "lechat", "qwen", "kimi", "zai",
    "t3chat",     "openrouter", "poe",    "metaai", "manus",  "youcom", "duckai", "notebooklm",
    "huggingchat", "characterai",
};

// The other words a kind accepts, host names of the web apps among them.
constexpr std::pair<std::string_view, ImportSource> kOtherWords[] = {
    {"hermes", Openclaw},
    {"af", Letta},
    {"orv", Pack},
    {"anthropic", Claude},
    {"claude.ai", Claude},
    {"openai", Chatgpt},
    {"gpt", Chatgpt},
    {"mistral", Lechat},
    {"chat.mistral.ai", Lechat},
    {"z.ai", Zai},
    {"chat.z.ai", Zai},
    {"t3", T3chat},
    {"meta", Metaai},
    {"you", Youcom},
    {"duck", Duckai},
    {"duckduckgo", Duckai},
    {"notebook", Notebooklm},
    {"notebooklm.google.com", Notebooklm},
    {"huggingface", Huggingchat},
    {"character", Characterai},
};

std::string all_names() {
  std::string out;
  for (const std::string_view name : kNames) {
    if (!out.empty()) out += " | ";
    out += name;
  }
  return out;
}

}  // namespace

const std::array<ImportSource, kImportSourceCount>& all_import_sources() { return kAll; }

std::string_view source_name(ImportSource kind) { return kNames[static_cast<std::size_t>(kind)]; }

// Holds only while Gemini is the first browser kind in the enum; a kind with an export file must
// be declared before it.
bool is_browser_capture(ImportSource kind) { return kind >= Gemini; }

// Includes the browser kinds, which all come after Claude. Claude and Chatgpt are the two
// conversation kinds that a file import accepts.
bool is_conversation_source(ImportSource kind) { return kind >= Claude; }

std::optional<ImportSource> parse_import_source(std::string_view word) {
  const std::string lower = util::to_lower(util::trim(word));
  // Canonical names are tried first, then the other words. Both need the whole word to match, so
  // "chat gpt" finds nothing.
  for (const ImportSource kind : kAll) {
    if (source_name(kind) == lower) return kind;
  }
  for (const auto& [other, kind] : kOtherWords) {
    if (other == lower) return kind;
  }
  return std::nullopt;
}

Result<ImportSource> read_import_source(std::string_view word) {
  if (auto kind = parse_import_source(word)) return *kind;
  // Shows the word trimmed but in the case it was typed, since the lower-casing happens only
  // inside the lookup.
  return fail(fmt::format("unknown import source '{}' — expected: {}", util::trim(word), all_names()));
}

std::string browser_capture_refusal(ImportSource kind) {
  const std::string_view name = source_name(kind);
  return fmt::format(
      "'{}' is a browser-capture source — it has no export file to import. Save the chat with the orv "
      "extension button on the page, or pipe one conversation in with `mem import {} --stdin-json`.",
      name, name);
}

Result<ImportSource> read_file_import_source(std::string_view word) {
  auto kind = read_import_source(word);
  if (!kind) return kind;
  // The check is on the kind, not the word, so "z.ai" is refused as well, under its canonical name
  // 'zai'.
  if (is_browser_capture(*kind)) return fail(browser_capture_refusal(*kind));
  return kind;
}

}  // namespace orv::memory::import
