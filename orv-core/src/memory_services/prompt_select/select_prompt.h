// Which personal memories travel with one prompt to an outside AI surface:
// the topic lane (first-person prompts naming a topic), the ranked search of
// the prompt or of each of its sub-questions thinned by the inject policy,
// and, when the prompt asks to describe the person, the stored profile's
// lines. ORV_INJECT_EXPLAIN=1 writes every decision to standard error.
//
// Runs on the caller's thread; a prompt of several sub-questions searches
// them on one thread each, joined before the selection goes on. Those
// threads share only the call's label registry.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "daemon_search/search_via_daemon.h"
#include "inject_select/inject_config.h"
#include "inject_select/select_memories.h"

namespace orv::daemon_search {
class LabelRegistry;
}

namespace orv::prompt_select {

using inject_select::InjectCandidate;
using inject_select::InjectConfig;

// The memory search the selection and the vault block run; the daemon's by
// default.
using Search = std::function<Result<daemon_search::SearchRows>(const daemon_search::SearchRequest&)>;

// The scope every candidate must begin with, for the process's life: set
// once, by the inject bench, before the first selection; false when it was
// set before.
bool set_inject_scope_prefix(std::string prefix);
std::optional<std::string> inject_scope_prefix();

// What one selection runs with; from_process() is the installed policy, the
// daemon's search and the process's scope prefix.
struct SelectionSetup {
  const InjectConfig* config = nullptr;
  Search search;
  std::optional<std::string> scope_prefix;
  static SelectionSetup from_process();
};

// The memory texts for `prompt`, best first, each "(label) " + text when it
// has an age label. `precomputed` are the rows of a search of the whole
// prompt the caller ran already. Never fails: a leg that fails is empty.
std::vector<std::string> select_prompt_memories(const std::filesystem::path& memory_db,
                                                std::string_view prompt,
                                                const daemon_search::SearchRows* precomputed);
std::vector<std::string> select_prompt_memories(const std::filesystem::path& memory_db,
                                                std::string_view prompt,
                                                const daemon_search::SearchRows* precomputed,
                                                const SelectionSetup& setup);

// The result list being built and the lower-cased texts it took.
struct Selected {
  std::vector<std::string> texts;
  std::unordered_set<std::string> seen;
};

// Offers `text`: a denied text is dropped; a near-duplicate of a kept text
// takes its place when it is the better wording and is dropped otherwise;
// a text seen before (any letter case) is dropped; else it is appended.
void add_memory_text(const std::string& text, Selected& selected, const InjectConfig& config);

// A non-empty deny pattern occurs in the text (both lower-cased).
bool text_is_denied(std::string_view text, const InjectConfig& config);

// A profile trigger occurs in the prompt (both lower-cased); an empty
// trigger occurs in every prompt.
bool prompt_wants_profile(std::string_view prompt, const InjectConfig& config);

// The topic cap: max_total less the number of sub-questions when there are
// two or more (not below 0), and never below max_per_sub.
std::size_t topic_cap(std::size_t sub_questions, const InjectConfig& config);

// What the vector leg reads.
struct VectorLegContext {
  const SelectionSetup* setup = nullptr;
  std::filesystem::path memory_db;
  std::string prompt;
  const daemon_search::SearchRows* precomputed = nullptr;
  daemon_search::LabelRegistry* labels = nullptr;
  // Candidates already searched, by sub-question.
  const std::map<std::string, std::vector<InjectCandidate>>* prefetched = nullptr;
  // Filled with every candidate list the leg looked at when given.
  std::vector<InjectCandidate>* explain_pool = nullptr;
};

// The vector leg's texts: one sub-question's picks (max_items), or the
// sub-questions' picks (max_per_sub each) merged round-robin with
// near-duplicates folded, up to max_total.
std::vector<std::string> vector_leg(const VectorLegContext& context);

}  // namespace orv::prompt_select
