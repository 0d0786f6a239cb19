// BPE: a piece starts as its characters (each a vocabulary token, or its
// "<0xNN>" bytes with byte fallback, or the unknown token) and the
// adjacent pair of lowest merge rank is merged until no ranked pair is
// left; of pairs of equal rank the leftmost goes first. A heap keyed on
// (rank, position) keeps that at n log n, since a file without a
// pre-tokeniser hands the whole text over as one piece.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <queue>
#include <unordered_map>

#include "tokenizer/components.h"
#include "tokenizer/unicode.h"
#include "tokenizer/vocab.h"

namespace orv::tokenizer {
namespace {

// Packs both ids into one key, so each must fit in 32 bits without a sign: higher bits of b would
// run into a's half. The pair (1, 2) becomes 0x100000002.
std::uint64_t pair_key(std::int64_t a, std::int64_t b) {
  return (static_cast<std::uint64_t>(a) << 32) | static_cast<std::uint64_t>(b);
}

// The rank is the pair's place in the file's list, lower merging first; the id is that of the
// joined token.
struct Merge {
  std::uint32_t rank;
  std::int64_t id;
};

struct Options {
  std::optional<std::int64_t> unk;
  bool fuse_unk = false, byte_fallback = false, ignore_merges = false;
  std::string prefix, suffix;
};

// Holds only what the constructor set up; tokenize keeps its working state in locals, so calls
// share nothing they change.
class Bpe final : public Model {
 public:
  Bpe(Vocab vocab, std::unordered_map<std::uint64_t, Merge> merges, Options options)
      : vocab_(std::move(vocab)), merges_(std::move(merges)), o_(std::move(options)) {
    if (o_.byte_fallback) {
      // -1 marks a byte that has no token. A table that is not empty also tells tokenize that byte
      // fallback is on.
      bytes_.resize(256, -1);
      for (int b = 0; b < 256; ++b)
        if (auto id = vocab_.find(byte_token(static_cast<unsigned char>(b)))) bytes_[b] = *id;
    }
  }

  void tokenize(std::string_view word, Ids& out) const override {
    // A word that is itself a token goes out whole; any other word is still merged as usual.
    if (o_.ignore_merges) {
      if (auto id = vocab_.find(word)) {
        out.push_back(*id);
        return;
      }
    }
    // prev and next are indexes that link the symbols into a list, so a merge can unlink one
    // without shifting the rest.
    struct Symbol {
      std::int64_t id;
      int prev, next;
    };
    std::vector<Symbol> symbols;
    symbols.reserve(word.size());
    bool last_unknown = false;
    auto push = [&](std::int64_t id) {
      const int at = static_cast<int>(symbols.size());
      symbols.push_back({id, at - 1, at + 1});
    };
    std::string name;
    for (std::size_t i = 0; i < word.size();) {
      const std::size_t start = i;
      i += unicode::sequence_length(static_cast<unsigned char>(word[i]));
      const std::string_view ch = word.substr(start, i - start);
      // The prefix goes on every character but the first and the suffix on the last. With prefix
      // "##" and suffix "</w>", "ab" is looked up as "a" and "##b</w>".
      name.clear();
      if (start > 0) name += o_.prefix;
      name += ch;
      if (i == word.size()) name += o_.suffix;
      if (auto id = vocab_.find(name)) {
        push(*id);
        last_unknown = false;
      } else if (!bytes_.empty() && std::all_of(ch.begin(), ch.end(), [&](char b) {
                   return bytes_[static_cast<unsigned char>(b)] >= 0;
                 })) {
        // Bytes stand in only when each byte of the character has a token; a character is never
        // split between bytes and the unknown token.
        for (char b : ch) push(bytes_[static_cast<unsigned char>(b)]);
        last_unknown = false;
      } else if (o_.unk) {
        // With fuse_unk, a run of unknown characters gives one unknown token. Without an unknown
        // token such characters are left out.
        if (!(o_.fuse_unk && last_unknown)) push(*o_.unk);
        last_unknown = true;
      }
    }
    // An empty word, or one whose characters were all left out, has no last symbol to end the list
    // at.
    if (symbols.empty()) return;
    symbols.back().next = -1;

    struct Candidate {
      std::uint32_t rank;
      int left;
      // Together with std::greater this puts the lowest rank on top, and the leftmost pair among
      // equals.
      bool operator>(const Candidate& o) const {
        return rank != o.rank ? rank > o.rank : left > o.left;
      }
    };
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> queue;
    // Looks at the current right neighbour, so the answer for one position changes as merges go
    // on.
    auto rank_of = [&](int left) -> const Merge* {
      const int right = symbols[static_cast<std::size_t>(left)].next;
      if (right < 0) return nullptr;
      auto it = merges_.find(pair_key(symbols[static_cast<std::size_t>(left)].id,
                                      symbols[static_cast<std::size_t>(right)].id));
      return it == merges_.end() ? nullptr : &it->second;
    };
    auto offer = [&](int left) {
      if (left < 0) return;
      if (const Merge* m = rank_of(left)) queue.push({m->rank, left});
    };
    for (int k = 0; k + 1 < static_cast<int>(symbols.size()); ++k) offer(k);
    std::vector<bool> gone(symbols.size(), false);
    while (!queue.empty()) {
      const Candidate c = queue.top();
      queue.pop();
      // This symbol was taken into its left neighbour after the entry was queued.
      if (gone[static_cast<std::size_t>(c.left)]) continue;
      // Different pairs have different ranks, so an equal rank means the ids here are still a pair
      // that was offered.
      const Merge* m = rank_of(c.left);
      // The pair was changed by an earlier merge: this entry is stale.
      if (m == nullptr || m->rank != c.rank) continue;
      Symbol& left = symbols[static_cast<std::size_t>(c.left)];
      const int right = left.next;
      // The left symbol takes the merged id and the right one is unlinked. With merges "a b" then
      // "ab c", the word "abc" first becomes "ab", "c" with symbol 0 linked to 2; offering 0 again
      // then finds "ab c".
      left.id = m->id;
      left.next = symbols[static_cast<std::size_t>(right)].next;
      if (left.next >= 0) symbols[static_cast<std::size_t>(left.next)].prev = c.left;
      gone[static_cast<std::size_t>(right)] = true;
      // Only the pairs on either side of the merged symbol have changed, so only these are queued
      // again.
      offer(left.prev);
      offer(c.left);
    }
    // Symbol 0 is always still there, since a merge removes the right symbol of a pair.
    for (int k = 0; k >= 0; k = symbols[static_cast<std::size_t>(k)].next)
      out.push_back(symbols[static_cast<std::size_t>(k)].id);
  }

  std::optional<std::int64_t> token_to_id(std::string_view token) const override {
    return vocab_.find(token);
  }
  std::size_t vocab_size() const override { return vocab_.size(); }

 private:
  Vocab vocab_;
  std::unordered_map<std::uint64_t, Merge> merges_;
  Options o_;
  std::vector<std::int64_t> bytes_;  // empty without byte fallback
};

}  // namespace

Result<std::unique_ptr<const Model>> make_bpe(const nlohmann::json& spec) {
  auto vocab = Vocab::from_object(member(spec, "vocab"));
  if (!vocab) return fail(vocab.error());
  Options o;
  auto unk = string_field(spec, "unk_token", "");
  auto fuse = bool_field(spec, "fuse_unk", false);
  auto fallback = bool_field(spec, "byte_fallback", false);
  auto ignore = bool_field(spec, "ignore_merges", false);
  auto prefix = string_field(spec, "continuing_subword_prefix", "");
  auto suffix = string_field(spec, "end_of_word_suffix", "");
  for (const Error* e : {unk ? nullptr : &unk.error(), fuse ? nullptr : &fuse.error(),
                         fallback ? nullptr : &fallback.error(), ignore ? nullptr : &ignore.error(),
                         prefix ? nullptr : &prefix.error(), suffix ? nullptr : &suffix.error()})
    if (e != nullptr) return fail(*e);
  if (const nlohmann::json& dropout = member(spec, "dropout");
      !dropout.is_null() && !(dropout.is_number() && dropout.get<double>() == 0.0))
    return fail("unsupported \"dropout\" (tokenising would be random)");
  // An absent or empty unk_token leaves o.unk unset.
  if (!unk->empty()) {
    o.unk = vocab->find(*unk);
    if (!o.unk) return fail("the unknown token " + *unk + " is not in the vocabulary");
  }
  o.fuse_unk = *fuse;
  o.byte_fallback = *fallback;
  o.ignore_merges = *ignore;
  o.prefix = std::move(*prefix);
  o.suffix = std::move(*suffix);

  const nlohmann::json& list = member(spec, "merges");
  if (!list.is_array()) return fail("\"merges\" is not a list");
  std::unordered_map<std::uint64_t, Merge> merges;
  merges.reserve(list.size());
  for (std::size_t rank = 0; rank < list.size(); ++rank) {
    const nlohmann::json& entry = list[rank];
    std::string a, b;
    if (entry.is_string()) {
      const std::string text = entry.get<std::string>();
      // The string form needs exactly one space; a token that itself holds a space can only come
      // in the array form.
      const std::size_t space = text.find(' ');
      if (space == std::string::npos || text.find(' ', space + 1) != std::string::npos)
        return fail("the merge \"" + text + "\" is not two tokens");
      a = text.substr(0, space);
      b = text.substr(space + 1);
    } else if (entry.is_array() && entry.size() == 2 && entry[0].is_string() && entry[1].is_string()) {
      a = entry[0].get<std::string>();
      b = entry[1].get<std::string>();
    } else {
      return fail("\"merges\" holds an entry that is neither \"a b\" nor [\"a\", \"b\"]");
    }
    // The continuing prefix of b is dropped inside the joined token: with "##", "a" and "##b" give
    // "ab", and "##a" and "##b" give "##ab".
    const std::string joined =
        a + (!o.prefix.empty() && b.starts_with(o.prefix) ? b.substr(o.prefix.size()) : b);
    const auto id_a = vocab->find(a), id_b = vocab->find(b), id = vocab->find(joined);
    if (!id_a || !id_b || !id)
      return fail("the merge " + a + " " + b + " names a token outside the vocabulary");
    // Of a pair listed twice the first rank stands.
    merges.try_emplace(pair_key(*id_a, *id_b), Merge{static_cast<std::uint32_t>(rank), *id});
  }
  return std::unique_ptr<const Model>(new Bpe(std::move(*vocab), std::move(merges), std::move(o)));
}

}  // namespace orv::tokenizer
