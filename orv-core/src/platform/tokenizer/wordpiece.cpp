// WordPiece: each word becomes the longest vocabulary piece that starts it,
// then the longest continuation piece ("##" and more) at each later
// position; a word with a position no piece fits, or one longer than the
// model's limit, becomes the unknown token as a whole.
#include <nlohmann/json.hpp>

#include "tokenizer/components.h"
#include "tokenizer/vocab.h"
#include "util/text.h"

namespace orv::tokenizer {
namespace {

class WordPiece final : public Model {
 public:
  WordPiece(Vocab vocab, std::int64_t unk, std::string prefix, std::size_t max_chars)
      : vocab_(std::move(vocab)), unk_(unk), max_chars_(max_chars) {
    prefix_node_ = vocab_.trie().walk(Trie::kRoot, prefix);
  }

  void tokenize(std::string_view word, Ids& out) const override {
    if (util::utf8_length(word) > max_chars_) {
      out.push_back(unk_);
      return;
    }
    const Trie& trie = vocab_.trie();
    const std::size_t mark = out.size();
    for (std::size_t start = 0; start < word.size();) {
      Trie::Node node = start == 0 ? Trie::kRoot : prefix_node_;
      std::int32_t best = -1;
      std::size_t best_end = start;
      for (std::size_t i = start; i < word.size() && node != Trie::kNone; ++i) {
        node = trie.child(node, static_cast<unsigned char>(word[i]));
        // Pieces are whole UTF-8 text, so a piece that ends here ends on a
        // character boundary.
        if (node != Trie::kNone && trie.value(node) >= 0) {
          best = trie.value(node);
          best_end = i + 1;
        }
      }
      if (best < 0) {
        out.resize(mark);
        out.push_back(unk_);
        return;
      }
      out.push_back(best);
      start = best_end;
    }
  }

  std::optional<std::int64_t> token_to_id(std::string_view token) const override {
    return vocab_.find(token);
  }
  std::size_t vocab_size() const override { return vocab_.size(); }

 private:
  Vocab vocab_;
  std::int64_t unk_;
  std::size_t max_chars_;
  Trie::Node prefix_node_;
};

}  // namespace

Result<std::unique_ptr<const Model>> make_wordpiece(const nlohmann::json& spec) {
  auto vocab = Vocab::from_object(member(spec, "vocab"));
  if (!vocab) return fail(vocab.error());
  auto unk = string_field(spec, "unk_token", "[UNK]");
  if (!unk) return fail(unk.error());
  auto prefix = string_field(spec, "continuing_subword_prefix", "##");
  if (!prefix) return fail(prefix.error());
  auto max_chars = int_field(spec, "max_input_chars_per_word", 100);
  if (!max_chars) return fail(max_chars.error());
  if (*max_chars < 1) return fail("\"max_input_chars_per_word\" is below 1");
  const auto unk_id = vocab->find(*unk);
  if (!unk_id) return fail("the unknown token " + *unk + " is not in the vocabulary");
  return std::unique_ptr<const Model>(
      new WordPiece(std::move(*vocab), *unk_id, std::move(*prefix), static_cast<std::size_t>(*max_chars)));
}

}  // namespace orv::tokenizer
