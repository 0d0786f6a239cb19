// Unigram: of every way to cut a piece into vocabulary pieces, the one
// whose scores (log probabilities) sum highest, found by a Viterbi pass
// over byte positions. A character no piece starts with costs the unknown
// token at ten below the lowest score, and runs of unknown characters fuse
// into one unknown token (or, with byte fallback, become their "<0xNN>"
// byte tokens when the vocabulary has them all).
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

#include "tokenizer/components.h"
#include "tokenizer/unicode.h"
#include "tokenizer/vocab.h"

namespace orv::tokenizer {
namespace {

// A piece's id is also its index in scores_, so the two must come from the same list in the same
// order. Nothing changes after construction.
class Unigram final : public Model {
 public:
  Unigram(Vocab vocab, std::vector<double> scores, std::int64_t unk, bool byte_fallback)
      : vocab_(std::move(vocab)), scores_(std::move(scores)), unk_(unk) {
    // Starting from zero means that scores which are all positive still put the unknown token at
    // -10; a lowest score of -12.5 puts it at -22.5.
    double lowest = 0.0;
    for (double s : scores_) lowest = std::min(lowest, s);
    unk_score_ = lowest - 10.0;
    if (byte_fallback) {
      // -1 marks a byte whose token the vocabulary lacks.
      bytes_.resize(256, -1);
      for (int b = 0; b < 256; ++b)
        if (auto id = vocab_.find(byte_token(static_cast<unsigned char>(b)))) bytes_[b] = *id;
    }
  }

  // Runs forward to find the best path to each byte position, back along the links to recover it,
  // then emits ids. With "a" at -2, "b" at -3 and "ab" at -4, position 2 is first reached by "ab"
  // at -4; "a" then "b" totals -5 and loses. An empty piece adds nothing.
  void tokenize(std::string_view piece, Ids& out) const override {
    struct Best {
      double score = -std::numeric_limits<double>::infinity();
      std::size_t start = 0;
      std::int64_t id = -1;
      bool reached = false;
    };
    const std::size_t n = piece.size();
    // best[end] describes the best path over the first `end` bytes: its total, and the start and
    // id of its last token.
    std::vector<Best> best(n + 1);
    best[0].score = 0.0;
    best[0].reached = true;
    const Trie& trie = vocab_.trie();
    auto offer = [&](std::size_t start, std::size_t end, std::int64_t id, double score) {
      const double total = best[start].score + score;
      // Strictly higher only: of equal paths the one found first stands.
      if (!best[end].reached || total > best[end].score) best[end] = {total, start, id, true};
    };
    // Starts move a whole character at a time, and every such boundary has been reached before it
    // is used, so best[start].score is final and finite here.
    for (std::size_t start = 0; start < n;) {
      const std::size_t char_end =
          start + unicode::sequence_length(static_cast<unsigned char>(piece[start]));
      bool single_char = false;
      Trie::Node node = Trie::kRoot;
      for (std::size_t i = start; i < n; ++i) {
        node = trie.child(node, static_cast<unsigned char>(piece[i]));
        if (node == Trie::kNone) break;
        const std::int32_t id = trie.value(node);
        // This node is only a prefix of longer pieces, so keep walking.
        if (id < 0) continue;
        offer(start, i + 1, id, scores_[static_cast<std::size_t>(id)]);
        if (i + 1 == char_end) single_char = true;
      }
      // The test is for a piece of exactly this character: one that merely begins longer pieces
      // still gets the unknown edge. That edge keeps the next boundary, and so the end of the
      // text, reachable.
      if (!single_char) offer(start, char_end, unk_, unk_score_);
      start = char_end;
    }

    struct Step {
      std::size_t start, end;
      std::int64_t id;
    };
    std::vector<Step> steps;
    // Every link points to a smaller position, so the walk ends at 0 and yields the tokens last to
    // first.
    for (std::size_t end = n; end > 0; end = best[end].start)
      steps.push_back({best[end].start, end, best[end].id});
    std::reverse(steps.begin(), steps.end());

    for (std::size_t k = 0; k < steps.size(); ++k) {
      if (steps[k].id != unk_) {
        out.push_back(steps[k].id);
        continue;
      }
      // Steps are contiguous, so a run of unknown ones covers one unbroken stretch of the piece.
      std::size_t last = k;
      while (last + 1 < steps.size() && steps[last + 1].id == unk_) ++last;
      emit_unknown(piece.substr(steps[k].start, steps[last].end - steps[k].start), out);
      k = last;
    }
  }

  std::optional<std::int64_t> token_to_id(std::string_view token) const override {
    return vocab_.find(token);
  }
  std::size_t vocab_size() const override { return vocab_.size(); }

 private:
  // All or nothing for the whole run: "é" gives the tokens of C3 and A9 if both exist, and a
  // single unknown token if either is missing. Bytes outside the run don't matter.
  void emit_unknown(std::string_view text, Ids& out) const {
    if (!bytes_.empty() &&
        std::all_of(text.begin(), text.end(), [&](char b) { return bytes_[static_cast<unsigned char>(b)] >= 0; })) {
      for (char b : text) out.push_back(bytes_[static_cast<unsigned char>(b)]);
      return;
    }
    out.push_back(unk_);
  }

  Vocab vocab_;
  std::vector<double> scores_;
  std::int64_t unk_;
  double unk_score_ = 0.0;
  std::vector<std::int64_t> bytes_;  // empty without byte fallback
};

}  // namespace

// Pieces and scores are appended in pairs, which gives each id its score. The range check on the
// unknown id needs pieces.size(), so it must come before the list is moved into the vocabulary.
Result<std::unique_ptr<const Model>> make_unigram(const nlohmann::json& spec) {
  const nlohmann::json& list = member(spec, "vocab");
  if (!list.is_array() || list.empty()) return fail("\"vocab\" is not a list of [piece, score] pairs");
  std::vector<std::string> pieces;
  std::vector<double> scores;
  pieces.reserve(list.size());
  scores.reserve(list.size());
  for (const auto& entry : list) {
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_number())
      return fail("\"vocab\" holds an entry that is not a [piece, score] pair");
    pieces.push_back(entry[0].get<std::string>());
    scores.push_back(entry[1].get<double>());
  }
  const nlohmann::json& unk = member(spec, "unk_id");
  if (!unk.is_number_integer()) return fail("\"unk_id\" is not set");
  const auto unk_id = unk.get<std::int64_t>();
  if (unk_id < 0 || static_cast<std::size_t>(unk_id) >= pieces.size())
    return fail("\"unk_id\" is outside the vocabulary");
  auto byte_fallback = bool_field(spec, "byte_fallback", false);
  if (!byte_fallback) return fail(byte_fallback.error());
  return std::unique_ptr<const Model>(
      new Unigram(Vocab::from_list(std::move(pieces)), std::move(scores), unk_id, *byte_fallback));
}

}  // namespace orv::tokenizer
