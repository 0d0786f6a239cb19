// Thinning the memories found for one question to the few that are good
// enough, distinct enough and safe to inject: fact lines out of whole memory
// files, the score floor, the denied scopes and the leak guard of the
// installed InjectConfig, the gap to the best, date order within close
// bands, near-duplicate merging and the cap.
//
// Pure functions of their arguments and the installed policy; any number of
// threads may run them. The secret shapes are compiled once per process.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace orv::inject_select {

struct InjectCandidate {
  // Cosine of the search row's question-key hit, when it has one.
  std::optional<double> fact_cosine;
  std::string text;
  std::string chunk_scope;
  // Stored "YYYY-MM-DD HH:MM:SS" text, when the source has a date.
  std::optional<std::string> created_at;
  double score = 0;
  friend bool operator==(const InjectCandidate&, const InjectCandidate&) = default;
};

// Best first, at most `cap`. Never fails.
std::vector<InjectCandidate> select_memories(std::vector<InjectCandidate> candidates, double floor,
                                             double gap, std::size_t cap);

// A secret shape occurs in `text`, or (Unicode lower-cased on both sides) a
// leak needle of the installed policy does; an empty needle is in every text.
bool is_leaky(std::string_view text);

// The nine secret shapes (API keys, tokens, private-key blocks, JWTs, bearer
// credentials), compiled on first use and shared for the process's life.
const std::vector<const re2::RE2*>& secret_shapes();

// One fact line of a memory text (front-matter description, index-line
// description or heading bullet), or nothing.
std::optional<std::string> extract_fact_line(std::string_view text);
// An extracted line cleaned (quotes and trailing ",;" off), or nothing when
// it is shorter than four words or begins with "---" or "#".
std::optional<std::string> finish_fact_line(std::string_view line);

// A text that looks like a whole memory file or an index line.
bool is_file_like(std::string_view text);
// Two texts say nearly the same.
bool near_duplicate(std::string_view a, std::string_view b);
// The kept text should give way to the new one.
bool prefer_text(std::string_view kept, std::string_view incoming);
// The number of distinct words of `text` by the word rule near_duplicate
// and prefer_text compare with.
std::size_t distinct_token_count(std::string_view text);

}  // namespace orv::inject_select
