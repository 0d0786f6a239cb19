// Keywords of a board question.
#include "board/content_words.h"

#include <algorithm>

#include "util/text.h"

namespace orv::board {

std::vector<std::string> content_words(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view piece : util::white_space_words(text)) {
    std::string word = util::to_lower(piece);
    // Words keep their order in the text and repeats stay: "Invoice the invoice" gives "invoice"
    // twice. The table is unsorted, hence the linear search.
    if (std::find(kStopWords.begin(), kStopWords.end(), word) == kStopWords.end())
      out.push_back(std::move(word));
  }
  return out;
}

}  // namespace orv::board
