// The kinds of outside memory that `mem import` brings in, their canonical
// names (written into job rows, job ids, import folders and chunk scopes),
// and the reading of a kind from the word a person typed, with the two
// refusals of the command. Pure and thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::memory::import {

// In this order; the unknown-word refusal lists the names in it.
enum class ImportSource : std::uint8_t {
  Obsidian,
  Openclaw,
  Letta,
  Pack,
  Claude,
  Chatgpt,
  Gemini,
  Aistudio,
  Grok,
  Perplexity,
  Deepseek,
  Copilot,
  Lechat,
  Qwen,
  Kimi,
  Zai,
  T3chat,
  Openrouter,
  Poe,
  Metaai,
  Manus,
  Youcom,
  Duckai,
  Notebooklm,
  Huggingchat,
  Characterai,
};

inline constexpr std::size_t kImportSourceCount = 26;

// Every kind, in declaration order.
const std::array<ImportSource, kImportSourceCount>& all_import_sources();

// The kind's canonical lower-case name ("obsidian", "t3chat", ...).
std::string_view source_name(ImportSource kind);

// Kinds that arrive one captured conversation at a time (Gemini to
// Characterai): they have no export file.
bool is_browser_capture(ImportSource kind);

// Whether the source's import holds conversations (kept in gateway.db), not
// notes: the Claude export and every source after it.
bool is_conversation_source(ImportSource kind);

// The kind a typed word names, trimmed and lower-cased first: a canonical
// name or one of the other words a kind accepts ("hermes", "af", "gpt",
// "claude.ai", ...). Nothing for any other word.
std::optional<ImportSource> parse_import_source(std::string_view word);

// parse_import_source, or the error "unknown import source '{word}' —
// expected: {names}" (the word trimmed, the names joined by " | ").
Result<ImportSource> read_import_source(std::string_view word);

// The refusal of a file or folder import of a browser-capture kind:
// "'{name}' is a browser-capture source — it has no export file to import.
// Save the chat with the orv extension button on the page, or pipe one
// conversation in with `mem import {name} --stdin-json`."
std::string browser_capture_refusal(ImportSource kind);

// The kind of a file or folder import: read_import_source, then a
// browser-capture kind refused with browser_capture_refusal.
Result<ImportSource> read_file_import_source(std::string_view word);

}  // namespace orv::memory::import
