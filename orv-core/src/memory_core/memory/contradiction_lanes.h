// The two sides of the contradiction scan and the lanes that propose pairs
// of them for the judge: the slot lane (both touch one keyed contract or
// business term), the entity lane (the import side names an organisation
// other than the ones the native side is about) and the cosine lane
// (embeddings close, with a watermark that skips pairs of two old chunks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "memory/contradiction_queue.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::contradictions {

struct ScanChunk {
  std::string id;
  std::string scope;  // "web" when NULL
  std::string text;
  std::vector<float> embedding;
  std::optional<std::string> created_at;
};

struct ScanInput {
  std::vector<ScanChunk> import_side;
  std::vector<ScanChunk> native_side;
  // (import_chunk_id, native_chunk_id) of every queue row, any status.
  std::set<std::pair<std::string, std::string>> judged;
};

// Both sides and the judged pairs under one hold of the lock, after
// ensure_tables.
Result<ScanInput> load_scan_input(db::Database& db, ChunkClass import_side, ChunkClass native_side);
// One side's chunks, oldest first. The caller holds the lock.
Result<std::vector<ScanChunk>> load_side(db::Connection& c, ChunkClass cls);

// The slot names of the slot table that the lower-cased text touches.
std::set<std::string> slot_keys(std::string_view text);

struct CandidatePair {
  std::size_t import_pos = 0;
  std::size_t native_pos = 0;
  double cosine = 0;
  friend bool operator==(const CandidatePair&, const CandidatePair&) = default;
};

// ORV_CONTRADICTIONS_NEIGHBORS (3), ORV_CONTRADICTIONS_SLOT_K (3) and
// ORV_CONTRADICTIONS_SLOT_ALL_BELOW (8), read once per scan.
struct LaneSettings {
  std::size_t neighbors = 3;
  std::size_t slot_k = 3;
  std::size_t slot_all_below = 8;
  static LaneSettings from_env();
};

struct LaneResult {
  std::vector<CandidatePair> pairs;  // slot lane, then entity lane, then cosine lane; no repeats
  std::uint64_t skipped_by_watermark = 0;
};

LaneResult candidate_lanes(const ScanInput& input, double min_cosine,
                           const std::optional<std::string>& watermark, const LaneSettings& settings);

}  // namespace orv::memory::contradictions
