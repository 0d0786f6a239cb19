// Masking secret members of JSON text; see json_argument_mask.h.
#include "cli/json_argument_mask.h"

#include "channel/json_depth.h"
#include "util/json.h"
#include "util/json_instances.h"
#include "util/mask_secret.h"
#include "util/secret_names.h"

namespace orv::cli {
namespace {

// Walks text already known to be valid JSON (util::parse_json accepted it,
// so it nests at most 256 deep) and copies it, value by value, to `out`.
class Masker {
 public:
  explicit Masker(std::string_view text) : text_(text) {}

  std::string run() {
    space();
    value();
    out_.append(text_.substr(at_));
    return std::move(out_);
  }

 private:
  void space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      out_ += text_[at_++];
  }

  // The end of the string token that opens at `i`.
  std::size_t string_end(std::size_t i) const {
    for (++i; text_[i] != '"'; ++i)
      if (text_[i] == '\\') ++i;
    return i + 1;
  }

  // The end of the value that opens at `i`, nested ones included.
  std::size_t value_end(std::size_t i) const {
    const char c = text_[i];
    if (c == '"') return string_end(i);
    if (c == '{' || c == '[') {
      int depth = 0;
      for (;; ++i) {
        const char d = text_[i];
        if (d == '"') {
          i = string_end(i) - 1;
        } else if (d == '{' || d == '[') {
          ++depth;
        } else if ((d == '}' || d == ']') && --depth == 0) {
          return i + 1;
        }
      }
    }
    constexpr std::string_view kAfterLiteral = ",]} \t\n\r";
    while (i < text_.size() && kAfterLiteral.find(text_[i]) == std::string_view::npos) ++i;
    return i;
  }

  void copy_to(std::size_t end) {
    out_.append(text_.substr(at_, end - at_));
    at_ = end;
  }

  void value() {
    const char c = text_[at_];
    if (c != '{' && c != '[') return copy_to(value_end(at_));
    const char close = c == '{' ? '}' : ']';
    out_ += text_[at_++];
    space();
    while (text_[at_] != close) {
      if (c == '{')
        member();
      else
        value();
      space();
      if (text_[at_] == ',') {
        out_ += text_[at_++];
        space();
      }
    }
    out_ += text_[at_++];
  }

  void member() {
    const std::size_t key_start = at_;
    copy_to(string_end(at_));
    auto key = util::parse_json(text_.substr(key_start, at_ - key_start));
    space();
    out_ += text_[at_++];  // the colon
    space();
    const bool secret =
        key && key->is_string() &&
        util::is_secret_name(key->get_ref<const std::string&>());
    if (!secret) return value();
    const std::size_t end = value_end(at_);
    std::string shown = "***";
    if (text_[at_] == '"')
      if (auto v = util::parse_json(text_.substr(at_, end - at_)); v && v->is_string())
        shown = util::mask_secret(v->get_ref<const std::string&>());
    out_ += nlohmann::json(shown).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    at_ = end;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::string out_;
};

}  // namespace

std::string mask_json_secrets(std::string_view word) {
  // Too deep to read, so too deep to mask: the line keeps none of it. The
  // command refuses such an argument anyway.
  if (!channel::json_nesting_within(word)) return std::string(kTooDeepToLog);
  auto parsed = util::parse_json(word);
  if (!parsed || !(parsed->is_object() || parsed->is_array())) return std::string(word);
  return Masker(word).run();
}

}  // namespace orv::cli
