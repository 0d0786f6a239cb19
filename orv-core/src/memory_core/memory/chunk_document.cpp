// Document chunking: heading sections, then blocks (paragraphs, bullets with
// their question lines, fenced code), packed up to the chunk ceiling; and the
// window split of text longer than the ceiling.
#include <algorithm>

#include "memory/chunker.h"
#include "util/text.h"

namespace orv::memory::chunker {
namespace {

// Turns document text into parsed chunks while carrying line numbers beside the text. The text is
// cut into sections, each section body into blocks, and a Packer made for that one section takes
// the blocks in order and must be finished, or its last run is lost. Text that fits goes straight
// to parse_chunks; longer text goes there window by window through split_windows, and both append
// to the same output vector. Sizes are bytes, and a section's heading is put in front of its
// chunks without counting against the ceiling.
struct Section {
  std::optional<std::string> heading;
  std::string body;
  std::uint32_t start_line = 1;
};

// Lines of `text`: split at "\n", a "\r" before it dropped, no line after a
// final "\n".
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them. Empty text gives no lines, and "a\n"
  // gives one.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // A "\r" at the very end of the text, with no "\n" after it, stays in the line.
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// At least 1 even for empty text, so `start + line_count - 1` never falls before the start.
std::uint32_t line_count(std::string_view text) {
  return static_cast<std::uint32_t>(std::max<std::size_t>(1, lines_of(text).size()));
}

std::uint32_t count_newlines(std::string_view text) {
  return static_cast<std::uint32_t>(std::count(text.begin(), text.end(), '\n'));
}

// Works by pointer difference, so it relies on util::trim returning a view into `s`.
std::string_view trim_start(std::string_view s) {
  const std::string_view t = util::trim(s);
  return s.substr(static_cast<std::size_t>(t.data() - s.data()));
}

bool is_heading(std::string_view line) {
  const std::string_view t = trim_start(line);
  std::size_t hashes = 0;
  while (hashes < t.size() && t[hashes] == '#') ++hashes;
  // One to six hashes and then a space: "#tag" and "####### x" are both ordinary text.
  return hashes >= 1 && hashes <= 6 && hashes < t.size() && t[hashes] == ' ';
}

bool is_fence(std::string_view trimmed) { return trimmed.starts_with("```"); }

bool starts_bullet(std::string_view s) { return s.starts_with("- ") || s.starts_with("* "); }

// True for UTF-8 bytes of the form 10xxxxxx, where a cut would split a character. In "é" (C3 A9)
// the second byte matches and the first does not.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A whole fenced block: opens and closes with a fence.
bool is_code_block(std::string_view block) {
  const std::string_view t = util::trim(block);
  if (t.size() < 3 || !t.starts_with("```") || !t.ends_with("```")) return false;
  const auto first = t.find("```");
  // Looks for a second fence past the first, since a lone "```" both starts and ends with one.
  return t.find("```", first + 3) != std::string_view::npos;
}

// Sections at heading lines. A heading-like line inside a fenced block is
// code, not a heading.
std::vector<Section> sections_of(std::string_view text) {
  std::vector<Section> sections;
  Section current;
  bool in_code = false;
  std::uint32_t number = 0;
  const auto close = [&] {
    // Text before the first heading makes a section without a heading; if there is none, nothing
    // is stored.
    if (current.heading || !current.body.empty()) sections.push_back(std::move(current));
    current = Section{};
  };
  for (const std::string_view line : lines_of(text)) {
    ++number;
    // The fence line itself still goes into the body. A fence that is never closed keeps later
    // heading lines as code up to the end of the text.
    if (is_fence(util::trim(line))) in_code = !in_code;
    if (!in_code && is_heading(line)) {
      close();
      current.heading = std::string(line);
      current.start_line = number;
      continue;
    }
    // No separator is added while the body is empty, so blank lines right after a heading leave no
    // trace. Later blank lines survive, and blocks_of needs them to end paragraphs.
    if (!current.body.empty()) current.body.push_back('\n');
    current.body.append(line);
  }
  close();
  return sections;
}

std::vector<std::string> blocks_of(std::string_view body) {
  std::vector<std::string> blocks;
  std::string pending;
  bool in_code = false;
  const auto close_pending = [&] {
    if (!util::trim(pending).empty()) blocks.push_back(std::move(pending));
    pending.clear();
  };
  const auto add = [&](std::string_view line) {
    if (!pending.empty()) pending.push_back('\n');
    pending.append(line);
  };
  for (const std::string_view line : lines_of(body)) {
    const std::string_view t = util::trim(line);
    if (t.size() >= 3 && is_fence(t)) {
      // An opening fence does not close the pending text, so a paragraph directly above it shares
      // its block, and is_code_block then rejects that block.
      add(line);
      if (in_code) {
        blocks.push_back(std::move(pending));
        pending.clear();
      }
      in_code = !in_code;
    } else if (in_code) {
      add(line);
    } else if (t.empty()) {
      close_pending();
    } else if (t.size() >= 2 && starts_bullet(t)) {
      // Each bullet line becomes a block at once and leaves `pending` empty, which lets an
      // indented question line below attach to it, even across blank lines.
      close_pending();
      blocks.emplace_back(line);
    } else if ((line.front() == ' ' || line.front() == '\t') && t.size() >= 3 &&
               t.starts_with("Q: ") && pending.empty() && !blocks.empty() &&
               starts_bullet(trim_start(blocks.back()))) {
      blocks.back().push_back('\n');
      blocks.back().append(line);
    } else {
      add(line);
    }
  }
  // Also stores a fence that was still open when the body ended.
  close_pending();
  return blocks;
}

// Must accept the same lines that blocks_of attaches to a bullet; otherwise emit_bullet would
// count questions as the bullet's own text.
bool is_question_line(std::string_view line) {
  if (line.empty() || (line.front() != ' ' && line.front() != '\t')) return false;
  const std::string_view t = util::trim(line);
  return t.size() >= 3 && t.starts_with("Q: ");
}

// Walks the windows of `text`. The first non-blank window also carries
// `first_suffix` (question lines kept with the head of a split bullet).
void split_windows(std::string_view path, std::string_view prefix, std::string_view text,
                   std::uint32_t base_line, std::size_t ceiling, std::string_view first_suffix,
                   std::vector<ParsedChunk>& out) {
  // The floor is applied here as well because split_long_text passes its ceiling on unchecked.
  const std::size_t c = std::max(ceiling, kMinChunkCeiling);
  const std::size_t overlap = c / 10;
  const std::size_t len = text.size();
  std::size_t i = 0;
  std::uint32_t lines_before = 0;  // line feeds in [0, i)
  std::size_t counted_to = 0;
  bool suffix_pending = !first_suffix.empty();
  while (i < len) {
    std::size_t j = len;
    if (i + c < len) {
      j = i + c;
      while (j > i && is_continuation(text[j])) --j;
      // Cuts just after the last space in reach. A space at the window's first byte is ignored, as
      // it would leave a window of one byte.
      const auto space = text.substr(i, j - i).rfind(' ');
      if (space != std::string_view::npos && space != 0) j = i + space + 1;
    }
    // `i` only grows, so each stretch is counted once and the walk does not recount from the
    // start.
    lines_before += count_newlines(text.substr(counted_to, i - counted_to));
    counted_to = i;
    const std::string_view window = text.substr(i, j - i);
    const std::string_view trimmed = util::trim(window);
    if (!trimmed.empty()) {
      std::string chunk_text;
      if (!prefix.empty()) {
        chunk_text.append(prefix);
        chunk_text.append("\n\n");
      }
      chunk_text.append(trimmed);
      if (suffix_pending) {
        chunk_text.push_back('\n');
        chunk_text.append(first_suffix);
        suffix_pending = false;
      }
      const std::uint32_t first = base_line + lines_before;
      // Newlines are counted in the untrimmed window, so the span covers line ends that trimming
      // removed.
      parse_chunks(path, chunk_text, first, first + count_newlines(window), out);
    }
    // Without this stop, the step back would produce further windows made of nothing but the tail.
    if (j >= len) break;
    // Steps back by the overlap but always moves at least one byte, so a short window cannot stall
    // the walk. The comparison guards the unsigned subtraction: with overlap 4 and j = 3 the
    // result is 0, and i + 1 wins.
    std::size_t next = std::max(j >= overlap ? j - overlap : 0, i + 1);
    while (next < len && is_continuation(text[next])) ++next;
    i = next;
  }
}

// Gathers small blocks of one section into a pending run and emits it when the next block does not
// fit or must stand alone. It keeps views of the path and heading, so the Section must outlive it.
class Packer {
 public:
  Packer(std::string_view path, const Section& section, bool document_mode, std::size_t ceiling,
         std::vector<ParsedChunk>& out)
      : path_(path),
        heading_(section.heading ? std::string_view(*section.heading) : std::string_view{}),
        has_heading_(section.heading.has_value()),
        document_mode_(document_mode),
        ceiling_(ceiling),
        start_(section.start_line),
        offset_(has_heading_ ? 1 : 0),
        pending_start_(section.start_line),
        out_(out) {}

  void add(const std::string& block) {
    const std::uint32_t b = start_ + offset_;
    const std::uint32_t n = line_count(block);
    if (is_code_block(block)) {
      if (!pending_.empty()) flush(std::max(pending_start_, b - 1));
      emit_whole_or_split(block, b, n, {});
    } else if (!document_mode_ && starts_bullet(trim_start(block)) &&
               util::trim(block).size() >= 15) {
      if (!pending_.empty()) flush(pending_start_ + line_count(pending_) - 1);
      emit_bullet(block, b, n);
    } else {
      pack(block, b);
    }
    // Every block is taken to be followed by one separator line, adjacent bullets included, so a
    // one-line block moves the next one on by two.
    offset_ += n + 1;
  }

  void finish() {
    if (!pending_.empty()) flush(pending_start_ + line_count(pending_) - 1);
  }

 private:
  void emit(std::string_view x, std::uint32_t s, std::uint32_t e) {
    if (!has_heading_) {
      parse_chunks(path_, x, s, e, out_);
      return;
    }
    std::string text;
    text.reserve(heading_.size() + 2 + x.size());
    text.append(heading_);
    text.append("\n\n");
    text.append(x);
    parse_chunks(path_, text, s, e, out_);
  }

  void flush(std::uint32_t end) {
    // Has to come before the clear, because emit reads a view of `pending_`.
    emit(pending_, pending_start_, end);
    pending_.clear();
  }

  void emit_whole_or_split(std::string_view block, std::uint32_t b, std::uint32_t n,
                           std::string_view suffix) {
    if (block.size() <= ceiling_) {
      emit(block, b, b + n - 1);
    } else {
      split_windows(path_, heading_, block, b, ceiling_, suffix, out_);
    }
  }

  // A bullet's question lines become keys, not embedded text, so only the
  // bullet's own lines count against the ceiling, and a split keeps the
  // questions with the bullet's first window.
  void emit_bullet(std::string_view block, std::uint32_t b, std::uint32_t n) {
    // End of the bullet's own text, without the newline before the first question line.
    std::size_t own_end = block.size();
    std::size_t pos = block.find('\n');
    while (pos != std::string_view::npos) {
      const std::size_t next = block.find('\n', pos + 1);
      const std::string_view line =
          block.substr(pos + 1, (next == std::string_view::npos ? block.size() : next) - pos - 1);
      if (is_question_line(line)) {
        own_end = pos;
        break;
      }
      pos = next;
    }
    if (own_end <= ceiling_) {
      emit(block, b, b + n - 1);
      return;
    }
    const std::string_view questions =
        own_end < block.size() ? block.substr(own_end + 1) : std::string_view{};
    split_windows(path_, heading_, block.substr(0, own_end), b, ceiling_, questions, out_);
  }

  void pack(const std::string& block, std::uint32_t b) {
    if (!pending_.empty()) {
      // The 2 is the blank-line joint: with a ceiling of 40, 1 + 2 + 37 still fits, while 25 + 2 +
      // 25 does not.
      if (pending_.size() + 2 + block.size() <= ceiling_) {
        pending_.append("\n\n");
        pending_.append(block);
        return;
      }
      flush(pending_start_ + line_count(pending_) - 1);
    }
    if (block.size() > ceiling_) {
      split_windows(path_, heading_, block, b, ceiling_, {}, out_);
    } else {
      pending_ = block;
      pending_start_ = b;
    }
  }

  std::string_view path_;
  std::string_view heading_;
  bool has_heading_;
  bool document_mode_;
  std::size_t ceiling_;
  std::uint32_t start_;
  // Lines from `start_` to the next block; starts at 1 under a heading to step past the heading
  // line.
  std::uint32_t offset_;
  std::string pending_;
  // Meaningful only while `pending_` has text; pack sets both together.
  std::uint32_t pending_start_;
  std::vector<ParsedChunk>& out_;
};

}  // namespace

void split_long_text(std::string_view path, std::string_view prefix, std::string_view text,
                     std::uint32_t base_line, std::size_t ceiling, std::vector<ParsedChunk>& out) {
  split_windows(path, prefix, text, base_line, ceiling, {}, out);
}

std::vector<ParsedChunk> chunk_document(std::string_view path, std::string_view text,
                                        bool document_mode, std::size_t ceiling) {
  const std::size_t c = std::max(ceiling, kMinChunkCeiling);
  std::vector<ParsedChunk> out;
  for (const Section& section : sections_of(text)) {
    // A new Packer per section keeps chunks from crossing a heading. A heading without a body has
    // no blocks and so yields no chunk.
    Packer packer(path, section, document_mode, c, out);
    for (const std::string& block : blocks_of(section.body)) packer.add(block);
    packer.finish();
  }
  return out;
}

}  // namespace orv::memory::chunker
