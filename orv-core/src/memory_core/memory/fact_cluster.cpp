// The near-duplicate pair computations: word blocking for the full scan, a
// plain walk for the incremental batch, and the gates both share.
#include "memory/fact_cluster.h"

#include <exception>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "memory/fact_groups.h"
#include "util/env.h"
#include "util/progress.h"
#include "util/text.h"

namespace orv::memory::fact_groups {

namespace {

// A bucket of b chunks can propose b(b-1)/2 pairs, so one word at this limit already allows
// 1,999,000.
constexpr std::size_t kDefaultBucketLimit = 2000;
// How often, in loop steps, the computations mark progress for the watchdog.
constexpr std::size_t kProgressEvery = 512;

// Looks each id up once and keeps the answer by position, which spares the pair loops a string
// hash per test.
std::vector<bool> excluded_flags(std::span<const DedupChunk> chunks, const ExcludedIds& excluded) {
  std::vector<bool> out(chunks.size(), false);
  if (excluded.empty()) return out;
  for (std::size_t i = 0; i < chunks.size(); ++i) out[i] = excluded.contains(chunks[i].id);
  return out;
}

}  // namespace

// "0" is a valid setting, not a fallback: every bucket holds at least one chunk, so no word then
// proposes a pair.
std::size_t block_bucket_limit() {
  const auto value = env::get("ORV_DEDUP_BLOCK_MAX_BUCKET");
  if (!value) return kDefaultBucketLimit;
  const auto parsed = util::parse_u64(std::string_view(*value));
  if (!parsed || *parsed > static_cast<std::uint64_t>(SIZE_MAX)) return kDefaultBucketLimit;
  return static_cast<std::size_t>(*parsed);
}

namespace {

// Taken once per chunk, so that testing a pair does not have to work out both norms again.
std::vector<double> norms_of(std::span<const DedupChunk> chunks) {
  std::vector<double> out;
  out.reserve(chunks.size());
  for (const DedupChunk& chunk : chunks) out.push_back(vector_norm(chunk.embedding));
  return out;
}

}  // namespace

// Joins passing pairs with union-find, so groups are transitive: if a-b and b-c pass, all three
// form one group even when a-c is at cosine 0.62 and fails.
ScanComputation compute_scan_groups(std::span<const DedupChunk> chunks, const ExcludedIds& excluded,
                                    double min_cosine, double min_overlap) {
  const std::size_t n = chunks.size();
  std::vector<WordSet> words;
  std::vector<ValueSignature> signatures;
  words.reserve(n);
  signatures.reserve(n);
  for (const DedupChunk& chunk : chunks) {
    words.push_back(content_words(chunk.text));
    signatures.push_back(value_tokens(chunk.text));
  }
  const std::vector<double> norms = norms_of(chunks);
  std::vector<std::size_t> parent(n);
  for (std::size_t i = 0; i < n; ++i) parent[i] = i;
  const std::size_t limit = block_bucket_limit();
  const std::vector<bool> skip = excluded_flags(chunks, excluded);

  // Word to the ascending positions of the chunks that hold it.
  std::unordered_map<std::string_view, std::vector<std::size_t>> buckets;
  // The keys are views into the strings held by `words`, which must not change while `buckets` is
  // in use. Excluded chunks are left out here and so do not count towards a word's limit.
  for (std::size_t i = 0; i < n; ++i) {
    if (skip[i]) continue;
    for (const std::string& w : words[i]) buckets[w].push_back(i);
  }

  ScanComputation out;
  std::vector<ConflictPair> conflicts;
  // marker[j] == i + 1: the pair (i, j) was tested already through another word.
  std::vector<std::size_t> marker(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (i % kProgressEvery == 0) util::mark_progress();
    if (skip[i]) continue;
    for (const std::string& w : words[i]) {
      // The find cannot miss: chunk i is not skipped, so the loop above entered it under each of
      // its words.
      const auto& bucket = buckets.find(w)->second;
      if (bucket.size() > limit) continue;
      for (const std::size_t j : bucket) {
        // j <= i drops the chunk itself and pairs already seen from the lower side. Marks are i +
        // 1 so that 0 can mean untested, and marks from an earlier i never match, so the array
        // needs no clearing.
        if (j <= i || marker[j] == i + 1) continue;
        // Set before the gates, so a pair that fails is not tested or counted again through
        // another shared word.
        marker[j] = i + 1;
        // The cosine (a flat loop) first; the overlap only for pairs that reach it.
        const double cos = cosine_with_norms(chunks[i].embedding, norms[i], chunks[j].embedding, norms[j]);
        if (cos < min_cosine) continue;
        ++out.pairs_over_cosine;
        if (word_overlap(words[i], words[j]) < min_overlap) continue;
        ++out.pairs_passing_overlap;
        if (values_conflict(signatures[i], signatures[j])) {
          conflicts.push_back(ConflictPair{i, j, cos});
        } else {
          union_sets(parent, i, j);
        }
      }
    }
  }

  // Groups in the order of their first (lowest) member.
  std::unordered_map<std::size_t, std::size_t> group_of_root;
  std::vector<std::vector<std::size_t>> all;
  // Walking upwards puts each root's group at the place of its lowest member. With four chunks and
  // only 0 and 2 joined, `all` becomes {0,2}, {1}, {3}, and the size check below keeps just the
  // first.
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t root = find_root(parent, i);
    auto [it, fresh] = group_of_root.try_emplace(root, all.size());
    if (fresh) all.emplace_back();
    all[it->second].push_back(i);
  }
  for (auto& members : all)
    if (members.size() > 1) out.groups.push_back(std::move(members));
  out.candidates = build_conflict_candidates(conflicts, chunks, signatures);
  return out;
}

// Each pair is compared directly, without word buckets, so the bucket limit plays no part. Matches
// are not merged either: one chunk may appear under several batch chunks.
IncrementalComputation compute_incremental_pairs(std::span<const std::size_t> batch,
                                                 const ExcludedIds& excluded,
                                                 std::span<const DedupChunk> chunks,
                                                 double min_cosine, double min_overlap) {
  const std::size_t n = chunks.size();
  const std::vector<bool> skip = excluded_flags(chunks, excluded);
  const std::vector<double> norms = norms_of(chunks);
  std::vector<bool> in_batch(n, false);
  for (const std::size_t v : batch)
    if (v < n) in_batch[v] = true;

  // Word sets and signatures are taken only for chunks whose cosine passed.
  std::vector<std::optional<WordSet>> words(n);
  // Passed whole to build_conflict_candidates, hence plain values with flags beside them instead
  // of optionals. Slots never filled are not named by any conflict.
  std::vector<ValueSignature> signatures(n);
  std::vector<bool> signature_taken(n, false);
  // `words` keeps its size, so the reference for v stays valid while the slot for j is filled.
  auto words_at = [&](std::size_t i) -> const WordSet& {
    if (!words[i]) words[i] = content_words(chunks[i].text);
    return *words[i];
  };
  auto signature_at = [&](std::size_t i) -> const ValueSignature& {
    if (!signature_taken[i]) {
      signatures[i] = value_tokens(chunks[i].text);
      signature_taken[i] = true;
    }
    return signatures[i];
  };

  IncrementalComputation out;
  std::vector<ConflictPair> conflicts;
  std::size_t compared = 0;
  for (const std::size_t v : batch) {
    if (v >= n || skip[v]) continue;
    IncrementalGroup group{v, {}};
    for (std::size_t j = 0; j < n; ++j) {
      // Counts across the whole batch and before the skips, so progress is marked even through
      // long runs of skipped chunks.
      if (compared++ % kProgressEvery == 0) util::mark_progress();
      // With 3 and 2 in the batch, v = 3 passes over 2 and v = 2 takes 3, whichever comes first.
      if (j == v || skip[j] || (in_batch[j] && j < v)) continue;
      const double cos = cosine_with_norms(chunks[v].embedding, norms[v], chunks[j].embedding, norms[j]);
      if (cos < min_cosine) continue;
      if (word_overlap(words_at(v), words_at(j)) < min_overlap) continue;
      if (values_conflict(signature_at(v), signature_at(j))) {
        // The batch chunk goes first in the pair, which makes it the older one when both have the
        // same created_at.
        conflicts.push_back(ConflictPair{v, j, cos});
      } else {
        group.matches.push_back(j);
      }
    }
    if (!group.matches.empty()) out.groups.push_back(std::move(group));
  }
  out.candidates = build_conflict_candidates(conflicts, chunks, signatures);
  return out;
}

// An exception that left the thread's function would end the process, so it is caught inside and
// carried out through `failure`. The outer catch covers a thread that fails to start.
Status run_on_compute_thread(const std::function<void()>& work) {
  std::exception_ptr failure;
  try {
    std::thread worker([&] {
      try {
        work();
      } catch (...) {
        failure = std::current_exception();
      }
    });
    // The join also makes the worker's write to `failure` visible here, so no lock is needed.
    worker.join();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) return fail(Error("dedup compute thread panicked"));
  return {};
}

}  // namespace orv::memory::fact_groups
