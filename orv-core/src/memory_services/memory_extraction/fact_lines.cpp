// Stamping the gateway extractor's fact lines with their origin.
#include "memory_extraction/fact_lines.h"

#include <fmt/format.h>

#include <string_view>

#include "memory/bullet_tags.h"
#include "util/text.h"

namespace orv::gateway_extractor {
namespace {

constexpr std::size_t kMaxRefLength = 200;

bool ref_char(char ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' ||
         ch == '.' || ch == '/' || ch == ':' || ch == '@' || ch == '_';
}

bool passes_ref_check(std::string_view id) {
  if (id.size() > kMaxRefLength) return false;
  for (char ch : id)
    if (!ref_char(ch)) return false;
  return true;
}

// `text` with every line break (CR LF as one, CR, LF, VT, FF, NEL, LS, PS)
// replaced by one blank: a memory file reads one memory per line.
std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += ' ';
    } else if (ch == '\n' || ch == '\v' || ch == '\f') {
      out += ' ';
    } else if (text.substr(i, 2) == "\xC2\x85") {
      out += ' ';
      i += 1;
    } else if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9") {
      out += ' ';
      i += 2;
    } else {
      out += ch;
    }
  }
  return out;
}

// The fact of a bullet line: every leading "- " off, then the white space
// at both ends.
std::string_view fact_text(std::string_view line) {
  while (line.starts_with("- ")) line.remove_prefix(2);
  return util::trim(line);
}

}  // namespace

std::vector<std::string> stamp_fact_lines(const std::vector<std::string>& fact_lines,
                                          const FactLineContext& context) {
  const std::string scope = one_line(context.scope);
  const std::string page = context.page_id ? " page:" + one_line(*context.page_id) : std::string();
  const std::string ref =
      passes_ref_check(context.conversation_id) ? " ref:" + context.conversation_id : std::string();
  std::vector<std::string> out;
  out.reserve(fact_lines.size());
  for (const std::string& line : fact_lines) {
    const std::string_view fact = fact_text(line);
    const bool preference = memory::bullet_category(fact) == std::optional<std::string_view>("PREF");
    if (!context.project_id || preference)
      out.push_back(fmt::format("- scope:{}{}{}{} | {}", scope, page, ref, context.principal_stamp, one_line(fact)));
    else
      out.push_back(fmt::format("- scope:{} project:{}{}{}{} | {}", scope, one_line(*context.project_id), page, ref,
                                context.principal_stamp, one_line(fact)));
  }
  return out;
}

}  // namespace orv::gateway_extractor
