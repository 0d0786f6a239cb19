/*
 * Turns a JSON object or a plain list into (piece, id) pairs, which build then makes into two
 * lookups: a trie from text to id and an array from id to text. The size follows the largest id,
 * not the number of pieces, so ids 0 and 5 alone give six slots, four of them empty.
 */
#include "tokenizer/vocab.h"

#include <nlohmann/json.hpp>

namespace orv::tokenizer {

Result<Vocab> Vocab::from_object(const nlohmann::json& object) {
  if (!object.is_object()) return fail("\"vocab\" is not an object");
  std::vector<std::pair<std::string, std::int32_t>> entries;
  entries.reserve(object.size());
  for (auto it = object.begin(); it != object.end(); ++it) {
    // Checked as 64-bit before the narrowing to 32 bits below.
    if (!it.value().is_number_integer() || it.value().get<std::int64_t>() < 0 ||
        it.value().get<std::int64_t>() > INT32_MAX)
      return fail("\"vocab\" gives " + it.key() + " an id that is not a whole number ≥ 0");
    entries.emplace_back(it.key(), it.value().get<std::int32_t>());
  }
  Vocab vocab;
  vocab.build(std::move(entries));
  return vocab;
}

Vocab Vocab::from_list(std::vector<std::string> pieces) {
  std::vector<std::pair<std::string, std::int32_t>> entries;
  entries.reserve(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i)
    entries.emplace_back(std::move(pieces[i]), static_cast<std::int32_t>(i));
  Vocab vocab;
  vocab.build(std::move(entries));
  return vocab;
}

void Vocab::build(std::vector<std::pair<std::string, std::int32_t>> entries) {
  std::vector<std::pair<std::string_view, std::int32_t>> keys;
  keys.reserve(entries.size());
  for (const auto& [piece, id] : entries) {
    keys.emplace_back(piece, id);
    size_ = std::max(size_, static_cast<std::size_t>(id) + 1);
  }
  // The keys view the strings in `entries`, so the trie must be built before the loop below moves
  // them out.
  trie_ = Trie(std::move(keys));
  pieces_.resize(size_);
  // If two pieces share an id, the first non-empty one keeps the slot.
  for (auto& [piece, id] : entries)
    if (pieces_[static_cast<std::size_t>(id)].empty()) pieces_[static_cast<std::size_t>(id)] = std::move(piece);
}

const std::string& Vocab::piece(std::int64_t id) const {
  static const std::string none;
  if (id < 0 || static_cast<std::size_t>(id) >= pieces_.size()) return none;
  return pieces_[static_cast<std::size_t>(id)];
}

}  // namespace orv::tokenizer
