// Parsing, normalising and rendering MEMORY.md's managed block.
#include "memory_flush/auto_memory_doc.h"

#include <optional>
#include <utility>
#include <vector>

#include "util/text.h"

namespace orv::memory_flush {
namespace {

bool is_blank(std::string_view line) { return util::trim(line).empty(); }

// The lines of `text` without their '\n' and a '\r' before it; a final
// line end opens no further line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) lines.push_back(util::next_line(text));
  return lines;
}

// The offset just past the next '\n' at or after `pos`, or the end.
std::size_t past_line_end(std::string_view text, std::size_t pos) {
  // Positions past the end are clamped, so the result can always be given to substr. In "ab\ncd",
  // position 1 gives 3 and position 4 gives 5.
  if (pos >= text.size()) return text.size();
  const std::size_t nl = text.find('\n', pos);
  return nl == std::string_view::npos ? text.size() : nl + 1;
}

std::string_view without_trailing_newlines(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

std::string_view without_leading_newlines(std::string_view text) {
  while (!text.empty() && text.front() == '\n') text.remove_prefix(1);
  return text;
}

// The head of the legacy layout: no trailing line ends, then exactly one.
std::string legacy_head(std::string_view text) {
  std::string head(without_trailing_newlines(text));
  // An empty head stays empty and does not become a lone line end.
  if (!head.empty()) head += '\n';
  return head;
}

// A prefix test, so a heading with more text after the fixed part still counts; an indented one
// does not.
bool is_legacy_heading(std::string_view line) {
  return line.starts_with(kPromotedHeading) || line.starts_with(kCompactedHeading);
}

// Whether the line, after its leading white space, starts with "- " or "* ".
bool is_bullet_start(std::string_view line) {
  const std::string_view trimmed = util::trim(line);
  if (trimmed.empty()) return false;
  // Cut from `line` and not taken from `trimmed`, because trimming turns a bare "- " into "-" and
  // the blank would be missing from the test.
  const std::string_view rest = line.substr(static_cast<std::size_t>(trimmed.data() - line.data()));
  return rest.starts_with("- ") || rest.starts_with("* ");
}

// `heading` is empty for the text before the first "## " line. The views point into the string
// that was split, which must outlive the section.
struct Section {
  std::optional<std::string_view> heading;
  std::vector<std::string_view> lines;
};

// The block's marker lines: the first end marker line that has a begin
// marker line before it, and the nearest such begin line. Markers left in
// the head by an earlier unmarked parse then never capture the block that
// the rendering added after them, so a rendering parses back to itself.
std::pair<MarkerLine, MarkerLine> find_block(std::string_view text) {
  MarkerLine begin;
  std::size_t offset = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = util::trim(rest.substr(0, nl));
    // A later begin line replaces an earlier one, so begin, begin, end yields the second begin. An
    // end line with no begin before it is passed over.
    if (line == kAutoMemoryBegin) begin = {true, offset};
    if (line == kAutoMemoryEnd && begin.found) return {begin, MarkerLine{true, offset}};
    if (nl == std::string_view::npos) break;
    offset += nl + 1;
    rest.remove_prefix(nl + 1);
  }
  return {};
}

}  // namespace

// The whole line, once trimmed, must equal the marker; a marker inside other text is not found.
// The offset is that of the line's start, before any leading white space.
MarkerLine find_marker_line(std::string_view text, std::string_view marker) {
  std::size_t offset = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    if (util::trim(line) == marker) return {true, offset};
    if (nl == std::string_view::npos) break;
    offset += nl + 1;
    rest.remove_prefix(nl + 1);
  }
  return {};
}

// Splits the body at "## " headings, drops sections with nothing to keep and joins the rest with
// uniform blank lines. Parsing ends with this call, whichever layout was read.
void AutoMemoryDoc::normalise_body() {
  if (is_blank(body)) {
    body.clear();
    return;
  }
  // The sections hold views into `source`, so it has to live until `out` is complete.
  const std::string source = std::move(body);
  // Starts with one section without a heading, so that back() is valid before the first heading is
  // met. "### x" does not start with "## " and remains an ordinary line.
  std::vector<Section> sections(1);
  for (std::string_view line : lines_of(source)) {
    if (line.size() >= 3 && line.starts_with("## "))
      sections.push_back(Section{line, {}});
    else
      sections.back().lines.push_back(line);
  }

  std::string out;
  bool first_kept = true;
  for (const Section& s : sections) {
    // Text before the first heading needs one line that is not blank, and a legacy heading needs
    // at least one bullet. Any other heading is kept even with nothing under it.
    bool keep;
    if (!s.heading) {
      keep = false;
      for (auto line : s.lines) keep = keep || !is_blank(line);
    } else if (is_legacy_heading(*s.heading)) {
      keep = false;
      for (auto line : s.lines) keep = keep || is_bullet_start(line);
    } else {
      keep = true;
    }
    if (!keep) continue;

    if (s.heading) {
      // Puts one blank line before a heading unless it opens the body: output ending in "x\n" gets
      // one more line end.
      if (!(out.empty() && first_kept)) {
        if (out.ends_with("\n\n")) {
        } else if (out.ends_with('\n')) {
          out += '\n';
        } else {
          out += "\n\n";
        }
      }
      out += *s.heading;
      out += '\n';
    }
    first_kept = false;

    std::size_t from = 0, to = s.lines.size();
    while (from < to && is_blank(s.lines[from])) ++from;
    while (to > from && is_blank(s.lines[to - 1])) --to;
    // A heading with no text under it gets no blank line after it.
    if (from == to) continue;
    if (s.heading) out += '\n';
    // Runs of blank lines shrink to one, and white space on them is lost: "a", "  ", "", "b"
    // become "a\n\nb\n".
    bool previous_blank = false;
    for (std::size_t i = from; i < to; ++i) {
      const bool blank = is_blank(s.lines[i]);
      if (!blank) {
        out += s.lines[i];
        out += '\n';
      } else if (!previous_blank) {
        out += '\n';
      }
      previous_blank = blank;
    }
  }
  body = std::move(out);
}

// With a marker pair the text splits into head, body and tail. Without one, the first legacy
// heading and all that follows become the body, and with no such heading everything is head; the
// tail is empty in both cases.
AutoMemoryDoc parse_auto_memory_doc(std::string_view text) {
  AutoMemoryDoc doc;
  const auto [begin, end] = find_block(text);
  if (begin.found && end.found) {
    doc.head = std::string(text.substr(0, begin.offset));
    std::size_t pos = past_line_end(text, begin.offset + kAutoMemoryBegin.size());
    if (text.substr(pos).starts_with(kAutoMemoryNote))
      pos = past_line_end(text, pos + kAutoMemoryNote.size());
    // Also keeps the length in the substr below from wrapping around when nothing lies between the
    // markers.
    if (pos < end.offset) {
      std::string body;
      bool any = false;
      for (std::string_view line : lines_of(text.substr(pos, end.offset - pos))) {
        // Further copies of the note are dropped wherever they stand in the block, since rendering
        // writes its own each time.
        if (util::trim(line) == kAutoMemoryNote) continue;
        // `any` tells the first line from the rest; testing whether `body` is empty would lose a
        // blank first line.
        if (any) body += '\n';
        body += line;
        any = true;
      }
      if (!body.empty()) body += '\n';
      doc.body = std::move(body);
    }
    doc.tail = std::string(text.substr(end.offset + kAutoMemoryEnd.size()));
  } else {
    std::size_t offset = 0;
    std::optional<std::size_t> legacy;
    std::string_view rest = text;
    while (!rest.empty()) {
      const std::size_t nl = rest.find('\n');
      if (is_legacy_heading(rest.substr(0, nl))) {
        legacy = offset;
        break;
      }
      if (nl == std::string_view::npos) break;
      offset += nl + 1;
      rest.remove_prefix(nl + 1);
    }
    if (legacy) {
      // The head ends just before the heading, which itself stays in the body so that normalising
      // sees it as a section.
      doc.head = legacy_head(text.substr(0, *legacy));
      doc.body = std::string(text.substr(*legacy));
    } else {
      doc.head = legacy_head(text);
    }
  }
  doc.normalise_body();
  return doc;
}

// Writes the marker layout whatever layout was parsed. With an empty head the text starts with a
// lone line end; parsed back, that becomes the head and is stripped here, so repeated rendering
// adds no lines.
std::string render_auto_memory_doc(const AutoMemoryDoc& doc) {
  std::string out;
  out.reserve(doc.head.size() + doc.body.size() + doc.tail.size() + 256);
  if (const auto head = without_trailing_newlines(doc.head); !head.empty()) {
    out += head;
    out += '\n';
  }
  out += '\n';
  out += kAutoMemoryBegin;
  out += '\n';
  out += kAutoMemoryNote;
  out += '\n';
  // Line ends are stripped on both sides because fixed ones are written around the body; otherwise
  // each round would add more.
  if (const auto body = without_leading_newlines(without_trailing_newlines(doc.body)); !body.empty()) {
    out += '\n';
    out += body;
    out += "\n\n";
  }
  out += kAutoMemoryEnd;
  out += '\n';
  // A parsed tail begins with the line end of the end marker's line, which has just been written,
  // so leading line ends go first.
  if (const auto tail = without_leading_newlines(doc.tail); !tail.empty()) {
    out += tail;
    if (!tail.ends_with('\n')) out += '\n';
  }
  return out;
}

}  // namespace orv::memory_flush
