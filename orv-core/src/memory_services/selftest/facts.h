// The memory self-test's reading of memory.db and of the questions the LLM
// wrote: a random sample of live tagged facts, the stored question keys of
// those facts, a fact's headline (the text a search hit must show), and the
// rule that throws out questions which only repeat a stored key.
//
// The readers open a connection of their own per call (read-write, create,
// URI and no-mutex flags, 2-second busy wait), so any thread may call them.
// The text rules are pure.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace orv::mem_health {

// Up to `limit` live facts that carry a tag and more than two characters of
// text, in random order, as (chunk id, text). Rows whose columns are not
// text are skipped.
Result<std::vector<std::pair<std::string, std::string>>> sample_facts(
    const std::filesystem::path& memory_db, std::size_t limit);

// The stored key texts of each of `chunk_ids`; an id without keys gets no
// entry. A memory.db that has never stored a key has none for any id.
Result<std::map<std::string, std::vector<std::string>>> sample_chunk_keys(
    const std::filesystem::path& memory_db, const std::vector<std::string>& chunk_ids);

// The line a search hit must contain for the fact to count as found: the
// first non-blank line without its "… |" stamp, list dashes and leading
// "[…]" piece, cut to 60 characters; when that leaves fewer than 15 bytes,
// the first 60 characters of the whole first line.
std::string fact_headline(std::string_view text);

struct KeptQuestions {
  std::vector<std::string> kept;
  std::size_t circular = 0;
};

// Drops the questions that are near duplicates of a stored key (circular:
// each counted once, repeat or not) and those that repeat a question kept
// before them; the rest are kept in order.
KeptQuestions drop_circular_questions(const std::vector<std::string>& questions,
                                      const std::vector<std::string>& keys);

}  // namespace orv::mem_health
