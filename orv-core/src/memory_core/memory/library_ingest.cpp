// One library document into memory: extraction, the chunk ceiling, the
// document-mode index with its retries, the scope mark, the card reset and
// the source row.
#include "memory/library_ingest.h"

#include <fmt/format.h>

#include <system_error>
#include <thread>

#include "db/database.h"
#include "memory/chunker.h"
#include "memory/library_extract.h"
#include "memory/library_sources.h"
#include "memory/sync.h"
#include "util/env.h"
#include "util/text.h"

namespace orv::memory::library {

namespace fs = std::filesystem;

// Turns one file into indexed chunks and a source row that share a key built from the folded
// absolute path. ingest_file runs its steps in a fixed order: the sections are joined first, then
// cut if they chunk to more than the ceiling, then indexed. An unsupported type returns before the
// database is touched, a failed extraction leaves only a broken-source record, and a failed
// indexing returns before the source row is written. The ceiling is read from the environment
// during the ingest, so a change applies to the next document.
std::uint64_t max_chunks_from_env() {
  const auto raw = env::get("ORV_LIBRARY_MAX_CHUNKS");
  if (!raw) return kDefaultMaxChunks;
  return util::parse_u64(*raw).value_or(kDefaultMaxChunks);
}

namespace {

// The largest length at or below `n` that ends on a UTF-8 character boundary.
std::size_t char_boundary(std::string_view text, std::size_t n) {
  // This also keeps text[n] below in range. With one three-byte character and n = 2, the loop
  // steps back over two continuation bytes and gives 0, dropping the character whole.
  if (n >= text.size()) return text.size();
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

// The sections as one text: a lone untitled section exactly as extracted,
// else each section under its "## " heading, trimmed, followed by a blank line.
std::string document_text(const ExtractedDoc& doc) {
  // Returned untouched, so the hash of the indexed text is that of the extracted text, trailing
  // blank lines included.
  if (doc.sections.size() == 1 && doc.sections.front().label.empty()) return doc.sections.front().text;
  std::string out;
  for (const auto& section : doc.sections) {
    if (!section.label.empty()) {
      out += "## ";
      out += section.label;
      out += "\n\n";
    }
    out += util::trim(section.text);
    out += "\n\n";
  }
  return out;
}

// The prefix of `text` that chunks to at most `ceiling` chunks: a
// proportional estimate refined by at most four re-chunkings, each a tenth
// shorter; the fifth estimate is kept unchecked.
std::size_t ceiling_prefix(std::string_view key, std::string_view text, std::size_t chunks, std::uint64_t ceiling,
                           std::size_t chunk_chars) {
  // The product is taken in 128 bits because a large ceiling could overflow 64. The caller comes
  // here only when chunks > ceiling, so the divisor is at least 1. Example: ceiling 400, 1,000
  // chunks and 100,000 bytes give 40,000, then 36,000, 32,400 and so on while the count stays too
  // high.
  const auto estimate = static_cast<unsigned __int128>(ceiling) * text.size() / chunks;
  std::size_t len = char_boundary(text, static_cast<std::size_t>(std::min<unsigned __int128>(estimate, text.size())));
  for (int attempt = 0; attempt < 4; ++attempt) {
    const auto n = chunker::chunk_document(key, text.substr(0, len), true, chunk_chars).size();
    if (n <= ceiling) return len;
    len = char_boundary(text, std::min<std::size_t>(len * 9 / 10, text.size()));
  }
  return len;
}

// Searches the whole chain, since the SQLite message may sit below added context.
bool database_locked(const Error& error) { return error.chain().find("database is locked") != std::string::npos; }

}  // namespace

Result<IngestOutcome> ingest_file(db::Database& memory_db, const fs::path& project_root, const fs::path& path,
                                  bool watch, bool inject_opt_in, const IngestSeams& seams) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) {
    return fail(cannot_resolve_error(util::path_text(path), Error(ec.message())));
  }
  // Folds "." and ".." by text alone, so links are not resolved: one file reached through two
  // links gets two keys.
  const fs::path abs_path = absolute.lexically_normal();
  const std::string abs_text = util::path_text(abs_path);
  const std::string source_key = "scan:" + abs_text;

  const auto kind = DocKind::from_path(abs_path);
  if (!kind) return fail(fmt::format("unsupported file type: {}", abs_text));
  const std::string kind_text(kind->label());

  const std::string file_name = abs_path.filename().string();
  const std::string display_name = util::is_valid_utf8(file_name) ? file_name : std::string("document");

  auto doc = extract_text(abs_path);
  if (!doc) {
    const std::string reason = doc.error().message();
    // If the broken record cannot be written, that error is returned in place of the extraction's
    // reason.
    if (auto w = record_broken_source(memory_db, source_key, kind_text, display_name, abs_path, reason); !w) {
      return fail(w.error());
    }
    return fail(reason);
  }

  std::string text = document_text(*doc);
  std::uint64_t extracted_chars = 0;
  for (const auto& section : doc->sections) extracted_chars += section.text.size();

  // The process's embedder is built only when none was passed in; `own` must outlive the reference
  // bound to it below.
  const sync::Embedder own = seams.embedder ? sync::Embedder{} : sync::default_embedder();
  const sync::Embedder& embedder = seams.embedder ? *seams.embedder : own;

  std::optional<std::uint64_t> truncated_at;
  const std::uint64_t ceiling = max_chunks_from_env();
  const std::size_t chunk_chars = embedder.max_chunk_chars();
  const std::size_t chunks = chunker::chunk_document(source_key, text, true, chunk_chars).size();
  if (chunks > ceiling) {
    text.resize(ceiling_prefix(source_key, text, chunks, ceiling, chunk_chars));
    // Stores the ceiling that fired, not the number of chunks kept, which can be lower.
    truncated_at = ceiling;
  }

  std::chrono::milliseconds pause(500);
  Result<sync::IndexResult> indexed = fail("not indexed");
  for (int attempt = 1;; ++attempt) {
    indexed = sync::index_file(memory_db, project_root, source_key, text, true, embedder);
    // A failed embedding arrives as a successful result, so it is turned into an error here, and
    // it is not retried.
    if (indexed && indexed->outcome == sync::IndexOutcome::EmbeddingFailed) {
      indexed = fail(fmt::format("embedding failed for {}", source_key));
      break;
    }
    // Only a locked database is tried again. The fourth attempt ends the loop without a pause, so
    // at most 3.5 s are spent waiting.
    if (indexed || attempt == 4 || !database_locked(indexed.error())) break;
    if (seams.sleep) {
      seams.sleep(pause);
    } else {
      std::this_thread::sleep_for(pause);
    }
    pause *= 2;
  }
  if (!indexed) return fail(indexed.error().context(fmt::format("indexing failed for {}", abs_text)));
  const bool unchanged = indexed->outcome == sync::IndexOutcome::Unchanged;

  if (auto s = mark_body_chunks(memory_db, source_key); !s) return fail(s.error());
  // Rows written or deleted: the text changed, so the card is made again.
  if (indexed->outcome == sync::IndexOutcome::Written) {
    if (auto s = reset_card_state(memory_db, source_key); !s) return fail(s.error());
  }
  const auto counted = count_path_chunks(memory_db, source_key);
  // A failed count is stored as 0 and does not fail the ingest.
  const std::int64_t chunk_count = counted ? *counted : 0;

  std::optional<std::int64_t> bytes;
  // An unreadable size likewise leaves `bytes` empty.
  if (const auto size = fs::file_size(abs_path, ec); !ec) bytes = static_cast<std::int64_t>(size);

  if (auto w = upsert_source(memory_db, source_key, kind_text, display_name, abs_path, bytes,
                             static_cast<std::int64_t>(extracted_chars), chunk_count, truncated_at, watch,
                             inject_opt_in);
      !w) {
    return fail(w.error());
  }
  const auto id = source_id_by_key(memory_db, source_key);

  IngestOutcome out;
  out.source_key = source_key;
  out.kind = kind_text;
  out.display_name = display_name;
  out.source_id = id ? *id : 0;
  out.chunk_count = static_cast<std::uint64_t>(chunk_count);
  out.extracted_chars = extracted_chars;
  out.truncated = doc->truncated || truncated_at.has_value();
  out.unchanged = unchanged;
  return out;
}

}  // namespace orv::memory::library
