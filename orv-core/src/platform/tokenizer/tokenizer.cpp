// The tokenizer as a whole: reads the sections of the file into stages and
// runs them on a text. Added tokens are cut out of the raw text first;
// each stretch between them is normalised on its own, searched again for
// the added tokens that match normalised text, pre-tokenised and handed to
// the model piece by piece.
#include "tokenizer/tokenizer.h"

#include <nlohmann/json.hpp>

#include "tokenizer/added_tokens.h"
#include "tokenizer/components.h"
#include "util/file.h"
#include "util/json.h"
#include "util/text.h"

namespace orv::tokenizer {

// Turns text into model input ids by running the stages held here in order. from_json builds an
// Impl section by section and stops at the first one that fails; the finished Impl is then shared
// as const. encode and encode_pair get plain ids from tokens_of, cut them to leave room for the
// special tokens, and let the post-processor add those. Cutting has to come before that step, or
// the closing special tokens would be cut off.
struct Tokenizer::Impl {
  // Null when there is no such stage; the same holds for pre_tokenizer, and both are tested before
  // use.
  std::unique_ptr<const Normalizer> normalizer;
  std::unique_ptr<const PreTokenizer> pre_tokenizer;
  std::unique_ptr<const Model> model;
  // Must not be null: the encode methods call it without a test.
  std::unique_ptr<const PostProcessor> post_processor;
  AddedTokens added;
  std::optional<std::int64_t> pad;

  Result<Ids> tokens_of(std::string_view text) const;
  void model_tokens(std::string_view text, bool at_start, Ids& out) const;
};

// Picks the reader by the section's type and puts "model" and the type in front of a reader's
// error.
Result<std::unique_ptr<const Model>> make_model(const nlohmann::json& spec) {
  const std::string type = type_of(spec);
  Result<std::unique_ptr<const Model>> made;
  if (type == "WordPiece") made = make_wordpiece(spec);
  else if (type == "Unigram") made = make_unigram(spec);
  else if (type == "BPE") made = make_bpe(spec);
  else return fail("unsupported model \"" + type + "\"");
  if (!made) return fail(made.error().context("model " + type));
  return made;
}

// Appends to `out`, so ids of earlier stretches stay in front. Without a pre-tokeniser the text
// reaches the model as one piece; empty pieces are dropped.
void Tokenizer::Impl::model_tokens(std::string_view text, bool at_start, Ids& out) const {
  std::vector<std::string> pieces{std::string(text)};
  if (pre_tokenizer) pre_tokenizer->split(pieces, at_start);
  for (const std::string& piece : pieces)
    if (!piece.empty()) model->tokenize(piece, out);
}

Result<Ids> Tokenizer::Impl::tokens_of(std::string_view text) const {
  if (!util::is_valid_utf8(text)) return fail("the text is not valid UTF-8");
  Ids ids;
  // A guess of one token per three bytes, to save regrowth; 300 bytes reserve 104 places.
  ids.reserve(text.size() / 3 + 4);
  for (const Segment& raw : added.split(text, false)) {
    // An id of 0 or more marks an added token; a negative one marks plain text still to be
    // processed.
    if (raw.id >= 0) {
      ids.push_back(raw.id);
      continue;
    }
    const std::string normalized = normalizer ? normalizer->normalize(std::string(raw.text)) : std::string(raw.text);
    for (const Segment& part : added.split(normalized, true)) {
      if (part.id >= 0) ids.push_back(part.id);
      else model_tokens(part.text, raw.begin == 0 && part.begin == 0, ids);
    }
  }
  return ids;
}

Result<Tokenizer> Tokenizer::from_file(const std::filesystem::path& path) {
  auto text = util::read_file(path);
  if (!text) return fail(text.error().context("tokenizer " + util::path_text(path)));
  auto tokenizer = from_json(*text);
  if (!tokenizer) return fail(tokenizer.error().context("tokenizer " + util::path_text(path)));
  return tokenizer;
}

Result<Tokenizer> Tokenizer::from_json(std::string_view text) {
  auto doc = util::parse_json(text);
  if (!doc) return fail(doc.error());
  if (!doc->is_object()) return fail("the tokenizer file is not a JSON object");
  auto impl = std::make_shared<Impl>();
  auto added = AddedTokens::from_json(member(*doc, "added_tokens"));
  if (!added) return fail(added.error());
  impl->added = std::move(*added);
  auto normalizer = make_normalizer(member(*doc, "normalizer"));
  if (!normalizer) return fail(normalizer.error());
  impl->normalizer = std::move(*normalizer);
  auto pre = make_pre_tokenizer(member(*doc, "pre_tokenizer"));
  if (!pre) return fail(pre.error());
  impl->pre_tokenizer = std::move(*pre);
  // The model is the one section checked for presence here, since nothing can be encoded without
  // it.
  if (!member(*doc, "model").is_object()) return fail("the tokenizer file has no model");
  auto model = make_model(member(*doc, "model"));
  if (!model) return fail(model.error());
  impl->model = std::move(*model);
  auto post = make_post_processor(member(*doc, "post_processor"));
  if (!post) return fail(post.error());
  impl->post_processor = std::move(*post);

  // The decoder only turns ids back into text, which this reader does not
  // do; the file's truncation and padding give way to the caller's length.
  const nlohmann::json& padding = member(*doc, "padding");
  // The padding section's integer wins. Failing that, "[PAD]" is tried before "<pad>", each among
  // the added tokens and then in the model, so both must be loaded by now. With no hit, pad stays
  // empty.
  if (const nlohmann::json& pad_id = member(padding, "pad_id"); pad_id.is_number_integer()) {
    impl->pad = pad_id.get<std::int64_t>();
  } else {
    for (const char* name : {"[PAD]", "<pad>"}) {
      impl->pad = impl->added.find(name);
      if (!impl->pad) impl->pad = impl->model->token_to_id(name);
      if (impl->pad) break;
    }
  }
  return Tokenizer(std::move(impl));
}

namespace {

// Success here means that max_length - added cannot wrap in the callers. A length equal to `added`
// passes and leaves room for no text at all.
Status fits(std::size_t max_length, std::size_t added) {
  if (max_length != 0 && max_length < added)
    return fail("a length of " + std::to_string(max_length) + " leaves no room for the " +
                std::to_string(added) + " special tokens");
  return {};
}

}  // namespace

Result<Encoding> Tokenizer::encode(std::string_view text, std::size_t max_length) const {
  const std::size_t added = impl_->post_processor->added(false);
  if (auto ok = fits(max_length, added); !ok) return fail(ok.error());
  auto ids = impl_->tokens_of(text);
  if (!ids) return fail(ids.error());
  // With 2 special tokens and a limit of 4, three ids are cut to two.
  if (max_length != 0 && ids->size() > max_length - added) ids->resize(max_length - added);
  return impl_->post_processor->apply(*ids, nullptr);
}

Result<Encoding> Tokenizer::encode_pair(std::string_view first, std::string_view second,
                                        std::size_t max_length) const {
  const std::size_t added = impl_->post_processor->added(true);
  if (auto ok = fits(max_length, added); !ok) return fail(ok.error());
  auto a = impl_->tokens_of(first);
  if (!a) return fail(a.error());
  auto b = impl_->tokens_of(second);
  if (!b) return fail(b.error());
  if (max_length != 0 && a->size() + b->size() > max_length - added) {
    // The shorter text keeps all it has when the longer still gets as
    // much; otherwise both get half, the longer (on a tie, the second)
    // taking the odd token.
    const std::size_t budget = max_length - added;
    // Remembers which text is longer, as the lengths are worked out as shorter and longer and
    // mapped back below. For 3 and 1 tokens with a budget of 3, shorter is 1 and longer 2, so the
    // first text keeps 2 and the second 1.
    const bool swap = a->size() > b->size();
    std::size_t shorter = std::min(a->size(), b->size());
    // The first branch avoids budget - shorter wrapping. For 3 and 3 tokens with a budget of 5
    // this gives 3 and 3, which is too much, so the split below makes it 2 and 3.
    std::size_t longer = shorter > budget ? shorter : std::max(shorter, budget - shorter);
    if (shorter + longer > budget) {
      shorter = budget / 2;
      longer = shorter + budget % 2;
    }
    // The minimum keeps resize from growing a text, which would append zeros as if they were token
    // ids.
    const std::size_t keep_a = std::min(a->size(), swap ? longer : shorter);
    const std::size_t keep_b = std::min(b->size(), swap ? shorter : longer);
    a->resize(keep_a);
    b->resize(keep_b);
  }
  return impl_->post_processor->apply(*a, &*b);
}

std::size_t Tokenizer::vocab_size() const {
  // Added tokens may have ids beyond the model's vocabulary, so the larger bound counts.
  return std::max(impl_->model->vocab_size(), impl_->added.id_limit());
}

std::optional<std::int64_t> Tokenizer::token_to_id(std::string_view token) const {
  // An added token takes precedence over a model entry with the same text.
  if (auto id = impl_->added.find(token)) return id;
  return impl_->model->token_to_id(token);
}

std::optional<std::int64_t> Tokenizer::pad_id() const { return impl_->pad; }

}  // namespace orv::tokenizer
