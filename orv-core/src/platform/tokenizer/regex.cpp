// Oniguruma behind the Regex value: one compiled pattern shared by copies,
// a match region per search.
//
// The library is opened with dlopen and RTLD_LOCAL rather than linked:
// besides its own API it exports regcomp, regexec and regfree, which,
// linked, would stand in for the C library's POSIX functions throughout
// the process (and a regcomp from one with a regexec from the other
// deadlocks). Kept local, its symbols reach only this file.
#include "tokenizer/regex.h"

#include <dlfcn.h>
#include <oniguruma.h>

#include <string>

#include "tokenizer/unicode.h"

namespace orv::tokenizer {
namespace {

// Finds byte ranges in text with patterns or plain strings. The library's entry points are looked
// up once into this table, and the pattern code calls the library through it. Regex::compile
// reports a load failure as its own error, so a Regex exists only where the table is usable, and
// the searches need not test it again. A search makes its own match region and frees it before
// returning, which leaves the shared compiled pattern free of search results.
struct Onig {
  decltype(&onig_initialize) initialize = nullptr;
  decltype(&onig_new) compile = nullptr;
  decltype(&onig_free) free = nullptr;
  decltype(&onig_error_code_to_str) error_text = nullptr;
  decltype(&onig_region_new) region_new = nullptr;
  decltype(&onig_region_free) region_free = nullptr;
  decltype(&onig_region_clear) region_clear = nullptr;
  decltype(&onig_search) search = nullptr;
  OnigEncoding utf8 = nullptr;
  OnigSyntaxType* syntax = nullptr;
  std::string error;  // why the library is not usable; empty when it is
};

template <class F>
bool bind(void* lib, const char* name, F& f) {
  f = reinterpret_cast<F>(dlsym(lib, name));
  return f != nullptr;
}

// Opened once per process and never closed.
const Onig& onig() {
  // A function-local static is initialised once even when several threads arrive together; a
  // failed load is kept too, and is not tried again.
  static const Onig loaded = [] {
    Onig o;
    void* lib = dlopen("libonig.so.5", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      const char* why = dlerror();
      o.error = std::string("cannot load Oniguruma: ") + (why ? why : "libonig.so.5");
      return o;
    }
    // This symbol is a pointer variable, so dlsym gives the address of the pointer and it is read
    // through once more below. The UTF-8 symbol is the encoding object itself, whose address is
    // already the OnigEncoding.
    void* default_syntax = dlsym(lib, "OnigDefaultSyntax");
    o.utf8 = static_cast<OnigEncoding>(dlsym(lib, "OnigEncodingUTF8"));
    if (!bind(lib, "onig_initialize", o.initialize) || !bind(lib, "onig_new", o.compile) ||
        !bind(lib, "onig_free", o.free) || !bind(lib, "onig_error_code_to_str", o.error_text) ||
        !bind(lib, "onig_region_new", o.region_new) || !bind(lib, "onig_region_free", o.region_free) ||
        !bind(lib, "onig_region_clear", o.region_clear) || !bind(lib, "onig_search", o.search) ||
        default_syntax == nullptr || o.utf8 == nullptr) {
      o.error = "cannot load Oniguruma: libonig.so.5 lacks a function this program uses";
      return o;
    }
    o.syntax = *static_cast<OnigSyntaxType**>(default_syntax);
    OnigEncoding encodings[] = {o.utf8};
    o.initialize(encodings, 1);
    return o;
  }();
  return loaded;
}

const OnigUChar* bytes(std::string_view text) {
  return reinterpret_cast<const OnigUChar*>(text.data());
}

}  // namespace

// Owns the library's regex; the last Regex copy to go frees it.
struct Regex::Compiled {
  OnigRegex regex = nullptr;
  ~Compiled() {
    if (regex != nullptr) onig().free(regex);
  }
};

Result<Regex> Regex::compile(std::string_view pattern) {
  const Onig& o = onig();
  if (!o.error.empty()) return fail(o.error);
  auto compiled = std::make_shared<Compiled>();
  OnigErrorInfo info{};
  const int rc = o.compile(&compiled->regex, bytes(pattern), bytes(pattern) + pattern.size(),
                           ONIG_OPTION_NONE, o.utf8, o.syntax, &info);
  if (rc != ONIG_NORMAL) {
    OnigUChar message[ONIG_MAX_ERROR_MESSAGE_LEN];
    o.error_text(message, rc, &info);
    // Cleared so that the destructor does not hand the regex of a failed compile to onig_free.
    compiled->regex = nullptr;
    return fail("pattern " + std::string(pattern) + ": " +
                reinterpret_cast<const char*>(message));
  }
  return Regex(std::move(compiled));
}

// Searches again from the end of each match. With a* on "baa", the empty match at 0 moves the
// search to 1, where [1, 3) is found and the text ends.
std::vector<Span> Regex::find_all(std::string_view text) const {
  const Onig& o = onig();
  std::vector<Span> spans;
  OnigRegion* region = o.region_new();
  const OnigUChar* begin = bytes(text);
  const OnigUChar* end = begin + text.size();
  std::size_t at = 0;
  while (at < text.size()) {
    // The text's real start is passed beside the search start, so look-behind and \b see the bytes
    // before `at`, and the offsets found count from the start of the text.
    const int found = o.search(compiled_->regex, begin, end, begin + at, end, region, ONIG_OPTION_NONE);
    // Negative covers both no match and a search error; either ends the list.
    if (found < 0) break;
    const auto match_begin = static_cast<std::size_t>(region->beg[0]);
    const auto match_end = static_cast<std::size_t>(region->end[0]);
    if (match_end > match_begin) {
      spans.emplace_back(match_begin, match_end);
      at = match_end;
    } else {
      // An empty match at the end has no character to step over, and text[match_begin] would lie
      // outside the text.
      if (match_begin >= text.size()) break;
      // Steps over a whole character, since a search must not start inside a UTF-8 sequence.
      at = match_begin + unicode::sequence_length(static_cast<unsigned char>(text[match_begin]));
    }
    o.region_clear(region);
  }
  o.region_free(region, 1);
  return spans;
}

std::optional<Regex::Groups> Regex::search(std::string_view text, std::size_t from) const {
  // `from` may equal the size: a pattern such as $ can still match there, and unlike find_all this
  // returns empty matches.
  if (from > text.size()) return std::nullopt;
  const Onig& o = onig();
  OnigRegion* region = o.region_new();
  const OnigUChar* begin = bytes(text);
  const OnigUChar* end = begin + text.size();
  std::optional<Groups> groups;
  if (o.search(compiled_->regex, begin, end, begin + from, end, region, ONIG_OPTION_NONE) >= 0) {
    groups.emplace();
    for (int i = 0; i < region->num_regs; ++i) {
      if (region->beg[i] == ONIG_REGION_NOTPOS) {
        // An empty entry holds the place, so that index i stays group number i.
        groups->emplace_back();
      } else {
        groups->emplace_back(Span(static_cast<std::size_t>(region->beg[i]),
                                  static_cast<std::size_t>(region->end[i])));
      }
    }
  }
  o.region_free(region, 1);
  return groups;
}

// Resumes behind each hit, so "aa" in "aaa" gives only [0, 2). An empty needle would be found at
// the same place again without end, hence the rule that it is not empty.
std::vector<Span> find_all_literal(std::string_view text, std::string_view needle) {
  std::vector<Span> spans;
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size()))
    spans.emplace_back(at, at + needle.size());
  return spans;
}

}  // namespace orv::tokenizer
