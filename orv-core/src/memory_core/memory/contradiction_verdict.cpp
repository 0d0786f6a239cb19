// The contradiction judge's prompt, its strict answer reader and the report.
#include "memory/contradiction_verdict.h"

#include <cstddef>

#include "util/json_instances.h"
#include "util/text.h"

namespace orv::memory::contradictions {
namespace {

using nlohmann::json;

// Counts the top object as level 1, and objects and arrays alike.
constexpr std::size_t kMaxDepth = 128;

// Reads one object event by event, so that a key given twice is seen (a
// parsed value keeps only one of them) and a wrong type stops the read at
// once. Any `false` return ends the parse as unreadable.
class VerdictSax {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  bool null() { return scalar(Value::Null); }
  // The one place that accepts a value for `contradiction`. Elsewhere scalar decides: a boolean
  // under a text key stops the read, while one under an unknown key or inside a skipped value
  // passes.
  bool boolean(bool value) {
    if (is_top_value() && field_ == Field::Contradiction) {
      verdict_.contradiction = value;
      has_contradiction_ = true;
      return true;
    }
    return scalar(Value::Other);
  }
  // Numbers are not converted: `"contradiction": 1` reaches scalar as Other and ends the read
  // instead of counting as true.
  bool number_integer(number_integer_t) { return scalar(Value::Other); }
  bool number_unsigned(number_unsigned_t) { return scalar(Value::Other); }
  bool number_float(number_float_t, const string_t&) { return scalar(Value::Other); }
  bool binary(binary_t&) { return scalar(Value::Other); }
  // Below the top object a string is part of a skipped value and passes; at depth 0 it would be
  // the whole text and is refused. At the top level it fits a text field or an unknown key, so
  // `"contradiction": "true"` fails on the last line.
  bool string(string_t& value) {
    if (!is_top_value()) return depth_ > 0;
    if (auto* slot = text_field()) {
      *slot = std::move(value);
      return true;
    }
    return field_ == Field::Unknown;
  }

  // At depth 0 this is the top object itself, which is_top_value does not match. Inside it, an
  // object may only stand under an unknown key, so everything deeper belongs to a value that is
  // being skipped.
  bool start_object(std::size_t) {
    if (is_top_value() && field_ != Field::Unknown) return false;
    return descend();
  }
  // Closing the top object without having seen `contradiction` returns false, which is how "{}"
  // and an object with only a slot are refused.
  bool end_object() {
    --depth_;
    if (depth_ == 0) {
      done_ = true;
      return has_contradiction_;
    }
    return true;
  }
  bool start_array(std::size_t) {
    // Unlike an object, an array may not be the outermost value, so a verdict wrapped in a list is
    // refused.
    if (depth_ == 0) return false;
    if (is_top_value() && field_ != Field::Unknown) return false;
    return descend();
  }
  bool end_array() {
    --depth_;
    return true;
  }
  // Keys below the top level are ignored and leave field_ alone. It is Unknown there, because only
  // an unknown key may hold an object or array, so a nested "slot" can neither fill the verdict
  // nor count as a repeat.
  bool key(string_t& name) {
    if (depth_ != 1) return true;
    field_ = field_of(name);
    if (field_ == Field::Unknown) return true;
    // One bit for each known key: Slot is 1, so its bit is 2. The first "slot" sets it, the second
    // finds it set and ends the read, even if both values are null. Unknown keys have returned
    // above and may repeat.
    auto bit = 1u << static_cast<unsigned>(field_);
    if (seen_ & bit) return false;
    seen_ |= bit;
    return true;
  }
  // The false returned here becomes the result of sax_parse, so malformed text ends as an absent
  // verdict, not an exception.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  bool complete() const { return done_ && has_contradiction_; }
  JudgeVerdict take() { return std::move(verdict_); }

 private:
  // The numeric values are the bit positions in seen_, and Unknown never gets a bit.
  enum class Field : unsigned { Contradiction, Slot, ImportValue, NativeValue, Kind, Unknown };
  enum class Value { Null, Other };

  // The match is exact, including case: "Contradiction" is an unknown key and its value is
  // skipped.
  static Field field_of(std::string_view name) {
    if (name == "contradiction") return Field::Contradiction;
    if (name == "slot") return Field::Slot;
    if (name == "import_value") return Field::ImportValue;
    if (name == "native_value") return Field::NativeValue;
    if (name == "kind") return Field::Kind;
    return Field::Unknown;
  }

  // A value that belongs to a key of the top object.
  bool is_top_value() const { return depth_ == 1; }

  // Null for Contradiction and Unknown. string and scalar rely on this to tell the text fields
  // from the rest.
  std::optional<std::string>* text_field() {
    switch (field_) {
      case Field::Slot: return &verdict_.slot;
      case Field::ImportValue: return &verdict_.import_value;
      case Field::NativeValue: return &verdict_.native_value;
      case Field::Kind: return &verdict_.kind;
      default: return nullptr;
    }
  }

  // Decides for the values that store nothing. A null text leaves its field absent although its
  // key has been marked as seen; a null `contradiction` has no text field and is refused.
  bool scalar(Value value) {
    if (depth_ == 0) return false;  // the whole text is no object
    if (!is_top_value() || field_ == Field::Unknown) return true;
    // A text field may be null (absent); nothing else fits anywhere.
    return value == Value::Null && text_field() != nullptr;
  }

  bool descend() {
    if (done_) return false;
    // Raised before the test, so level 128 is still accepted and level 129 ends the read.
    ++depth_;
    return depth_ <= kMaxDepth;
  }

  JudgeVerdict verdict_;
  std::size_t depth_ = 0;
  // The last key read at the top level; it says where the next top value belongs.
  Field field_ = Field::Unknown;
  unsigned seen_ = 0;
  bool has_contradiction_ = false;
  bool done_ = false;
};

// The reply keys named here must stay the same as those in field_of, and the "supersession" kind
// the same as the word in is_supersession. A renamed key would be skipped as unknown, and a
// renamed `contradiction` would make every answer unreadable. The pieces are joined with nothing
// between them, so each carries its own trailing space or line break.
constexpr std::string_view kSystemPrompt =
    "You judge whether two memory statements CONTRADICT each other: both assert a value for the "
    "SAME specific fact slot (an entity name, a date, a count, a decision, a preference) with "
    "INCOMPATIBLE values.\n\n"
    "Topical overlap is NOT contradiction. Complementary or additional detail is NOT "
    "contradiction. Different aspects of the same subject are NOT contradiction.\n\n"
    "An OLDER value of the same slot (a rename, a superseded decision) IS a contradiction: "
    "for example statement A says \"our billing vendor is Acme Corp\" and statement B says \"our "
    "billing vendor is Globex Ltd\": a different entity in that same role.\n\n"
    "Reply with ONLY a JSON object, no prose:\n"
    "{\"contradiction\": true|false, \"slot\": \"<short slot name>\", \"import_value\": "
    "\"<value in statement A>\", \"native_value\": \"<value in statement B>\", \"kind\": "
    "\"contradiction\"|\"supersession\"}\n\n"
    "Each statement carries the date it was RECORDED \u2014 use it.\n\n"
    "kind=\"supersession\" when BOTH statements were true when recorded and the later one is the "
    "newer state of a changing world: a count, total, size or duration measured at two different "
    "times (13 URLs then 33 URLs; 1523 tests passing then 1644), a version or list revision that "
    "advanced (v3 then v4), a status that changed (PLANNED then COMPLETE, broken then fixed), or a "
    "value the later statement says it corrected. The later one wins and the user is not asked.\n"
    "kind=\"contradiction\" when the two cannot both have been true, or when choosing between "
    "them is a decision rather than an observation (a target, a policy, a price, a configured "
    "setting, a name, a contract term). A number is not automatically a measurement: \"max 20 "
    "processes\" as the default against \"5 on this machine\" is a configuration choice, not a "
    "reading taken twice.\n"
    "When the dates are unknown or equal, prefer contradiction.\n"
    "Be conservative: when unsure, contradiction=false.";

// Writes the head up to the colon without a line break; the caller adds it. An empty scope is
// shown as "memory".
void append_statement_head(std::string& out, char label, const Statement& side) {
  out += "Statement ";
  out += label;
  out += " (from ";
  out += side.scope.empty() ? std::string_view("memory") : side.scope;
  out += ", ";
  // Trimmed before the test, so a date of only spaces is treated like an absent one.
  const std::string_view recorded = side.recorded_at ? util::trim(*side.recorded_at) : std::string_view();
  if (recorded.empty()) {
    out += "recording date unknown";
  } else {
    out += "recorded ";
    out += recorded;
  }
  out += "):";
}

}  // namespace

std::optional<JudgeVerdict> read_verdict(std::string_view text) {
  VerdictSax sax;
  const bool ok = json::sax_parse(text.data(), text.data() + text.size(), &sax,
                                  nlohmann::json::input_format_t::json, /*strict=*/true);
  if (!ok || !sax.complete()) return std::nullopt;
  return sax.take();
}

// Two objects in one answer are not chosen between: the stretch then covers both and the text
// between them, and the strict reader refuses it.
std::optional<JudgeVerdict> read_answer(std::string_view answer) {
  const auto span = util::outer_span(answer, '{', '}');
  if (!span) return std::nullopt;
  return read_verdict(*span);
}

// The reader keeps `kind` as the judge wrote it, so the spelling is evened out here: "Supersession
// " counts, an absent kind does not.
bool is_supersession(const JudgeVerdict& verdict) {
  return verdict.contradiction && verdict.kind &&
         util::ascii_lower(util::trim(*verdict.kind)) == "supersession";
}

std::string_view judge_system_prompt() { return kSystemPrompt; }

// Trimming removes line breaks at the ends of a text, so they cannot upset the layout; breaks
// inside a text stay and add lines.
std::string judge_user_message(const Statement& a, const Statement& b) {
  std::string out;
  append_statement_head(out, 'A', a);
  out += '\n';
  out += util::trim(a.text);
  out += "\n\n";
  append_statement_head(out, 'B', b);
  out += '\n';
  out += util::trim(b.text);
  return out;
}

// ordered_json keeps keys in the order they are added, so the order of these statements is the
// order of the output. A new report field has to be added here and in report_json.
std::string report_json_text(const ContradictionReport& r) {
  nlohmann::ordered_json out;
  out["import_chunks"] = r.import_chunks;
  out["candidate_pairs"] = r.candidate_pairs;
  out["judged"] = r.judged;
  out["contradictions_found"] = r.contradictions_found;
  out["superseded"] = r.superseded;
  out["filtered"] = r.filtered;
  out["skipped_already_judged"] = r.skipped_already_judged;
  out["queued_candidates"] = r.queued_candidates;
  out["pairs_skipped_by_watermark"] = r.pairs_skipped_by_watermark;
  out["queue_capped"] = r.queue_capped;
  // Both branches are wrapped because the two sides of ?: need a common type, which a string and a
  // nullptr lack.
  out["scanned_from"] = r.scanned_from ? nlohmann::ordered_json(*r.scanned_from) : nlohmann::ordered_json(nullptr);
  out["scanned_through"] =
      r.scanned_through ? nlohmann::ordered_json(*r.scanned_through) : nlohmann::ordered_json(nullptr);
  out["judge_errors"] = r.judge_errors;
  return out.dump();
}

json report_json(const ContradictionReport& r) {
  return json{
      {"import_chunks", r.import_chunks},
      {"candidate_pairs", r.candidate_pairs},
      {"judged", r.judged},
      {"contradictions_found", r.contradictions_found},
      {"superseded", r.superseded},
      {"filtered", r.filtered},
      {"skipped_already_judged", r.skipped_already_judged},
      {"queued_candidates", r.queued_candidates},
      {"pairs_skipped_by_watermark", r.pairs_skipped_by_watermark},
      {"queue_capped", r.queue_capped},
      {"scanned_from", util::json_or_null(r.scanned_from)},
      {"scanned_through", util::json_or_null(r.scanned_through)},
      {"judge_errors", r.judge_errors},
  };
}

}  // namespace orv::memory::contradictions
