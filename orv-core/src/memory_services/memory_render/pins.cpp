// Pinned memories of memory.db and the curated MEMORY.md import.
#include "memory_render/pins.h"

#include <fmt/format.h>

#include <array>
#include <ostream>
#include <utility>

#include "db/database.h"
#include "db/record_transaction.h"
#include "memory/embeddings.h"
#include "memory/receipts.h"
#include "memory/sync.h"
#include "memory/sync_rows.h"
#include "memory_flush/auto_memory_doc.h"
#include "memory_render/render_text.h"
#include "util/json_instances.h"
#include "util/sha256.h"
#include "util/text.h"

namespace orv::memory::render {
namespace {

// Stores, lists and removes pinned memories, and turns a handwritten MEMORY.md into pins. A text
// is cleaned and made into a chunk by free_text_pin, embedded if a model is at hand, and written
// and flagged in one transaction by store_pinned_chunk. The path prefix given there later tells
// unpin_chunk whether to delete the row or just clear its flag. The curated import feeds each
// bullet from parse_curated through the same pin_text, and the command functions at the end print
// the listing as text or JSON.
constexpr std::string_view kPinnedRows =
    "SELECT id, chunk_tag, text, project_id FROM memory_chunks WHERE pinned = 1 ORDER BY rowid";
// The age counts whole days, since the cast cuts the fraction off: 40.9 days read as 40. A pin
// without review_after is never due.
constexpr std::string_view kDueForReview =
    "SELECT id, CAST(julianday('now') - julianday(created_at) AS INTEGER) FROM memory_chunks "
    "WHERE pinned = 1 AND review_after IS NOT NULL AND review_after < datetime('now')";
// Pinning also lifts the archived and invalid marks, so a chunk that was rejected comes back when
// it is pinned again.
constexpr std::string_view kPinFlags =
    "UPDATE memory_chunks SET pinned = 1, importance = 9, archived = 0, invalid_at = NULL WHERE id = ?1";
constexpr std::string_view kChunkPath = "SELECT path FROM memory_chunks WHERE id = ?1";
constexpr std::string_view kUnpinFlag = "UPDATE memory_chunks SET pinned = 0 WHERE id = ?1";
constexpr std::string_view kDeleteEmbedding = "DELETE FROM memory_embeddings WHERE chunk_id = ?1";
constexpr std::string_view kDeleteKeys = "DELETE FROM memory_chunk_keys WHERE chunk_id = ?1";
constexpr std::string_view kDeleteChunk = "DELETE FROM memory_chunks WHERE id = ?1";

// free_text_pin writes this prefix and unpin_chunk tests for it. Rows stored under a different
// prefix would no longer be recognised as free text and would survive their unpinning.
constexpr std::string_view kFreeTextPrefix = "pinned:";
constexpr std::string_view kUnpinCommand = "mem unpin";
// Marks a file as rendered output, which import_curated must not turn back into pins.
constexpr std::string_view kRenderedHeading = "# MEMORY.md — rendered from memory.db";
// Counted in bytes of the cleaned text, not in characters: two accented letters of two UTF-8 bytes
// each are enough.
constexpr std::size_t kMinPinBytes = 4;

// The embedding of a pin's text with the active model, when the runtime is
// there and the model answers; none otherwise, without a word.
std::optional<std::vector<float>> pin_embedding(const std::string& text) {
  const sync::Embedder embedder = sync::default_embedder();
  if (!embedder.usable()) return std::nullopt;
  const std::array<std::string, 1> texts{text};
  auto vectors = embedder.embed_documents(texts);
  // One text went in, so anything but one non-empty vector is treated as no embedding, and the pin
  // is stored without it.
  if (!vectors || vectors->size() != 1 || vectors->front().empty()) return std::nullopt;
  return std::move(vectors->front());
}

// `line` without white space at its end.
std::string_view trim_end(std::string_view line) {
  const std::string_view t = util::trim(line);
  if (t.empty()) return {};
  // The trimmed view points into the line, so the distance between the two starts is the width of
  // the leading white space. For "  ab " that is 2, plus 2 for the text, which keeps "  ab". An
  // all-blank line returns earlier, so no distance is taken from an empty view.
  return line.substr(0, static_cast<std::size_t>(t.data() - line.data()) + t.size());
}

// `line` without white space at its start.
std::string_view trim_start(std::string_view line) {
  const std::string_view t = util::trim(line);
  if (t.empty()) return {};
  return line.substr(static_cast<std::size_t>(t.data() - line.data()));
}

}  // namespace

Result<std::vector<PinnedMemory>> list_pinned_chunks(db::Database& memory_db) {
  return memory_db.with([](db::Connection& c) -> Result<std::vector<PinnedMemory>> {
    auto st = c.prepare(kPinnedRows);
    if (!st) return fail(st.error());
    std::vector<PinnedMemory> out;
    for (;;) {
      auto more = st->step();
      if (!more || !*more) return out;
      auto id = st->read_text(0);
      auto tag = st->read_optional_text(1);
      auto text = st->read_text(2);
      auto project = st->read_optional_text(3);
      // A row with a column that cannot be read is left out and the listing goes on. For tag and
      // project this tests the read itself; a NULL there is a successful read of an empty
      // optional.
      if (!id || !tag || !text || !project) continue;
      PinnedMemory pin;
      // The section is derived here because the tag is moved away a few lines below.
      pin.section = section_for_tag(*tag);
      pin.id = std::move(*id);
      pin.text = std::move(*text);
      pin.project = std::move(*project);
      pin.tag = std::move(*tag);
      out.push_back(std::move(pin));
    }
  });
}

Result<std::vector<PinnedMemory>> list_pins(db::Database& memory_db) {
  auto pins = list_pinned_chunks(memory_db);
  if (!pins) return fail(pins.error().context("list_pins"));
  return pins;
}

Result<std::map<std::string, std::int64_t>> pins_due_for_review(db::Database& memory_db) {
  return memory_db.with([](db::Connection& c) -> Result<std::map<std::string, std::int64_t>> {
    auto st = c.prepare(kDueForReview);
    if (!st) return fail(st.error());
    std::map<std::string, std::int64_t> out;
    for (;;) {
      auto more = st->step();
      if (!more) return fail(more.error());
      if (!*more) return out;
      auto id = st->read_text(0);
      auto days = st->read_int(1);
      // A row whose id or age cannot be read is left out of the result.
      if (id && days) out.emplace(std::move(*id), *days);
    }
  });
}

std::string tag_for_section(std::string_view section) {
  static constexpr std::pair<std::string_view, std::string_view> kTags[] = {
      {"pref", "PREF"},         {"preference", "PREF"},     {"preferences", "PREF"},
      {"boundary", "BOUNDARY"}, {"boundaries", "BOUNDARY"}, {"identity", "IDENTITY"},
      {"decision", "DECISION"}, {"decisions", "DECISION"},  {"heartbeat", "HEARTBEAT"},
  };
  // The table keys are in lower case, so any new key must be too. A heading that matches none,
  // such as "Global", gets the tag NOTE.
  const std::string name = util::ascii_lower(section);
  for (const auto& [key, tag] : kTags)
    if (name == key) return std::string(tag);
  return "NOTE";
}

std::string clean_pin_text(std::string_view text) {
  // The marker needs its blank: "- - tea" becomes "tea", while "-5 degrees" keeps its sign.
  std::string_view t = util::trim(text);
  while (t.starts_with("- ")) t.remove_prefix(2);
  return std::string(util::trim(t));
}

Result<chunker::Chunk> free_text_pin(std::string_view section, std::string_view text,
                                     const std::optional<std::string>& project) {
  std::string cleaned = clean_pin_text(text);
  // The length is checked after cleaning, so "- ab", four bytes as typed, is refused for the two
  // that remain.
  if (cleaned.size() < kMinPinBytes) return fail("pin text too short");
  chunker::Chunk chunk;
  chunk.hash = util::sha256_hex(cleaned);
  // The id depends on the cleaned text alone. The same text under another section or project gets
  // the same id, so it cannot stand beside the first as a second pin. The hash has to be taken
  // before the text is moved into the chunk.
  chunk.id = "pin-" + chunk.hash.substr(0, 16);
  chunk.path = std::string(kFreeTextPrefix) + util::ascii_lower(section);
  chunk.text = std::move(cleaned);
  chunk.scope = "pinned";
  chunk.chunk_tag = tag_for_section(section);
  chunk.project_id = project;
  return chunk;
}

Result<std::string> pin_text(db::Database& memory_db, std::string_view section, std::string_view text,
                             const std::optional<std::string>& project) {
  auto chunk = free_text_pin(section, text, project);
  if (!chunk) return fail(chunk.error());
  // The embedding is made before the database is locked and the transaction begins, so a slow
  // model does not hold up other users of the database.
  const std::optional<std::vector<float>> embedding = pin_embedding(chunk->text);
  if (auto stored = store_pinned_chunk(memory_db, *chunk, embedding, chunk->id); !stored)
    return fail(stored.error().context("pin_text upsert"));
  return chunk->id;
}

// Writes a chunk and pins it as one step. The given chunk_id must be the id of the row the upsert
// leaves behind, because the flags are set by it and an id that matches no row is not reported.
Status store_pinned_chunk(db::Database& memory_db, const chunker::Chunk& chunk,
                          const std::optional<std::vector<float>>& embedding, std::string_view chunk_id) {
  const std::string model = embeddings::active_model_id();
  return memory_db.with([&](db::Connection& c) -> Status {
    // Upsert and flags share a transaction, so a failure between them cannot leave a stored chunk
    // that is not pinned.
    auto done = db::in_write_transaction<bool>(c, [&](db::Connection& tx) -> Result<bool> {
      if (auto up = sync::upsert_chunk(tx, chunk, embedding, model); !up) return fail(up.error());
      if (auto flags = tx.execute(kPinFlags, chunk_id); !flags) return fail(flags.error());
      return true;
    });
    if (!done) return fail(done.error());
    return {};
  });
}

Result<std::uint64_t> unpin_chunk(db::Database& memory_db, std::string_view chunk_id) {
  return memory_db.with([&](db::Connection& c) -> Result<std::uint64_t> {
    return db::in_write_transaction<std::uint64_t>(c, [&](db::Connection& tx) -> Result<std::uint64_t> {
      auto path = tx.query_optional_text(kChunkPath, chunk_id);
      // An id without a row is no error; the caller learns from the 0 that nothing was unpinned.
      if (!path || !*path) return 0;

      // A chunk without the prefix does not owe its row to a free-text pin, so the row stays and
      // just loses its flag. A free-text pin has no other source, and its row goes entirely.
      if (!(*path)->starts_with(kFreeTextPrefix)) {
        auto changed = tx.execute(kUnpinFlag, chunk_id);
        if (!changed) return fail(changed.error());
        return static_cast<std::uint64_t>(*changed);
      }

      // The embedding and the keys refer to the chunk by id, so they are deleted with it in the
      // same transaction; a failure at any step brings them back.
      if (auto r = tx.execute(kDeleteEmbedding, chunk_id); !r) return fail(r.error());
      // The key table appears only once question keys were generated.
      auto keyed = tx.table_exists("memory_chunk_keys");
      if (!keyed) return fail(keyed.error());
      if (*keyed) {
        if (auto r = tx.execute(kDeleteKeys, chunk_id); !r) return fail(r.error());
      }
      auto deleted = tx.execute(kDeleteChunk, chunk_id);
      if (!deleted) return fail(deleted.error());
      const std::int64_t n = *deleted;
      // No row deleted means nothing to account for, so no receipt is written. The flag-only path
      // above removes no row and returns before this point.
      if (n > 0) {
        // A removal must not commit without its receipt.
        if (auto written = receipts::write_receipt(tx, kUnpinCommand, n); !written)
          return fail(written.error().context("unpin: removal receipt not written"));
      }
      return static_cast<std::uint64_t>(n);
    });
  });
}

// Walks the text line by line with two pieces of state, the current section and the bullet being
// collected. A bullet stays open so that following text lines can join it, until a heading, an
// aside, a comment, a blank line or the next bullet closes it.
std::vector<CuratedEntry> parse_curated(std::string_view text) {
  std::vector<CuratedEntry> out;
  // Bullets above the first "## " heading belong to this section.
  std::string section = "Notes";
  std::optional<std::string> bullet;
  // Files the open bullet under the section in force at this moment and drops it if it is empty.
  // With no bullet open it does nothing, so it can be called at every boundary.
  auto close = [&] {
    if (!bullet) return;
    const std::string_view t = util::trim(*bullet);
    if (!t.empty()) out.push_back({section, std::string(t)});
    bullet.reset();
  };

  std::string_view rest = text;
  while (!rest.empty()) {
    // White space at the start is kept for the tests on headings, asides and comments, which
    // therefore match only at the left margin. An indented "  - x" still begins a bullet, because
    // that branch trims the start itself.
    const std::string_view line = trim_end(util::next_line(rest));
    if (line.starts_with("## ")) {
      // This must come before the section changes, or the last bullet of the old section would be
      // filed under the new one.
      close();
      section = std::string(util::trim(line.substr(3)));
    } else if (line.starts_with("# ") || line.starts_with("_") || line.starts_with("<!--")) {
      close();
    } else if (line.empty()) {
      // After a blank line no bullet is open, so plain text there is dropped instead of being
      // joined to the bullet above.
      close();
    } else if (const std::string_view body = trim_start(line); body.starts_with("- ") || body.starts_with("* ")) {
      close();
      // The trimmed body stays in scope for the last branch, which appends continuation lines with
      // one blank: "- a" followed by "  b" gives "a b".
      bullet = std::string(util::trim(body.substr(2)));
    } else if (bullet) {
      *bullet += ' ';
      *bullet += body;
    }
  }
  // A bullet that ends with the text has no later line to close it.
  close();
  return out;
}

CuratedCounts import_curated(db::Database& memory_db, std::string_view text) {
  CuratedCounts counts;
  // What stands from the auto-memory marker onwards is not curated. Without the marker, find
  // returns npos and substr takes the whole text.
  const std::string_view curated = text.substr(0, text.find(memory_flush::kAutoMemoryBegin));
  // Rendered output consists of facts already in the database; importing it would pin every one of
  // them, including those never pinned before.
  if (curated.starts_with(kRenderedHeading)) return counts;
  for (const CuratedEntry& entry : parse_curated(curated)) {
    // Each entry is pinned on its own, so one that fails, for instance for being too short, counts
    // as skipped and does not stop the rest. Imported pins are global.
    if (pin_text(memory_db, entry.section, entry.text, std::nullopt))
      ++counts.pinned;
    else
      ++counts.skipped;
  }
  return counts;
}

}  // namespace orv::memory::render

namespace orv::memory_commands {

using memory::render::PinnedMemory;

std::string pins_text(std::span<const PinnedMemory> pins) {
  if (pins.empty())
    return "(no pinned memories — `orv-core mem pin --text \"…\" --section Preferences`, or --import-curated)\n";
  std::string out;
  for (const PinnedMemory& pin : pins) {
    // A pin with a project reads "pin-1  [Notes] (proj-1)  some text"; a global one has no
    // parentheses.
    out += fmt::format("{}  [{}]", pin.id, pin.section);
    if (pin.project) out += fmt::format(" ({})", *pin.project);
    out += fmt::format("  {}\n", pin.text);
  }
  return out;
}

std::string pins_json(std::span<const PinnedMemory> pins) {
  nlohmann::json list = nlohmann::json::array();
  for (const PinnedMemory& pin : pins) {
    // The project key is present even for a global pin, with null as its value, so readers need
    // not test for a missing key.
    list.push_back({{"id", pin.id},
                    {"project", pin.project ? nlohmann::json(*pin.project) : nlohmann::json(nullptr)},
                    {"section", pin.section},
                    {"text", pin.text}});
  }
  // nlohmann::json sorts object keys, so the output order comes from the names and not from the
  // order written here.
  const nlohmann::json doc = {{"count", pins.size()}, {"pins", std::move(list)}};
  return doc.dump() + "\n";
}

Status list_pins(const std::filesystem::path& memory_db, bool json, std::ostream& out) {
  auto db = db::Database::new_memory_readonly(util::path_text(memory_db));
  if (!db) return fail(db.error());
  auto pins = memory::render::list_pins(**db);
  if (!pins) return fail(pins.error());
  // Nothing reaches the stream before the listing has succeeded, so a failure leaves no partial
  // output.
  out << (json ? pins_json(*pins) : pins_text(*pins));
  return {};
}

}  // namespace orv::memory_commands
