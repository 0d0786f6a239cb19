// The pre-tokenisers of tokenizer files. Most cut a piece at the matches of
// a pattern or a character class, and differ only in what they do with the
// matches (the "behavior" of the file: drop them, keep them apart, or glue
// them to the text before or after).
#include <nlohmann/json.hpp>

#include <array>

#include "tokenizer/components.h"
#include "tokenizer/unicode.h"
#include "util/text.h"

namespace orv::tokenizer {
namespace {

// Cuts pieces of text into smaller ones, in the way a JSON section asks for. Most classes find
// spans, by a character test, a regex or a literal, and hand them to split_at, which applies one
// of these behaviors and appends the parts. PieceWise runs such a cut over a whole list, while
// Metaspace implements split itself because it needs to know which piece opens the input.
// make_pre_tokenizer chooses the class and its settings, and calls itself for the steps of a
// Sequence.
enum class Behavior { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };

Result<Behavior> read_behavior(const nlohmann::json& spec, Behavior fallback) {
  auto name = string_field(spec, "behavior", "");
  if (!name) return fail(name.error());
  // A missing behavior falls back to the caller's default, which differs by type: Isolated for
  // Punctuation, Removed for Split.
  if (name->empty()) return fallback;
  if (*name == "Removed") return Behavior::Removed;
  if (*name == "Isolated") return Behavior::Isolated;
  if (*name == "MergedWithPrevious") return Behavior::MergedWithPrevious;
  if (*name == "MergedWithNext") return Behavior::MergedWithNext;
  if (*name == "Contiguous") return Behavior::Contiguous;
  return fail("unsupported behavior \"" + *name + "\"");
}

// Cuts `text` at `matches` (sorted, disjoint, not empty) and appends the
// non-empty parts to `out`.
void split_at(std::string_view text, const std::vector<Span>& matches, Behavior behavior,
              bool invert, std::vector<std::string>& out) {
  // First the whole text is laid out as parts, matches and the gaps between them, so that the
  // behaviors below need not deal with offsets. invert swaps the two roles: gaps then count as
  // matches.
  struct Part {
    std::size_t begin, end;
    bool match;
  };
  std::vector<Part> parts;
  std::size_t at = 0;
  for (const auto& [begin, end] : matches) {
    // No part is made for an empty gap, so adjacent matches stay neighbours in the list.
    if (begin > at) parts.push_back({at, begin, invert});
    parts.push_back({begin, end, !invert});
    at = end;
  }
  if (at < text.size()) parts.push_back({at, text.size(), invert});

  std::string current;
  // Only the three merging behaviors collect text in current. The clear is needed because a
  // moved-from string has no specified content.
  auto flush = [&] {
    if (!current.empty()) out.push_back(std::move(current));
    current.clear();
  };
  bool last_was_match = false;
  for (const Part& p : parts) {
    const std::string_view piece = text.substr(p.begin, p.end - p.begin);
    switch (behavior) {
      case Behavior::Removed:
        // With "a-b" cut at "-", Removed gives "a" and "b", while Isolated gives "a", "-" and "b".
        if (!p.match) out.emplace_back(piece);
        break;
      case Behavior::Isolated:
        out.emplace_back(piece);
        break;
      case Behavior::Contiguous:
        // Only a match right after a match continues the run: "a12b" cut at single digits gives
        // "a", "12" and "b".
        if (!(p.match && last_was_match)) flush();
        current += piece;
        break;
      case Behavior::MergedWithPrevious:
        // The match closes the piece it ends: "a--b" gives "a-", "-" and "b".
        current += piece;
        if (p.match) flush();
        break;
      case Behavior::MergedWithNext:
        // The match opens a new piece: "a--b" gives "a", "-" and "-b".
        if (p.match) flush();
        current += piece;
        break;
    }
    last_was_match = p.match;
  }
  // Hands over the last collected piece; after Removed and Isolated there is none and this does
  // nothing.
  flush();
}

// Gives each matching character a span of its own, even next to another: "12" yields 0 to 1 and 1
// to 2. Whether such neighbours are joined again is left to the behavior.
std::vector<Span> char_matches(std::string_view text, bool (*test)(char32_t)) {
  std::vector<Span> spans;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    if (test(unicode::next(text, i))) spans.emplace_back(start, i);
  }
  return spans;
}

// A pre-tokeniser that cuts every piece the same way, whatever its place.
class PieceWise : public PreTokenizer {
 public:
  void split(std::vector<std::string>& pieces, bool) const override {
    std::vector<std::string> out;
    out.reserve(pieces.size() * 2);
    // The parts go to a separate list because cut reads views of the old strings, which must stay
    // alive until the loop ends.
    for (const std::string& piece : pieces) cut(piece, out);
    pieces = std::move(out);
  }
  virtual void cut(std::string_view piece, std::vector<std::string>& out) const = 0;
};

class CharClass final : public PieceWise {
 public:
  CharClass(bool (*test)(char32_t), Behavior behavior) : test_(test), behavior_(behavior) {}
  void cut(std::string_view piece, std::vector<std::string>& out) const override {
    split_at(piece, char_matches(piece, test_), behavior_, false, out);
  }

 private:
  bool (*test_)(char32_t);
  Behavior behavior_;
};

class Bert final : public PieceWise {
 public:
  void cut(std::string_view piece, std::vector<std::string>& out) const override {
    std::vector<std::string> words;
    // White space goes first, then each word is cut around its punctuation: "it's ok." becomes
    // "it", "'", "s", "ok" and ".".
    split_at(piece, char_matches(piece, unicode::is_whitespace), Behavior::Removed, false, words);
    for (const std::string& word : words)
      split_at(word, char_matches(word, unicode::is_punctuation), Behavior::Isolated, false, out);
  }
};

class Split final : public PieceWise {
 public:
  Split(std::optional<Regex> regex, std::string literal, Behavior behavior, bool invert)
      : regex_(std::move(regex)), literal_(std::move(literal)), behavior_(behavior), invert_(invert) {}
  void cut(std::string_view piece, std::vector<std::string>& out) const override {
    split_at(piece, regex_ ? regex_->find_all(piece) : find_all_literal(piece, literal_), behavior_,
             invert_, out);
  }

 private:
  std::optional<Regex> regex_;
  std::string literal_;
  Behavior behavior_;
  bool invert_;
};

class Sequence final : public PreTokenizer {
 public:
  explicit Sequence(std::vector<std::unique_ptr<const PreTokenizer>> steps) : steps_(std::move(steps)) {}
  void split(std::vector<std::string>& pieces, bool at_start) const override {
    // Each step cuts what the one before it left, and all are given the same at_start.
    for (const auto& step : steps_) step->split(pieces, at_start);
  }

 private:
  std::vector<std::unique_ptr<const PreTokenizer>> steps_;
};

enum class Prepend { Always, First, Never };

// Spaces become the replacement mark ("▁"), a mark is put before the text
// as the scheme says, and each mark then starts a new piece.
class Metaspace final : public PreTokenizer {
 public:
  Metaspace(std::string mark, Prepend prepend, bool split)
      : mark_(std::move(mark)), prepend_(prepend), split_(split) {}
  void split(std::vector<std::string>& pieces, bool at_start) const override {
    std::vector<std::string> out;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      std::string text;
      text.reserve(pieces[k].size() + 8);
      // Going byte by byte is fine here, as the space byte never occurs inside a multi-byte UTF-8
      // character.
      for (char c : pieces[k]) {
        if (c == ' ') text += mark_;
        else text.push_back(c);
      }
      const bool prepend =
          prepend_ == Prepend::Always || (prepend_ == Prepend::First && at_start && k == 0);
      // A text that began with a space already starts with the mark and gets no second one, so
      // under Always both "a b" and " a b" become "▁a▁b".
      if (prepend && !text.starts_with(mark_)) text.insert(0, mark_);
      // The mark stays at the front of its word: "▁a▁b" gives "▁a" and "▁b". A doubled mark leaves
      // one as a piece by itself.
      if (split_) split_at(text, find_all_literal(text, mark_), Behavior::MergedWithNext, false, out);
      else if (!text.empty()) out.push_back(std::move(text));
    }
    pieces = std::move(out);
  }

 private:
  std::string mark_;
  Prepend prepend_;
  bool split_;
};

// The byte-level scheme: every byte of a piece is shown as one printable
// character (printable ASCII and Latin-1 bytes as themselves, the others
// as U+0100 onwards), after an optional cut by the word pattern.
class ByteLevel final : public PieceWise {
 public:
  ByteLevel(bool prefix_space, std::optional<Regex> words)
      : prefix_space_(prefix_space), words_(std::move(words)) {
    // next counts the bytes that can't be shown as themselves, in byte order. Bytes 0 to 32 come
    // first, so the space gets 256 + 32, which is U+0120. The 68 such bytes end at U+0143, clear
    // of the Latin-1 characters, so no two bytes share a character.
    int next = 0;
    for (int b = 0; b < 256; ++b) {
      const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
      std::string& shown = shown_[static_cast<std::size_t>(b)];
      util::append_utf8(static_cast<char32_t>(printable ? b : 256 + next++), shown);
    }
  }
  void cut(std::string_view piece, std::vector<std::string>& out) const override {
    std::string text;
    // The space is added to each piece that lacks one, not just to the first piece of the input.
    if (prefix_space_ && !piece.starts_with(' ')) text.push_back(' ');
    text += piece;
    std::vector<std::string> parts;
    // The words are cut before the bytes are mapped, since the pattern has to see real letters and
    // spaces. Isolated keeps both matches and gaps, so no text is lost.
    if (words_) split_at(text, words_->find_all(text), Behavior::Isolated, false, parts);
    else parts.push_back(std::move(text));
    for (const std::string& part : parts) {
      std::string shown;
      shown.reserve(part.size() * 2);
      // The loop variable is unsigned so that bytes from 128 up index the table correctly. The two
      // bytes C3 A9 of "é" become the two characters "Ã©".
      for (unsigned char b : part) shown += shown_[b];
      out.push_back(std::move(shown));
    }
  }

 private:
  bool prefix_space_;
  std::optional<Regex> words_;
  std::array<std::string, 256> shown_;
};

bool is_space_char(char32_t c) { return unicode::is_whitespace(c); }

}  // namespace

Result<std::unique_ptr<const PreTokenizer>> make_pre_tokenizer(const nlohmann::json& spec) {
  using Ptr = std::unique_ptr<const PreTokenizer>;
  if (spec.is_null()) return Ptr();
  const std::string type = type_of(spec);
  auto wrap = [&](Error e) { return fail(e.context("pre_tokenizer " + type)); };
  if (type == "Sequence") {
    const auto it = spec.find("pretokenizers");
    if (it == spec.end() || !it->is_array()) return wrap(Error("\"pretokenizers\" is not a list"));
    std::vector<Ptr> steps;
    for (const auto& step : *it) {
      auto made = make_pre_tokenizer(step);
      if (!made) return fail(made.error());
      // Null steps are left out, since Sequence calls its steps without testing them.
      if (*made) steps.push_back(std::move(*made));
    }
    return Ptr(new Sequence(std::move(steps)));
  }
  if (type == "BertPreTokenizer") return Ptr(new Bert());
  if (type == "WhitespaceSplit") return Ptr(new CharClass(is_space_char, Behavior::Removed));
  if (type == "Whitespace") {
    auto regex = Regex::compile(R"(\w+|[^\w\s]+)");
    if (!regex) return wrap(regex.error());
    // The pattern describes what to keep. With invert set, its matches count as gaps and survive
    // Removed, while the white space between them is dropped: "a, b" gives "a", "," and "b".
    return Ptr(new Split(std::move(*regex), "", Behavior::Removed, true));
  }
  if (type == "Punctuation") {
    auto behavior = read_behavior(spec, Behavior::Isolated);
    if (!behavior) return wrap(behavior.error());
    return Ptr(new CharClass(unicode::is_punctuation, *behavior));
  }
  if (type == "Digits") {
    auto individual = bool_field(spec, "individual_digits", false);
    if (!individual) return wrap(individual.error());
    // Digits are matched one at a time, so "12" stays two pieces when Isolated and is joined into
    // one when Contiguous.
    return Ptr(new CharClass(unicode::is_numeric,
                             *individual ? Behavior::Isolated : Behavior::Contiguous));
  }
  if (type == "Split") {
    std::string literal;
    auto regex = read_pattern(spec, literal);
    if (!regex) return wrap(regex.error());
    auto behavior = read_behavior(spec, Behavior::Removed);
    if (!behavior) return wrap(behavior.error());
    auto invert = bool_field(spec, "invert", false);
    if (!invert) return wrap(invert.error());
    return Ptr(new Split(std::move(*regex), std::move(literal), *behavior, *invert));
  }
  if (type == "Metaspace") {
    // The default is U+2581, spelled as its UTF-8 bytes.
    auto mark = string_field(spec, "replacement", "\xE2\x96\x81");
    if (!mark) return wrap(mark.error());
    // The mark is searched for as a literal and replaces each space; an empty one would delete the
    // spaces and leave nothing to cut at.
    if (mark->empty()) return wrap(Error("\"replacement\" is empty"));
    auto legacy = bool_field(spec, "add_prefix_space", true);
    if (!legacy) return wrap(legacy.error());
    // add_prefix_space only supplies the default. A prepend_scheme in the section wins, so false
    // together with "first" still gives Prepend::First.
    auto scheme = string_field(spec, "prepend_scheme", *legacy ? "always" : "never");
    if (!scheme) return wrap(scheme.error());
    Prepend prepend;
    if (*scheme == "always") prepend = Prepend::Always;
    else if (*scheme == "first") prepend = Prepend::First;
    else if (*scheme == "never") prepend = Prepend::Never;
    else return wrap(Error("unsupported prepend_scheme \"" + *scheme + "\""));
    auto split = bool_field(spec, "split", true);
    if (!split) return wrap(split.error());
    return Ptr(new Metaspace(std::move(*mark), prepend, *split));
  }
  if (type == "ByteLevel") {
    auto prefix = bool_field(spec, "add_prefix_space", true);
    auto use_regex = bool_field(spec, "use_regex", true);
    if (!prefix) return wrap(prefix.error());
    if (!use_regex) return wrap(use_regex.error());
    // Left empty when use_regex is false; ByteLevel then maps each piece whole, with no cut of its
    // own.
    std::optional<Regex> words;
    if (*use_regex) {
      // The optional space in front ties one space to the word after it. The lookahead makes a
      // longer run of white space stop one short of the next word, so "a", two spaces and "b" give
      // "a", " " and " b".
      auto regex = Regex::compile(
          R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)");
      if (!regex) return wrap(regex.error());
      words = std::move(*regex);
    }
    return Ptr(new ByteLevel(*prefix, std::move(words)));
  }
  return fail("unsupported pre_tokenizer \"" + type + "\"");
}

}  // namespace orv::tokenizer
