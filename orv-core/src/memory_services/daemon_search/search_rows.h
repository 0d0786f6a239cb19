// What the injection paths make of search rows: the one-line display text
// of a memory, the age label of each text, and the typed candidate the
// injection choice ranks.
//
// Pure apart from the process-wide inject configuration, which is only read;
// the label registry is the one object shared between threads.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "daemon_search/search_via_daemon.h"
#include "inject_select/select_memories.h"

namespace orv::daemon_search {

// A memory text cleaned for display on one line: heading and bullet
// prefixes, a "scope:… | " label and a leading "[TAG] " marker removed.
std::string clean_memory_text(std::string_view text);

// The row's "text" with line feeds made blanks, cleaned, cut to its first
// 280 characters.
std::string display_text(const SearchRow& row);

// Age prefixes ("(label) ") by display text, shared by the searches of one
// selection; the first prefix recorded for a text wins.
class LabelRegistry {
 public:
  // Records `prefix` for `text` unless the text has one.
  void record(const std::string& text, std::string prefix);
  // The prefix recorded for `text`, if any.
  std::optional<std::string> prefix_of(const std::string& text) const;
  // A copy of every entry.
  std::map<std::string, std::string> snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> prefixes_;
};

// Records the age prefix of every row the search did not demote.
void label_live_rows(LabelRegistry& registry, const SearchRows& rows);

// Records one prefix from the tag, creation and supersession times.
void record_age_label(LabelRegistry& registry, std::string_view display_text,
                      std::optional<std::string_view> chunk_tag, std::optional<std::string_view> created_at,
                      std::optional<std::string_view> superseded_at);

// The injection candidate of one row: demoted rows score 0; pinned or
// topic-tagged rows near the floor are lifted to it.
inject_select::InjectCandidate row_to_inject_candidate(const SearchRow& row);

}  // namespace orv::daemon_search
