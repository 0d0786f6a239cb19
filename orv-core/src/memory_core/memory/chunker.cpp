// The chunk parser: one chunk text to one ParsedChunk (id, hash, markers,
// question keys, plain text), and the path rules for scope and principal.
#include "memory/chunker.h"

#include <array>
#include <chrono>

#include "memory/bullet_tags.h"
#include "principal/principal.h"
#include "util/sha256.h"
#include "util/text.h"

namespace orv::memory::chunker {
namespace {

// Turns one block of memory text into at most one chunk record, and sorts chunk tags into classes.
// parse_chunks asks the path first: a path that yields a principal settles owner and scope alone,
// and otherwise the block's header markers are read, each checked by its own validator. Then the
// tag is read, the question lines are taken out and the rest is stripped to plain text, while hash
// and id come from the untouched block. Nothing is shared between calls, and the helpers return
// views into the caller's text.
constexpr std::string_view kHubPrefix = "memory/imports/hub/";
constexpr std::string_view kCirclePrefix = "memory/imports/circle/";
// Also the start of the two prefixes above, so scope_from_path gives hub and circle paths the
// scopes "import:hub" and "import:circle".
constexpr std::string_view kImportsPrefix = "memory/imports/";

// ASCII only and independent of the locale, so accented letters fail the validators built on it.
bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the Unicode white-space character at `i`, or 0 when there is
// none there. Ill-formed bytes are not white space.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  // Plain char may be signed, and bytes from 0x80 up would then be negative and miss the
  // comparisons below.
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return (b >= 0x09 && b <= 0x0D) || b == 0x20 ? 1 : 0;
  // Past the end this gives 0, which equals no byte tested below, so a character cut off at the
  // end of the text is not white space.
  const auto at = [&](std::size_t k) {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
  };
  // U+0085 (next line) and U+00A0 (no-break space).
  if (b == 0xC2) return at(1) == 0x85 || at(1) == 0xA0 ? 2 : 0;
  if (b == 0xE1) return at(1) == 0x9A && at(2) == 0x80 ? 3 : 0;  // U+1680
  if (b == 0xE2 && at(1) == 0x80) {
    const auto c = at(2);  // U+2000..200A, 2028, 2029, 202F
    // The range stops at 0x8A, so the zero-width space U+200B, whose last byte is 0x8B, stays part
    // of a word.
    return (c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF ? 3 : 0;
  }
  if (b == 0xE2 && at(1) == 0x81) return at(2) == 0x9F ? 3 : 0;  // U+205F
  if (b == 0xE3) return at(1) == 0x80 && at(2) == 0x80 ? 3 : 0;  // U+3000
  return 0;
}

// Without a " | " the whole block counts as header, so markers in "- scope:tail" are still read.
std::string_view header_of(std::string_view block) {
  const auto bar = block.find(" | ");
  return bar == std::string_view::npos ? block : block.substr(0, bar);
}

// One to 80 bytes of non-empty segments joined by colons. `segment` counts the characters since
// the last colon: "a::b" fails at the second colon, and "work:" fails at the final test because
// its last segment is empty.
bool valid_scope(std::string_view v) {
  if (v.empty() || v.size() > 80) return false;
  std::size_t segment = 0;
  for (const char c : v) {
    if (c == ':') {
      if (segment == 0) return false;
      segment = 0;
    } else if (is_alnum(c) || c == '_' || c == '-') {
      ++segment;
    } else {
      return false;
    }
  }
  return segment > 0;
}

bool valid_project(std::string_view v) {
  // The prefix takes 5 bytes, so 6 to 69 means 1 to 64 characters after it.
  if (v.size() < 6 || v.size() > 69 || !v.starts_with("proj_")) return false;
  for (const char c : v.substr(5)) {
    if (!((c >= 'a' && c <= 'z') || is_digit(c))) return false;
  }
  return true;
}

bool valid_page(std::string_view v) {
  if (v.find("//") != std::string_view::npos) return false;
  // Without a slash the whole value is the host. It needs a dot, so "wiki.test/a/b" passes and
  // "localhost/x" fails; what follows the first slash is checked only for "//".
  const std::string_view host = v.substr(0, v.find('/'));
  if (host.find('.') == std::string_view::npos) return false;
  for (const char c : host) {
    if (!(is_alnum(c) || c == '.' || c == ':' || c == '-')) return false;
  }
  return true;
}

bool valid_ref(std::string_view v) {
  if (v.size() > 200 || v.find(':') == std::string_view::npos ||
      v.find("//") != std::string_view::npos) {
    return false;
  }
  for (const char c : v) {
    if (!(is_alnum(c) || c == '-' || c == '.' || c == '/' || c == ':' || c == '_' || c == '@')) {
      return false;
    }
  }
  return true;
}

// Has no overflow check: the caller passes two or four characters, so the value stays at 9999 or
// below.
std::optional<int> digits(std::string_view s) {
  int n = 0;
  for (const char c : s) {
    if (!is_digit(c)) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// "YYYY-MM-DDTHH:MM:SS" and nothing else, as "YYYY-MM-DD HH:MM:SS" when the
// date and time exist.
std::optional<std::string> parse_marker_time(std::string_view v) {
  // The length is tested first, which makes the fixed positions read here and below valid.
  if (v.size() != 19 || v[4] != '-' || v[7] != '-' || v[10] != 'T' || v[13] != ':' ||
      v[16] != ':') {
    return std::nullopt;
  }
  const auto y = digits(v.substr(0, 4));
  const auto mo = digits(v.substr(5, 2));
  const auto d = digits(v.substr(8, 2));
  const auto h = digits(v.substr(11, 2));
  const auto mi = digits(v.substr(14, 2));
  const auto s = digits(v.substr(17, 2));
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{*y},
                                         std::chrono::month{static_cast<unsigned>(*mo)},
                                         std::chrono::day{static_cast<unsigned>(*d)}};
  // ok() refuses dates that do not exist, such as 30 February. A seconds value of 60 is refused
  // too, so leap seconds do not parse.
  if (!date.ok() || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  std::string out(v);
  out[10] = ' ';
  return out;
}

// The first header word that begins with "at:" (after its leading "-" and
// "*") decides; words split at Unicode white space.
std::optional<std::string> valid_at_of(std::string_view header) {
  std::size_t i = 0;
  while (i < header.size()) {
    if (const auto ws = white_space_at(header, i)) {
      i += ws;
      continue;
    }
    std::size_t end = i;
    while (end < header.size() && white_space_at(header, end) == 0) ++end;
    std::string_view word = header.substr(i, end - i);
    // Moves past the word before testing it, so the `continue` below goes on to the next word
    // instead of meeting this one again.
    i = end;
    while (!word.empty() && (word.front() == '-' || word.front() == '*')) word.remove_prefix(1);
    // Only the start of a word counts, so "flat:x" is passed over, whereas marker_value finds its
    // marker inside a word as well.
    if (word.size() < 3 || !word.starts_with("at:")) continue;
    return parse_marker_time(word.substr(3));
  }
  return std::nullopt;
}

// Gives at least one part and keeps empty ones: "acme/brand/" becomes "acme", "brand" and "",
// which is why principal_from_path tests the last part for emptiness. The parts are views into
// `s`.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// Takes the indented "Q: " lines out of `block` into `keys`; the rest of the
// lines, rejoined, is the chunk's text.
std::string take_question_lines(std::string_view block, std::vector<std::string>& keys) {
  // A block without "Q: " comes back byte for byte, carriage returns included; the loop below
  // would drop those at line ends.
  if (block.find("Q: ") == std::string_view::npos) return std::string(block);
  std::string kept;
  kept.reserve(block.size());
  bool first = true;
  for (std::string_view line : split(block, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The first character must be a space or tab, so an unindented "Q: " line stays in the text.
    // After it, any Unicode white space may follow.
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      std::size_t lead = 0;
      while (lead < line.size()) {
        const auto ws = white_space_at(line, lead);
        if (ws == 0) break;
        lead += ws;
      }
      const std::string_view rest = line.substr(lead);
      if (rest.size() >= 3 && rest.starts_with("Q: ")) {
        const std::string_view question = util::trim(rest.substr(3));
        // Counted in bytes after trimming. A question that is too short or too long is not lost:
        // its line falls through and stays in the text.
        if (question.size() >= 3 && question.size() <= 200) {
          keys.emplace_back(question);
          continue;
        }
      }
    }
    // A flag and not kept.empty(), because an empty first line must still be followed by its
    // newline.
    if (!first) kept.push_back('\n');
    first = false;
    kept.append(line);
  }
  return kept;
}

}  // namespace

std::optional<std::string> marker_value(std::string_view block, std::string_view marker) {
  const std::string_view header = header_of(block);
  const auto at = header.find(marker);
  // The first match anywhere in the header counts, even inside a word: "homepage:wiki.test" gives
  // "wiki.test" for "page:".
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + marker.size();
  std::size_t end = start;
  while (end < header.size() && header[end] != ',' && header[end] != '|' &&
         white_space_at(header, end) == 0) {
    ++end;
  }
  const std::string_view value = util::trim(header.substr(start, end - start));
  // "scope: work" ends here, as the value stops at the blank right after the colon.
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> scope_from_path(std::string_view path) {
  if (path.size() >= 5 && path.starts_with("scan:")) {
    const auto dot = path.rfind('.');
    // Without a dot the whole key is compared, so "scan:pdf" is no document. The last dot may also
    // sit in a folder name: "scan:/a.b/c" gives "b/c", which matches nothing.
    std::string ext(dot == std::string_view::npos ? path : path.substr(dot + 1));
    for (char& c : ext) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    static constexpr std::array<std::string_view, 10> kDocs{
        "pdf", "xls", "ods", "csv", "tsv", "docx", "pptx", "xlsx", "xlsm", "epub"};
    for (const auto doc : kDocs) {
      if (ext == doc) return std::string("doc:body");
    }
    return std::nullopt;
  }
  if (path.size() >= 15 && path.starts_with(kImportsPrefix)) {
    const std::string_view rest = path.substr(kImportsPrefix.size());
    // Without a further slash the rest of the path is the source, so "memory/imports/x.md" gives
    // "import:x.md".
    const std::string_view source = rest.substr(0, rest.find('/'));
    if (!source.empty()) return "import:" + std::string(source);
  }
  return std::nullopt;
}

std::optional<std::string> principal_from_path(std::string_view path) {
  if (path.starts_with(kHubPrefix)) {
    const auto parts = split(path.substr(kHubPrefix.size()), '/');
    std::string candidate;
    // The part count fixes the depth: the file lies directly under "brand" or under the member's
    // folder, and a deeper path gives no principal.
    if (parts.size() == 3 && parts[1] == "brand" && !parts[2].empty()) {
      candidate = "principal:hub:" + std::string(parts[0]) + ":brand";
    } else if (parts.size() == 4 && parts[1] == "member" && !parts[3].empty()) {
      candidate = "principal:member:" + std::string(parts[0]) + ":" + std::string(parts[2]);
    } else {
      return std::nullopt;
    }
    // The names were copied from the path as found, so their form is judged here. A refusal makes
    // parse_chunks drop the block.
    if (!principal::is_valid_member_or_hub_id(candidate)) return std::nullopt;
    return candidate;
  }
  if (path.starts_with(kCirclePrefix)) {
    const std::string_view rest = path.substr(kCirclePrefix.size());
    const std::string_view circle = rest.substr(0, rest.find('/'));
    if (circle.empty()) return std::nullopt;
    std::string candidate = "principal:circle:" + std::string(circle);
    // Unlike under the hub prefix, a refusal here does not drop the block: parse_chunks goes on to
    // read its markers.
    if (!principal::is_valid_principal_id(candidate)) return std::nullopt;
    return candidate;
  }
  return std::nullopt;
}

void parse_chunks(std::string_view path, std::string_view block, std::uint32_t start_line,
                  std::uint32_t end_line, std::vector<ParsedChunk>& out) {
  const auto path_principal = principal_from_path(path);
  // Must come before the marker branch, where the block's own "principal:" marker would otherwise
  // name the owner.
  if (!path_principal && path.starts_with(kHubPrefix)) return;

  ParsedChunk chunk;
  if (path_principal) {
    // In this branch no marker is read, so project, page, ref and valid_at stay empty even when
    // the header has them.
    chunk.principal_id = path_principal;
    chunk.scope = scope_from_path(path).value_or("web");
  } else {
    const auto scope = marker_value(block, "scope:");
    if (scope && valid_scope(*scope)) {
      chunk.scope = *scope;
    } else {
      chunk.scope = scope_from_path(path).value_or("web");
    }
    if (auto v = marker_value(block, "project:"); v && valid_project(*v)) chunk.project_id = v;
    if (auto v = marker_value(block, "page:"); v && valid_page(*v)) chunk.source_url = v;
    if (auto v = marker_value(block, "ref:"); v && valid_ref(*v)) chunk.source_ref = v;
    if (auto v = marker_value(block, "principal:")) {
      // marker_value returns only what follows the marker, so the prefix is put back: "user:alice"
      // becomes "principal:user:alice".
      std::string id = "principal:" + *v;
      if (principal::is_valid_principal_id(id)) chunk.principal_id = std::move(id);
    }
    chunk.valid_at = valid_at_of(header_of(block));
  }
  // Read from the raw block, since strip_bullet_tags removes the tag from the text below.
  if (const auto tag = memory::leading_tag(block)) chunk.chunk_tag = std::string(*tag);

  chunk.text = memory::strip_bullet_tags(take_question_lines(block, chunk.question_keys));
  // Tested after the question lines are out, so a block of questions alone gives no chunk and its
  // keys are discarded.
  if (util::trim(chunk.text).empty()) return;

  // Covers the raw block, so editing a marker or question line changes hash and id even when the
  // plain text stays the same.
  chunk.hash = util::sha256_hex(block);
  chunk.id = std::string(path) + ":" + std::to_string(start_line) + ":" + chunk.hash;
  chunk.path = std::string(path);
  chunk.start_line = start_line;
  chunk.end_line = end_line;
  out.push_back(std::move(chunk));
}

// Expects the tag as stored in chunk_tag. A spelling that leading_tag would have converted is
// Other here.
TagClass tag_class(std::string_view tag) {
  static constexpr std::array<std::string_view, 9> kFacts{
      "PREF", "GOTCHA", "PATTERN", "EXAMPLE", "IDENTITY", "DECISION", "DEAD_END", "RESEARCH",
      "DEPENDENCY"};
  static constexpr std::array<std::string_view, 5> kWorkLog{"DONE", "ISSUE", "METRIC", "DIGEST",
                                                            "PLANNED"};
  for (const auto t : kFacts) {
    if (t == tag) return TagClass::Fact;
  }
  for (const auto t : kWorkLog) {
    if (t == tag) return TagClass::WorkLog;
  }
  return TagClass::Other;
}

}  // namespace orv::memory::chunker
