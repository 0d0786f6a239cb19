// Noise filters of the duplicate and conflict passes.
#include "memory/dedup_noise.h"

#include <array>
#include <span>

namespace orv::memory::fact_groups {

namespace {

bool contains_any(std::string_view text, std::span<const std::string_view> needles) {
  for (std::string_view n : needles)
    if (text.find(n) != std::string_view::npos) return true;
  return false;
}

// Compares the bytes directly, so the result does not depend on the locale and a negative char is
// simply no digit.
bool is_ascii_digit(char ch) { return ch >= '0' && ch <= '9'; }

// "MARK" and three digits starting at some offset, with a byte after them.
bool has_mark_number(std::string_view text) {
  // A "MARK" without its digits does not end the search: in "MARK1 MARK456 tail" the first fails
  // and the second matches.
  for (std::size_t p = text.find("MARK"); p != std::string_view::npos; p = text.find("MARK", p + 1)) {
    // Eight bytes are the four letters, three digits and one byte after them, which also keeps p +
    // 6 inside the text. A later "MARK" has even fewer bytes left, so the search can stop here.
    if (text.size() - p < 8) return false;
    if (is_ascii_digit(text[p + 4]) && is_ascii_digit(text[p + 5]) && is_ascii_digit(text[p + 6])) return true;
  }
  return false;
}

}  // namespace

bool is_run_log(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kMarks = {"[RUN]",        "## Run log",   "mcp-monitor",
                                                             "core_count",   "get_cpu_info", "get_memory_info"};
  return contains_any(text, kMarks);
}

bool is_test_marker(std::string_view text) {
  static constexpr std::array<std::string_view, 3> kMarks = {"E2E fidelity probe", "BOARDTURNOK", "abcdefghij"};
  return contains_any(text, kMarks) || has_mark_number(text);
}

bool is_scan_chunk(db::Connection& c, std::string_view chunk_id) {
  // Decided without the database, so it holds for an id that has no row.
  if (chunk_id.starts_with("scan:")) return true;
  // COALESCE turns a NULL path into '', which LIKE answers with 0 rather than NULL.
  auto st = c.cached("SELECT COALESCE(path,'') LIKE 'scan:%' FROM memory_chunks WHERE id = ?1");
  if (!st) return false;
  if (!st->bind(1, chunk_id)) return false;
  auto row = st->step();
  // Covers both a failed step and an id without a row.
  if (!row || !*row) return false;
  auto value = st->read_int(0);
  return value && *value != 0;
}

std::string_view noise_text(NoiseKind kind) {
  switch (kind) {
    case NoiseKind::Ephemeral:
      return "ephemeral";
    case NoiseKind::Fixture:
      return "fixture";
    case NoiseKind::ScanDoc:
      // ScanDoc shares the final return, which also gives the function a result after the switch.
      break;
  }
  return "scan_doc";
}

std::optional<NoiseKind> pair_noise(db::Connection& c, std::string_view a_id, std::string_view a_text,
                                    std::string_view b_id, std::string_view b_text) {
  if (is_run_log(a_text) || is_run_log(b_text)) return NoiseKind::Ephemeral;
  if (is_test_marker(a_text) || is_test_marker(b_text)) return NoiseKind::Fixture;
  // The row of b is read only when a is no scan chunk.
  if (is_scan_chunk(c, a_id) || is_scan_chunk(c, b_id)) return NoiseKind::ScanDoc;
  return std::nullopt;
}

}  // namespace orv::memory::fact_groups
