// A model's vocabulary: pieces and their ids, looked up by whole piece or
// walked byte by byte through the trie. Immutable once built; thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tokenizer/trie.h"
#include "util/error.h"

namespace orv::tokenizer {

class Vocab {
 public:
  Vocab() = default;
  // From a JSON object {piece: id}; ids must be whole numbers ≥ 0.
  static Result<Vocab> from_object(const nlohmann::json& object);
  // From pieces whose ids are their places in the list.
  static Vocab from_list(std::vector<std::string> pieces);

  std::optional<std::int64_t> find(std::string_view piece) const {
    const Trie::Node node = trie_.walk(Trie::kRoot, piece);
    if (node == Trie::kNone || trie_.value(node) < 0) return std::nullopt;
    return trie_.value(node);
  }
  const Trie& trie() const { return trie_; }
  // One more than the largest id (0 when empty).
  std::size_t size() const { return size_; }
  // The piece of an id, empty for an id no piece has.
  const std::string& piece(std::int64_t id) const;

 private:
  void build(std::vector<std::pair<std::string, std::int32_t>> entries);
  Trie trie_;
  std::vector<std::string> pieces_;
  std::size_t size_ = 0;
};

}  // namespace orv::tokenizer
