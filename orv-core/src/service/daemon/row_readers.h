// Row readers and small text routines that other parts of the system call:
// the two strict readers of the rows moved out of the core database, the
// forgiving (key, value) map reader, the text blocks of a transcript
// message, the bullet lines of the gateway extractor and the URL patterns
// of lens offers. All are pure over their inputs and safe from any thread;
// a Statement belongs to the thread that prepared it.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::sqlite {
class Statement;
}

namespace orv::daemon {

// One row of the core file's memory_cache.
struct CoreCacheRow {
  std::string presence_key;
  std::string memories_json;
  std::string expires_at;
  friend bool operator==(const CoreCacheRow&, const CoreCacheRow&) = default;
};

// One row of the core file's memory_chunks.
struct CoreChunkRow {
  std::string id;
  std::string path;
  std::optional<std::int32_t> start_line;
  std::optional<std::int32_t> end_line;
  std::string text;
  std::string hash;
  std::string model;
  std::int32_t archived = 0;
  friend bool operator==(const CoreChunkRow&, const CoreChunkRow&) = default;
};

// Every row of a prepared "SELECT presence_key, memories_json, expires_at"
// (resp. "SELECT id, path, start_line, end_line, text, hash, model,
// archived") statement, in statement order. The first row with a NULL or
// wrongly typed value, or an integer outside 32 bits, fails the whole read.
Result<std::vector<CoreCacheRow>> read_core_cache_rows(sqlite::Statement& rows);
Result<std::vector<CoreChunkRow>> read_core_chunk_rows(sqlite::Statement& rows);

// The (key, value) texts of a two-column statement as a map; a row that
// cannot be read is skipped, a later key replaces an earlier one.
std::map<std::string, std::string> collect_id_map(sqlite::Statement& rows);

// The texts of a transcript message's content blocks: each object whose
// "type" is exactly "text" and whose "text" is a string, in order. Anything
// that is not an array gives none.
std::vector<std::string> text_blocks(const nlohmann::json& blocks);

// What the gateway extractor writes around each bullet.
struct BulletContext {
  std::string scope;
  std::optional<std::string> project;
  std::optional<std::string> reference;
  std::string page_label;
  std::string annotation_a;
  std::string annotation_b;
};

// One memory-file line per bullet: "- scope:<scope>[ project:<p>][ ref:<r>]
// [ page:<label>]<a><b> | <text>"; a preference bullet never names the
// project, and a label that is long or holds other than [A-Za-z0-9-./:@_]
// is left out.
std::vector<std::string> format_bullet(std::span<const std::string> bullets,
                                       const BulletContext& context);

// Whether `url`, its http(s) scheme removed, matches the whole of a lens
// pattern in which "**" spans anything and "*" anything but "/"; every
// other character stands for itself.
bool lens_url_matches(std::string_view pattern, std::string_view url);

}  // namespace orv::daemon
