// Scope labels: the first matching rule over the scope's colon-separated
// parts. Display names capitalise each word's first character by the full
// Unicode upper-case mapping, so "ß" becomes "SS".
#include "vocabulary/scope_labels.h"

#include <clocale>
#include <cstddef>
#include <cwctype>
#include <optional>
#include <locale.h>
#include <utility>
#include <vector>

#include "util/text.h"

namespace orv::vocabulary {
namespace {

// The parts are views into `text`, so they are valid only while its characters live. With
// `keep_empty`, empty text gives one empty part and "web:" gives "web" and ""; without it, empty
// text gives no parts and runs of separators vanish.
std::vector<std::string_view> split(std::string_view text, std::string_view separators,
                                    bool keep_empty) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The index runs one past the last character so that the final part, which has no separator
  // after it, is stored by the same branch. The end test comes first in that condition and keeps
  // `text[i]` from being read there.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || separators.find(text[i]) != std::string_view::npos) {
      if (keep_empty || i > start) parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Upper-case mappings of more than one character (unconditional ones of
// the special casing table); everything else maps one to one.
struct Expansion {
  char32_t from;
  std::u32string_view to;
};
constexpr Expansion kExpansions[] = {
    {0x00DF, U"\u0053\u0053"},        {0x0149, U"\u02BC\u004E"},
    {0x01F0, U"\u004A\u030C"},        {0x0390, U"\u0399\u0308\u0301"},
    {0x03B0, U"\u03A5\u0308\u0301"},  {0x0587, U"\u0535\u0552"},
    {0x1E96, U"\u0048\u0331"},        {0x1E97, U"\u0054\u0308"},
    {0x1E98, U"\u0057\u030A"},        {0x1E99, U"\u0059\u030A"},
    {0x1E9A, U"\u0041\u02BE"},        {0x1F50, U"\u03A5\u0313"},
    {0x1FB6, U"\u0391\u0342"},        {0x1FC6, U"\u0397\u0342"},
    {0x1FD6, U"\u0399\u0342"},        {0x1FE6, U"\u03A5\u0342"},
    {0x1FF6, U"\u03A9\u0342"},        {0xFB00, U"\u0046\u0046"},
    {0xFB01, U"\u0046\u0049"},        {0xFB02, U"\u0046\u004C"},
    {0xFB03, U"\u0046\u0046\u0049"},  {0xFB04, U"\u0046\u0046\u004C"},
    {0xFB05, U"\u0053\u0054"},        {0xFB06, U"\u0053\u0054"},
    {0xFB13, U"\u0544\u0546"},        {0xFB14, U"\u0544\u0535"},
    {0xFB15, U"\u0544\u053B"},        {0xFB16, U"\u054E\u0546"},
    {0xFB17, U"\u0544\u053D"},
};

// The code point starting `text` and its length in bytes; none when the
// bytes do not form one well-formed sequence.
std::optional<std::pair<char32_t, std::size_t>> first_code_point(std::string_view text) {
  // Plain `char` may be signed, which would make bytes from 0x80 up negative and break the range
  // tests below.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // Reads the first byte unchecked, so `text` must not be empty. `capitalised` meets this because
  // its words come from a split that drops empty pieces.
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t cp = 0;
  if (lead < 0x80) return std::pair{char32_t{lead}, std::size_t{1}};
  // The ranges leave out continuation bytes (0x80 to 0xBF), 0xC0 and 0xC1, which could only start
  // overlong forms of ASCII, and leads above 0xF4, which would pass 0x10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six low bits. For "é", bytes C3 A9, the lead leaves 0x03 and the
    // result is (0x03 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  // Smallest value that needs each length, indexed by the length; the first two slots are fillers
  // because one-byte sequences have already returned. E0 80 80 decodes to 0, below 0x800, and is
  // refused as overlong. Surrogates are refused as well.
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return std::pair{cp, length};
}

void append_upper(char32_t cp, std::string& out) {
  // The table goes first because `towupper_l` returns a single character and cannot express these
  // expansions.
  for (const auto& e : kExpansions) {
    if (e.from == cp) {
      for (const char32_t c : e.to) util::append_utf8(c, out);
      return;
    }
  }
  // Created once, on first use, and kept for the life of the process. Naming the locale makes the
  // mapping independent of whatever locale the process has set.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  // ASCII needs no locale. If the locale could not be created, this branch also takes the other
  // characters and writes them unchanged, so "é" would stay lower case while "ß" still expands
  // through the table.
  if (cp < 0x80 || utf8 == static_cast<locale_t>(0)) {
    util::append_utf8(cp >= 'a' && cp <= 'z' ? cp - 'a' + 'A' : cp, out);
    return;
  }
  util::append_utf8(static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), utf8)), out);
}

// Only the first code point changes; the remaining bytes are copied without being decoded. A word
// with a malformed start is returned byte for byte.
std::string capitalised(std::string_view word) {
  std::string out;
  if (const auto first = first_code_point(word)) {
    append_upper(first->first, out);
    out += word.substr(first->second);
  } else {
    out = word;
  }
  return out;
}

}  // namespace

// Folding comes before both the lookup and the fallback, so capitals inside an unknown name are
// lost: "MyTool" becomes "Mytool".
std::string app_display_name(std::string_view name) {
  const std::string lower = util::ascii_lower(name);
  static constexpr std::pair<std::string_view, std::string_view> kKnown[] = {
      {"claude", "Claude"},
      {"claude-code", "Claude Code"},
      {"claudecode", "Claude Code"},
      {"claude-cowork", "Claude Cowork"},
      {"chatgpt", "ChatGPT"},
      {"duckai", "DuckDuckGo AI"},
      {"youcom", "You.com"},
      {"metaai", "Meta AI"},
      {"lechat", "Le Chat"},
      {"t3chat", "T3 Chat"},
      {"aistudio", "AI Studio"},
      {"deepseek", "DeepSeek"},
      {"openclaw", "OpenClaw"},
      {"obsidian", "Obsidian"},
      {"openrouter", "OpenRouter"},
      {"notebooklm", "NotebookLM"},
      {"huggingchat", "HuggingChat"},
      {"characterai", "Character.AI"},
  };
  // The whole key is compared before any splitting, since some keys contain a hyphen themselves.
  // "chatgpt-plus" equals no key and goes on to the fallback.
  for (const auto& [known, name] : kKnown) {
    if (lower == known) return std::string(name);
  }
  std::string out;
  // The pieces point into `lower`, which must outlive the loop. Empty pieces are dropped, so
  // "my_tool--x" gives three words with single blanks, and "-_-" gives an empty name.
  for (const std::string_view piece : split(lower, "-_", false)) {
    if (!out.empty()) out += ' ';
    out += capitalised(piece);
  }
  return out;
}

std::string label_for_scope(std::string_view scope) {
  const std::string_view trimmed = util::trim(scope);
  if (trimmed.empty()) return "memory";
  // Empty parts are kept because the rules count them: "web:" has two parts and so misses the rule
  // for "web" alone. At least one part is returned, which makes `parts[0]` valid.
  const std::vector<std::string_view> parts = split(trimmed, ":", true);
  const std::size_t n = parts.size();
  const std::string_view p0 = parts[0];
  // Empty both when the second part is absent and when it is blank; rules that must tell these
  // apart test `n` too.
  const std::string_view p1 = n > 1 ? parts[1] : std::string_view();
  if (p0 == "capture") {
    // With no third part to name, "capture:web" falls through to "captured".
    if ((p1 == "web" || p1 == "ide") && n >= 3) return app_display_name(parts[2]);
    if (p1 == "manual" && n >= 2) return "saved by you";
    return "captured";
  }
  if (p0 == "gateway") return "orv chat";
  // "channel" alone matches no later rule and ends as "memory", while "channel:" has an empty
  // second part and gets an empty label.
  if (p0 == "channel" && n >= 2) return app_display_name(p1);
  if (p0 == "doc") return "a document";
  if (p0 == "skill") return "a skill run";
  if (p0 == "import" && n >= 2) return "imported from " + app_display_name(p1);
  if (p0 == "pinned") return "pinned";
  if (p0 == "tenant") return "your account";
  if (p0 == "workbench") {
    // The length test guards `parts[2]`; shorter scopes drop to the workspace label below.
    if (p1 == "skill-console" && n >= 3) return "the " + app_display_name(parts[2]) + " skill";
    if ((p1 == "integration" || p1 == "channel") && n >= 3) return app_display_name(parts[2]);
    return "your workspace";
  }
  if (n == 1 && p0 == "web") return "your notes";
  return "memory";
}

}  // namespace orv::vocabulary
