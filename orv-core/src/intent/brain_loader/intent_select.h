// The small decision rules between routed intent candidates and their runs:
// how well a mapping's keyword fits a sentence, which keyword rows become
// candidates, whether a candidate is the help skill, and whether one
// candidate runs, several run side by side, or nothing matched.
// (`BrainLoader::filter_help_skill` is declared in loader.h.)
//
// Pure functions (the selection and the filter write diagnostics to
// standard error); thread-safe.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "brain_loader/intent_records.h"
#include "brain_loader/records.h"

namespace orv::brain_loader {

// The score of `keyword` in `lowered_sentence` (already lower-cased): none
// below two alphanumeric characters; 1.0 for the whole sentence; 0.8 when
// its first occurrence stands alone between non-alphanumeric ASCII bytes;
// 0.5 for a keyword of more than three alphanumerics found anywhere; else
// none.
std::optional<float> keyword_match_score(std::string_view lowered_sentence,
                                         std::string_view keyword);

// A "qc_load_skill" candidate; `or_ld4` counts "ld4_load_skill" too.
bool is_skill_load(const IntentMatch& match, bool or_ld4 = true);

// A skill load whose parameters name "hello-world", "qo-hello" or "hello"
// as their text "skill_name".
bool is_help_skill(const IntentMatch& match);

// The "skill_name" text of a skill loader's parameters, or "" (any other
// tool, parameters that are not a JSON object, no text member).
std::string skill_key(const IntentMatch& match);

// The candidates of keyword rows for `lowered_sentence`: each row scored,
// unscored rows dropped, groups of one keyword ranked by their best score
// (ties by keyword), only the top-priority rows of a group kept, a server,
// tool and skill already taken skipped; best first, stable on ties. Rows
// are expected by keyword, then priority descending.
std::vector<IntentMatch> rank_keyword_rows(const std::vector<MatchedMappingRow>& rows,
                                           std::string_view lowered_sentence);

// What a sentence's candidates decide.
struct IntentSelection {
  enum class Kind { Confident, NoMatch };
  Kind kind = Kind::NoMatch;
  std::vector<IntentMatch> matches;  // empty for NoMatch

  bool confident() const { return kind == Kind::Confident; }
};

// Candidates best first: a "qc_load_skill" at 0.5 or more wins alone (the
// best of them, the later on ties); with `allow_fan`, two or more
// candidates all at 0.5 or more on distinct server and tool all run; else
// the first alone from 0.3 up; else no match.
IntentSelection select_routed_intents(const std::vector<IntentMatch>& candidates, bool allow_fan);

}  // namespace orv::brain_loader
