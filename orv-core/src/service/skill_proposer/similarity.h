// How alike two asks of the person are, from 0 to 1: the cosine of their
// embeddings, or the overlap of their meaningful words when the model cannot
// be used or ORV_SKILL_SIM_LEXICAL is "1". Asks at 0.65 or more repeat.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace orv::skill_proposer {

// The words of a text: lower-cased runs of ASCII letters and digits longer
// than one byte, without the stop words, each with its trailing "s"s taken
// off.
std::set<std::string> word_set(std::string_view text);
// The overlap of the two word sets: the words both hold over the size of the
// smaller set; 0 when either is empty.
double lexical_similarity(std::string_view a, std::string_view b);
// The cosine of the two texts' embeddings clamped to 0..1 (0 for vectors of
// another length, empty or of zero norm); the lexical score when either text
// does not embed, or always when ORV_SKILL_SIM_LEXICAL is exactly "1" (the
// model is then never asked).
double similarity(std::string_view a, std::string_view b);

// Two asks are the same ask when their similarity is at least this.
inline constexpr double kSameAsk = 0.65;

}  // namespace orv::skill_proposer
