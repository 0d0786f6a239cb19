// The pieces of the vector cache: row readers, the scoring fan-out, the
// candidate order with its selection, and the assembly of scan results.
#include "memory/vector_cache.h"

#include <algorithm>
#include <bit>
#include <system_error>
#include <thread>

#include "memory/half_float.h"
#include "sqlite/sqlite.h"

namespace orv::memory::vector_cache {

// Rows before a failing one have already reached visit when the error comes back, so a caller that
// wants all or nothing must drop its partial result, as collect_chunk_rows does.
Status visit_chunk_rows(sqlite::Statement& st, const ChunkRowVisitor& visit) {
  for (;;) {
    auto more = st.step();
    if (!more) return fail(more.error());
    if (!*more) return {};
    auto id = st.read_text(0);
    if (!id) return fail(id.error());
    auto blob = st.read_blob(1);
    if (!blob) return fail(blob.error());
    visit(std::move(*id), *blob);
  }
}

Status visit_key_rows(sqlite::Statement& st, const KeyRowVisitor& visit) {
  for (;;) {
    auto more = st.step();
    if (!more) return fail(more.error());
    if (!*more) return {};
    std::string texts[3];
    for (int column = 0; column < 3; ++column) {
      auto text = st.read_text(column);
      if (!text) return fail(text.error());
      texts[column] = std::move(*text);
    }
    auto blob = st.read_blob(3);
    if (!blob) return fail(blob.error());
    visit(std::move(texts[0]), std::move(texts[1]), std::move(texts[2]), *blob);
  }
}

Result<std::vector<ChunkRow>> collect_chunk_rows(sqlite::Statement& st) {
  std::vector<ChunkRow> rows;
  auto status = visit_chunk_rows(st, [&](std::string id, std::span<const std::byte> blob) {
    // The span only borrows the bytes of the current row, so they are copied before the next step.
    rows.push_back({std::move(id), std::vector<std::byte>(blob.begin(), blob.end())});
  });
  if (!status) return fail(status.error());
  return rows;
}

Result<std::vector<KeyRow>> collect_key_rows(sqlite::Statement& st) {
  std::vector<KeyRow> rows;
  auto status = visit_key_rows(st, [&](std::string id, std::string chunk_id, std::string text,
                                       std::span<const std::byte> blob) {
    rows.push_back({std::move(id), std::move(chunk_id), std::move(text), std::vector<std::byte>(blob.begin(), blob.end())});
  });
  if (!status) return fail(status.error());
  return rows;
}

Result<std::int64_t> probe_int(sqlite::Statement& st) {
  auto row = st.step();
  if (!row) return fail(row.error());
  if (!*row) return fail(Error(std::string(sqlite::kNoRowsMessage), sqlite::kNoRowsCode));
  return st.read_int(0);
}

Result<std::string> probe_text_at(sqlite::Statement& st, std::int64_t rowid) {
  if (auto b = st.bind(1, rowid); !b) return fail(b.error());
  auto row = st.step();
  if (!row) return fail(row.error());
  if (!*row) return fail(Error(std::string(sqlite::kNoRowsMessage), sqlite::kNoRowsCode));
  return st.read_text(0);
}

std::vector<float> decode_blob(std::span<const std::byte> blob) {
  std::vector<float> out;
  decode_blob_into(blob, out);
  return out;
}

// A trailing part of fewer than four bytes is dropped: 1538 bytes give 384 floats, 2 bytes give
// none. Resizing lets a caller that loops over rows reuse the storage of out.
void decode_blob_into(std::span<const std::byte> blob, std::vector<float>& out) {
  out.resize(blob.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::byte* b = blob.data() + 4 * i;
    // Built by shifts, lowest byte first, so the host's byte order does not matter: 00 00 80 3f
    // becomes 0x3f800000, which is 1.0f.
    const std::uint32_t bits = std::to_integer<std::uint32_t>(b[0]) | std::to_integer<std::uint32_t>(b[1]) << 8 |
                               std::to_integer<std::uint32_t>(b[2]) << 16 | std::to_integer<std::uint32_t>(b[3]) << 24;
    out[i] = std::bit_cast<float>(bits);
  }
}

// Gives each slice of run slots its own thread: 32769 slots with run 8193 make three slices of
// 8193 and one of 8190. run must be at least 1, since start advances by it. The slices do not
// overlap, so routine needs no lock for them, but anything else it touches is shared between
// threads. After a failure some slices may be filled and others not.
Status fan_out_scoring(std::span<double> scores, std::size_t run,
                       const std::function<void(std::size_t, std::span<double>)>& routine) {
  std::vector<std::thread> threads;
  Status status;
  try {
    for (std::size_t start = 0; start < scores.size(); start += run) {
      const std::size_t len = std::min(run, scores.size() - start);
      threads.emplace_back(routine, start, scores.subspan(start, len));
    }
  } catch (const std::system_error& e) {
    // Caught here so that control still reaches the joins; destroying a joinable std::thread ends
    // the program.
    status = fail(Error(std::string("could not start a scoring thread: ") + e.what()));
  }
  // Every started thread borrows the scores and the pool: all are joined
  // before either can go.
  for (auto& t : threads) t.join();
  return status;
}

// Equal scores fall back to the byte order of the ids, so "c10" comes before "c2". A NaN fails
// both comparisons and is placed by id as well.
bool comes_before(const Candidate& a, const Candidate& b, const std::vector<std::string>& ids) {
  if (a.score > b.score) return true;
  if (b.score > a.score) return false;
  return ids[a.index] < ids[b.index];
}

// Without NaN scores, list[pos] ends up holding what a full sort would put there, with nothing
// lower-ranked in front of it. pos counts from zero and must lie inside a non-empty list, so the
// best k need pos k - 1. Callers must not rely on the order of the front part; sort_candidates
// settles it.
void select_top_k(std::span<Candidate> list, std::size_t pos, const std::vector<std::string>& ids) {
  const auto before = [&](const Candidate& a, const Candidate& b) { return comes_before(a, b, ids); };
  if (list.empty()) return;
  if (pos == 0) {
    std::swap(list[0], *std::min_element(list.begin(), list.end(), before));
  } else if (pos + 1 == list.size()) {
    // The last in candidate order: nothing comes after it.
    auto last = list.begin();
    for (auto it = list.begin() + 1; it != list.end(); ++it)
      if (before(*last, *it)) last = it;
    std::swap(list.back(), *last);
  } else {
    // A NaN score makes the order intransitive; the heap selection keeps
    // to its bounds whatever the comparisons say, where some partitions
    // do not.
    std::partial_sort(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(pos + 1), list.end(), before);
  }
}

void sort_candidates(std::span<Candidate> list, const std::vector<std::string>& ids) {
  const auto before = [&](const Candidate& a, const Candidate& b) { return comes_before(a, b, ids); };
  if (list.size() <= 20) {
    for (std::size_t i = 1; i < list.size(); ++i) {
      const Candidate c = list[i];
      std::size_t j = i;
      // The strict comparison leaves equal candidates in their old order, as stable_sort does, and
      // j > 0 bounds the walk even when NaN scores make the order inconsistent.
      for (; j > 0 && before(c, list[j - 1]); --j) list[j] = list[j - 1];
      list[j] = c;
    }
    return;
  }
  std::stable_sort(list.begin(), list.end(), before);
}

// Each hit pairs a score with a position in keys.texts, so best must have been built from this
// same pool.
KeyMatchMap key_hits_to_map(const std::unordered_map<std::string, std::pair<double, std::size_t>>& best,
                            const VectorPool& keys) {
  KeyMatchMap map;
  map.reserve(best.size());
  for (const auto& [chunk_id, hit] : best) map[chunk_id] = KeyMatch{hit.first, keys.texts[hit.second]};
  return map;
}

std::vector<ChunkHit> chunk_hits_to_records(std::span<const Candidate> selected, const VectorPool& chunks,
                                            std::size_t dim) {
  std::vector<ChunkHit> hits;
  hits.reserve(selected.size());
  for (const Candidate& c : selected) {
    ChunkHit hit{chunks.ids[c.index], c.score, std::vector<float>(dim)};
    // Entry i takes dim values from i * dim on: with dim 384, index 2 starts at 768.
    half_float::widen(std::span<const std::uint16_t>(chunks.vectors.data() + c.index * dim, dim), hit.vector.data());
    hits.push_back(std::move(hit));
  }
  return hits;
}

}  // namespace orv::memory::vector_cache
