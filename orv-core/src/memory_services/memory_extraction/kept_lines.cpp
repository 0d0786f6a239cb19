// Notification boilerplate lines and the reduction of the kept ones.
#include "memory_extraction/kept_lines.h"

#include <array>

#include "util/text.h"

namespace orv::memory_extraction {
namespace {

using namespace std::string_view_literals;

// Lines of the background-task notifications that assistants inject into
// the user's turn; they say nothing about the person or the work.
constexpr std::array kNotificationPrefixes{
    "[SYSTEM NOTIFICATION - NOT USER INPUT]"sv,
    "This is an automated background-task event"sv,
    "Do NOT interpret this as user acknowledgement"sv,
    "No human input has been received since"sv,
    "<task-notification>"sv,
    "</task-notification>"sv,
    "<task-id>"sv,
    "<tool-use-id>"sv,
    "<output-file>"sv,
    "<status>"sv,
    "<note>"sv,
};

// The trimmed view points into `line`, so the pointer difference is the count of leading blanks,
// and trailing ones stay. A blank line returns early, so the offset is computed only from a
// non-empty trimmed view.
std::string_view without_leading_space(std::string_view line) {
  const std::string_view t = util::trim(line);
  return t.empty() ? std::string_view{} : line.substr(static_cast<std::size_t>(t.data() - line.data()));
}

std::string_view without_trailing_space(std::string_view line) {
  const std::string_view t = util::trim(line);
  return t.empty() ? std::string_view{}
                   : line.substr(0, static_cast<std::size_t>(t.data() + t.size() - line.data()));
}

// The text after `open` up to the first `close`; empty when it never closes.
std::string_view inside(std::string_view body, std::string_view open, std::string_view close) {
  // `body` must start with `open`; both callers test that first. The search begins after the tag.
  const std::string_view rest = body.substr(open.size());
  const auto end = rest.find(close);
  return end == std::string_view::npos ? std::string_view{} : rest.substr(0, end);
}

// Opening tags are tested first, so "<result>done</result>" gives "done"; the closing-tag rule
// alone would leave "<result>done". The result is a view into `line`.
std::string_view reduced(std::string_view line) {
  constexpr std::string_view kResultClose = "</result>";
  const std::string_view body = without_leading_space(line);
  if (body.starts_with("<summary>")) return inside(body, "<summary>", "</summary>");
  if (body.starts_with("<result>")) return inside(body, "<result>", kResultClose);
  const std::string_view rtrimmed = without_trailing_space(line);
  // The close must end the line, but the cut is at the first one: "x</result>y</result>" gives
  // "x", and "a </result> b" stays whole. Leading blanks stay, as the cut is made on `line`.
  if (rtrimmed.size() > 8 && rtrimmed.ends_with(kResultClose))
    return line.substr(0, line.find(kResultClose));
  return line;
}

}  // namespace

// The match is case-sensitive and only at the start, so "<Status>" and "a <status>" are kept.
bool is_kept_line(std::string_view line) {
  const std::string_view body = without_leading_space(line);
  for (const std::string_view prefix : kNotificationPrefixes) {
    if (body.starts_with(prefix)) return false;
  }
  return true;
}

// `next_line` takes each line off `rest`, which ends the loop. The test sees the line before its
// reduction, so "<summary><status>x</summary>" is kept and gives "<status>x".
std::vector<std::string> kept_message_lines(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view rest = text; !rest.empty();) {
    const std::string_view line = util::next_line(rest);
    if (is_kept_line(line)) out.emplace_back(reduced(line));
  }
  return out;
}

}  // namespace orv::memory_extraction
