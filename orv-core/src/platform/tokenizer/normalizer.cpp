// The normalisers of tokenizer files. Each rewrites the whole stretch of
// text it is given; none needs to know where a character came from, since
// an Encoding carries no offsets.
#include <nlohmann/json.hpp>

#include "tokenizer/components.h"
#include "tokenizer/precompiled.h"
#include "tokenizer/regex.h"
#include "tokenizer/unicode.h"

namespace orv::tokenizer {
namespace {

// Builds text-rewriting stages from JSON and runs them. make_normalizer picks a class by the
// section's type, reads its settings through the strict field readers, and calls itself for the
// steps of a Sequence, which feeds the output of each step to the next, so their order matters.
// The classes that work character by character let unicode::next move the index past one character
// and copy the original bytes of what they keep. Settings are fixed at construction and normalize
// is const.
class Sequence final : public Normalizer {
 public:
  explicit Sequence(std::vector<std::unique_ptr<const Normalizer>> steps) : steps_(std::move(steps)) {}
  std::string normalize(std::string text) const override {
    for (const auto& step : steps_) text = step->normalize(std::move(text));
    return text;
  }

 private:
  std::vector<std::unique_ptr<const Normalizer>> steps_;
};

// BERT's cleaning: drop NUL, U+FFFD and control characters, turn white
// space into plain spaces, set CJK ideographs apart with spaces, then
// optionally strip accents and lower-case.
class Bert final : public Normalizer {
 public:
  Bert(bool clean, bool chinese, bool strip, bool lower)
      : clean_(clean), chinese_(chinese), strip_(strip), lower_(lower) {}
  std::string normalize(std::string text) const override {
    // One pass does both jobs; with both switched off the text goes straight to the accent and
    // case steps without a copy.
    if (clean_ || chinese_) {
      std::string out;
      // The extra quarter is only a first guess at the spaces to be added: a three-byte ideograph
      // grows to five bytes, and the string grows further if need be.
      out.reserve(text.size() + text.size() / 4);
      for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const char32_t c = unicode::next(text, i);
        if (clean_) {
          // The control test comes before the white space test, so a character that passes both is
          // dropped and leaves no space behind.
          if (c == 0 || c == 0xFFFD || unicode::is_control(c)) continue;
          if (unicode::is_whitespace(c)) {
            out.push_back(' ');
            continue;
          }
        }
        // Both spaces are added without a look at the neighbours, so two ideographs in a row end
        // up with two spaces between them.
        if (chinese_ && unicode::is_cjk_ideograph(c)) {
          out.push_back(' ');
          out.append(text, start, i - start);
          out.push_back(' ');
          continue;
        }
        out.append(text, start, i - start);
      }
      text = std::move(out);
    }
    // Accents are stripped first, so lower-casing works on the already stripped text.
    if (strip_) text = unicode::strip_accents(text);
    if (lower_) text = unicode::lowercase(text);
    return text;
  }

 private:
  bool clean_, chinese_, strip_, lower_;
};

class Form final : public Normalizer {
 public:
  explicit Form(unicode::Form form) : form_(form) {}
  std::string normalize(std::string text) const override { return unicode::normalize(text, form_); }

 private:
  unicode::Form form_;
};

class Lowercase final : public Normalizer {
 public:
  std::string normalize(std::string text) const override { return unicode::lowercase(text); }
};

// Removes nonspacing marks as they stand (an NFD step before it is what
// separates them from their letters).
class StripAccents final : public Normalizer {
 public:
  std::string normalize(std::string text) const override {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t start = i;
      // next moves i past the character, so start and i bound its bytes; a mark is left out by not
      // copying them.
      if (!unicode::is_nonspacing_mark(unicode::next(text, i))) out.append(text, start, i - start);
    }
    return out;
  }
};

class Strip final : public Normalizer {
 public:
  Strip(bool left, bool right) : left_(left), right_(right) {}
  std::string normalize(std::string text) const override {
    std::size_t begin = 0, end = text.size();
    if (left_) {
      while (begin < end) {
        // The character is decoded with a copy of the index, so begin moves only once it is known
        // to be white space.
        std::size_t i = begin;
        if (!unicode::is_whitespace(unicode::next(text, i))) break;
        begin = i;
      }
    }
    if (right_) {
      while (end > begin) {
        // UTF-8 can't be decoded backwards, so step back over continuation bytes (10xxxxxx) to the
        // lead byte. For a last character E3 80 80, start goes from the second 80 to E3, and end
        // then drops all three bytes at once.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t i = start;
        if (!unicode::is_whitespace(unicode::next(text, i))) break;
        end = start;
      }
    }
    return text.substr(begin, end - begin);
  }

 private:
  bool left_, right_;
};

class Prepend final : public Normalizer {
 public:
  explicit Prepend(std::string prefix) : prefix_(std::move(prefix)) {}
  std::string normalize(std::string text) const override {
    // Empty text stays empty, so no piece is made of the prefix alone.
    return text.empty() ? text : prefix_ + text;
  }

 private:
  std::string prefix_;
};

class Replace final : public Normalizer {
 public:
  Replace(std::optional<Regex> regex, std::string literal, std::string content)
      : regex_(std::move(regex)), literal_(std::move(literal)), content_(std::move(content)) {}
  std::string normalize(std::string text) const override {
    // A regex, when there is one, takes precedence; the literal is used only without it.
    const std::vector<Span> spans =
        regex_ ? regex_->find_all(text) : find_all_literal(text, literal_);
    if (spans.empty()) return text;
    std::string out;
    out.reserve(text.size());
    // at is the end of the last match copied. Replacing "--" by "-" in "a--b" finds the span 1 to
    // 3: "a" is copied, "-" added, at becomes 3 and "b" follows as the tail. Inserted content is
    // not searched again.
    std::size_t at = 0;
    for (const auto& [begin, end] : spans) {
      out.append(text, at, begin - at);
      out += content_;
      at = end;
    }
    out.append(text, at, std::string::npos);
    return out;
  }

 private:
  std::optional<Regex> regex_;
  std::string literal_;
  std::string content_;
};

class Precompiled final : public Normalizer {
 public:
  explicit Precompiled(CharsMap map) : map_(std::move(map)) {}
  std::string normalize(std::string text) const override { return map_.apply(text); }

 private:
  CharsMap map_;
};

}  // namespace

// Has three outcomes: an error, a compiled regex, or success with an empty optional and the text
// in literal. Callers must check the Result first and then the optional inside it. When both keys
// hold strings, String wins.
Result<std::optional<Regex>> read_pattern(const nlohmann::json& spec, std::string& literal) {
  const auto it = spec.find("pattern");
  if (it == spec.end() || !it->is_object()) return fail("\"pattern\" is missing");
  if (auto s = it->find("String"); s != it->end() && s->is_string()) {
    literal = s->get<std::string>();
    // An empty literal has no text to search for, so it is refused here and the literal search
    // never receives one from a file.
    if (literal.empty()) return fail("\"pattern\" is empty");
    return std::optional<Regex>();
  }
  if (auto r = it->find("Regex"); r != it->end() && r->is_string()) {
    auto regex = Regex::compile(r->get<std::string>());
    if (!regex) return fail(regex.error());
    return std::optional<Regex>(std::move(*regex));
  }
  return fail("\"pattern\" is neither a String nor a Regex");
}

Result<std::unique_ptr<const Normalizer>> make_normalizer(const nlohmann::json& spec) {
  using Ptr = std::unique_ptr<const Normalizer>;
  if (spec.is_null()) return Ptr();
  const std::string type = type_of(spec);
  auto wrap = [&](Error e) { return fail(e.context("normalizer " + type)); };
  if (type == "Sequence") {
    const auto it = spec.find("normalizers");
    if (it == spec.end() || !it->is_array()) return wrap(Error("\"normalizers\" is not a list"));
    std::vector<Ptr> steps;
    for (const auto& step : *it) {
      auto made = make_normalizer(step);
      // The step's error already names its own type, so it is passed on without adding the
      // Sequence to it.
      if (!made) return fail(made.error());
      // A null step does nothing and is left out; Sequence calls its steps without testing the
      // pointers.
      if (*made) steps.push_back(std::move(*made));
    }
    return Ptr(new Sequence(std::move(steps)));
  }
  if (type == "BertNormalizer") {
    auto clean = bool_field(spec, "clean_text", true);
    auto chinese = bool_field(spec, "handle_chinese_chars", true);
    auto lower = bool_field(spec, "lowercase", true);
    // lower has to be checked before the next read, which dereferences it as the fallback for
    // strip_accents.
    if (!clean) return wrap(clean.error());
    if (!chinese) return wrap(chinese.error());
    if (!lower) return wrap(lower.error());
    // Accents go with lower case unless the file says otherwise.
    auto strip = bool_field(spec, "strip_accents", *lower);
    if (!strip) return wrap(strip.error());
    return Ptr(new Bert(*clean, *chinese, *strip, *lower));
  }
  if (type == "NFC") return Ptr(new Form(unicode::Form::NFC));
  if (type == "NFD") return Ptr(new Form(unicode::Form::NFD));
  if (type == "NFKC") return Ptr(new Form(unicode::Form::NFKC));
  if (type == "NFKD") return Ptr(new Form(unicode::Form::NFKD));
  if (type == "Lowercase") return Ptr(new Lowercase());
  if (type == "StripAccents") return Ptr(new StripAccents());
  if (type == "Strip") {
    auto left = bool_field(spec, "strip_left", true);
    auto right = bool_field(spec, "strip_right", true);
    if (!left) return wrap(left.error());
    if (!right) return wrap(right.error());
    return Ptr(new Strip(*left, *right));
  }
  if (type == "Prepend") {
    auto prefix = string_field(spec, "prepend", "");
    if (!prefix) return wrap(prefix.error());
    return Ptr(new Prepend(std::move(*prefix)));
  }
  if (type == "Replace") {
    std::string literal;
    auto regex = read_pattern(spec, literal);
    if (!regex) return wrap(regex.error());
    // A missing content gives an empty replacement, which deletes the matches.
    auto content = string_field(spec, "content", "");
    if (!content) return wrap(content.error());
    return Ptr(new Replace(std::move(*regex), std::move(literal), std::move(*content)));
  }
  if (type == "Precompiled") {
    auto blob = string_field(spec, "precompiled_charsmap", "");
    if (!blob) return wrap(blob.error());
    auto map = CharsMap::from_base64(*blob);
    if (!map) return wrap(map.error());
    return Ptr(new Precompiled(std::move(*map)));
  }
  // A section without a type ends here as well, with an empty name in the message.
  return fail("unsupported normalizer \"" + type + "\"");
}

}  // namespace orv::tokenizer
