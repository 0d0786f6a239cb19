// The stages a tokenizer file is assembled from, as the tokenizer runs them
// on each stretch of text between added tokens: a normaliser rewrites the
// text, a pre-tokeniser cuts it into pieces, the model turns each piece
// into ids, and the post-processor wraps the ids of one text (or a pair)
// in the special tokens. Each stage is built once from its JSON section
// and is then immutable, so one instance serves any number of threads.
//
// Internal to tokenizer/; the JSON type is only forward-declared here.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tokenizer/regex.h"
#include "tokenizer/tokenizer.h"
#include "util/error.h"

namespace orv::tokenizer {

using Ids = std::vector<std::int64_t>;

class Normalizer {
 public:
  virtual ~Normalizer() = default;
  virtual std::string normalize(std::string text) const = 0;
};

class PreTokenizer {
 public:
  virtual ~PreTokenizer() = default;
  // Replaces `pieces` by their parts. `at_start` tells that the first piece
  // begins the whole input (some schemes mark only the text's first word).
  virtual void split(std::vector<std::string>& pieces, bool at_start) const = 0;
};

class Model {
 public:
  virtual ~Model() = default;
  // Appends the ids of one piece (valid UTF-8, not empty).
  virtual void tokenize(std::string_view piece, Ids& out) const = 0;
  virtual std::optional<std::int64_t> token_to_id(std::string_view token) const = 0;
  // One more than the largest id of the model's vocabulary.
  virtual std::size_t vocab_size() const = 0;
};

class PostProcessor {
 public:
  virtual ~PostProcessor() = default;
  // How many ids `apply` adds to one text, or to a pair.
  virtual std::size_t added(bool pair) const = 0;
  virtual Encoding apply(const Ids& first, const Ids* second) const = 0;
};

// Each fails naming the first type (or setting) it does not support; a null
// section gives a null stage, which leaves the text as it is.
Result<std::unique_ptr<const Normalizer>> make_normalizer(const nlohmann::json& spec);
Result<std::unique_ptr<const PreTokenizer>> make_pre_tokenizer(const nlohmann::json& spec);
Result<std::unique_ptr<const Model>> make_model(const nlohmann::json& spec);
Result<std::unique_ptr<const PostProcessor>> make_post_processor(const nlohmann::json& spec);

// The model kinds, built by make_model from the section's "type".
Result<std::unique_ptr<const Model>> make_wordpiece(const nlohmann::json& spec);
Result<std::unique_ptr<const Model>> make_unigram(const nlohmann::json& spec);
Result<std::unique_ptr<const Model>> make_bpe(const nlohmann::json& spec);

// The pattern of a Split or Replace section: {"String": s} or {"Regex": r}.
// A literal comes back in `literal`, with no regex.
Result<std::optional<Regex>> read_pattern(const nlohmann::json& spec, std::string& literal);

// The "<0xNN>" name of a byte, the form byte fallback uses.
std::string byte_token(unsigned char byte);

// Strict readers of JSON fields: a field of the wrong type fails naming it;
// a missing (or null) one gives `fallback`.
Result<std::string> string_field(const nlohmann::json& spec, const char* key, std::string fallback);
Result<bool> bool_field(const nlohmann::json& spec, const char* key, bool fallback);
Result<std::int64_t> int_field(const nlohmann::json& spec, const char* key, std::int64_t fallback);
// The member `key` of an object, or a null value.
const nlohmann::json& member(const nlohmann::json& spec, const char* key);
// The section's "type" (empty when it has none).
std::string type_of(const nlohmann::json& spec);

}  // namespace orv::tokenizer
