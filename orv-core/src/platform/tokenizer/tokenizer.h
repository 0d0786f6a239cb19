// Tokenizers of transformer models, read from the model's `tokenizer.json`:
// the normaliser, the pre-tokeniser, the model (WordPiece, BPE or Unigram)
// and the post-processor that adds the special tokens and type ids.
//
// A Tokenizer is immutable once built: copies share one table, and every
// method is safe to call from any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::tokenizer {

// The model inputs of one text (or one pair of texts): token ids, the type
// id of each token (0 for the first text, 1 for the second of a pair) and
// the attention mask (1 for every real token; padding is the caller's).
struct Encoding {
  std::vector<std::int64_t> ids;
  std::vector<std::int64_t> type_ids;
  std::vector<std::int64_t> attention_mask;
};

class Tokenizer {
 public:
  // Reads a `tokenizer.json` file. Fails naming the file, or the first part
  // of it that this reader does not support.
  static Result<Tokenizer> from_file(const std::filesystem::path& path);
  // The same from the file's text.
  static Result<Tokenizer> from_json(std::string_view text);

  // The tokens of `text` with the model's special tokens, cut to at most
  // `max_length` tokens in all (special tokens included; 0 means no cut).
  // Text that is not valid UTF-8 fails.
  Result<Encoding> encode(std::string_view text, std::size_t max_length) const;

  // A pair for a cross-encoder (query, passage): both texts with the
  // model's pair template, cut to at most `max_length` tokens in all by
  // taking tokens from the longer text first.
  Result<Encoding> encode_pair(std::string_view first, std::string_view second, std::size_t max_length) const;

  // One more than the largest id the vocabulary (with added tokens) holds.
  std::size_t vocab_size() const;
  std::optional<std::int64_t> token_to_id(std::string_view token) const;
  // The padding id the file names (its padding section, else its pad token).
  std::optional<std::int64_t> pad_id() const;

 private:
  struct Impl;
  explicit Tokenizer(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

}  // namespace orv::tokenizer
