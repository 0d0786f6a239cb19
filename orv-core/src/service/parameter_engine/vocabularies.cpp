// The query vocabularies; see vocabularies.h.
#include "parameter_engine/vocabularies.h"

#include <array>
#include <utility>

#include "parameter_engine/query_text.h"
#include "parameter_engine/word_lists.h"
#include "util/text.h"

namespace orv::parameter_engine {
namespace {

// A name comes before every shorter name of the list that it contains.
constexpr std::array<std::string_view, 13> kServerNames = {
    "filesystem",  "memory-orchestrator", "memory",    "browser-tools",       "browser",
    "github",      "stackoverflow",       "puppeteer", "sequential-thinking", "chrome-devtools",
    "mcp-monitor", "devcontext",          "recipe-ai"};

// extract_library_name returns the first entry found anywhere in the query, so position decides
// between names that contain each other: "javascript" stands before "java", and "django" before
// "go". Check a new name against both its shorter and its longer neighbours. The array size must
// be raised with each addition; a size set too high leaves empty entries at the end.
constexpr std::array<std::string_view, 49> kLibraryNames = {
    "react",      "vue",     "angular",  "express",       "fastapi", "django",     "flask",
    "spring",     "laravel", "rails",    "nextjs",        "nuxt",    "svelte",     "typescript",
    "javascript", "python",  "java",     "csharp",        "go",      "rust",       "php",
    "ruby",       "swift",   "kotlin",   "node",          "npm",     "yarn",       "webpack",
    "vite",       "babel",   "eslint",   "prettier",      "jest",    "cypress",    "mongodb",
    "postgresql", "mysql",   "redis",    "elasticsearch", "docker",  "kubernetes", "aws",
    "azure",      "gcp",     "firebase", "supabase",      "stripe",  "paypal",     "twilio"};

// Names are compared whole here, so the order does not matter. Not every name in kLibraryNames has
// an entry; extract_library_id builds an id for the rest. "javascript" shares the id of
// "typescript".
constexpr std::array<std::pair<std::string_view, std::string_view>, 35> kLibraryIds = {{
    {"go", "/golang/go"},
    {"vue", "/vuejs/vue"},
    {"php", "/php/php-src"},
    {"aws", "/aws/aws-sdk-js"},
    {"nuxt", "/nuxt/nuxt"},
    {"java", "/openjdk/jdk"},
    {"rust", "/rust-lang/rust"},
    {"ruby", "/ruby/ruby"},
    {"node", "/nodejs/node"},
    {"react", "/facebook/react"},
    {"flask", "/pallets/flask"},
    {"rails", "/rails/rails"},
    {"swift", "/apple/swift"},
    {"mysql", "/mysql/mysql-server"},
    {"redis", "/redis/redis"},
    {"django", "/django/django"},
    {"spring", "/spring-projects/spring-boot"},
    {"nextjs", "/vercel/next.js"},
    {"svelte", "/sveltejs/svelte"},
    {"python", "/python/cpython"},
    {"csharp", "/dotnet/core"},
    {"kotlin", "/jetbrains/kotlin"},
    {"docker", "/docker/docker"},
    {"stripe", "/stripe/stripe-node"},
    {"angular", "/angular/angular"},
    {"express", "/expressjs/express"},
    {"fastapi", "/tiangolo/fastapi"},
    {"laravel", "/laravel/laravel"},
    {"mongodb", "/mongodb/mongo"},
    {"firebase", "/firebase/firebase-js-sdk"},
    {"supabase", "/supabase/supabase"},
    {"typescript", "/microsoft/typescript"},
    {"javascript", "/microsoft/typescript"},
    {"postgresql", "/postgres/postgres"},
    {"kubernetes", "/kubernetes/kubernetes"},
}};

// The phrases must be in lower case, because extract_search_query looks for them in the lowered
// query. They are removed in this order, each from what the earlier ones left.
constexpr std::array<std::string_view, 10> kQuestionPhrases = {"search apify docs for",
                                                               "search apify documentation for",
                                                               "apify docs search",
                                                               "apify documentation search",
                                                               "apify help with",
                                                               "apify guide for",
                                                               "apify tutorial for",
                                                               "how to",
                                                               "what is",
                                                               "show me"};

// The text before the first space of `text`, trimmed; nothing when `text`
// holds no space.
bool before_space(std::string_view text, std::string& out) {
  // The space is required: "/vuejs/vue please" gives "/vuejs/vue", but the same text without a
  // following word gives false and leaves `out` untouched. A text that starts with a space
  // succeeds with an empty result.
  const std::size_t sp = text.find(' ');
  if (sp == std::string_view::npos) return false;
  out = std::string(util::trim(text.substr(0, sp)));
  return true;
}

std::string_view skip_white_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // The position is tried on a copy, so `i` moves only past characters known to be white space
    // and the result starts at the first other character. Going by code point skips a white space
    // character of several bytes as a whole. A text of white space alone gives an empty view.
    std::size_t next = i;
    if (!is_white_space(next_code_point(text, next))) break;
    i = next;
  }
  return text.substr(i);
}

}  // namespace

std::string extract_server_name(std::string_view query) {
  const std::string lower = util::to_lower(query);
  // The order of the list decides, not the order in the query: "open browser with memory" gives
  // "memory", which is listed before "browser".
  for (const std::string_view name : kServerNames) {
    if (contains(lower, name)) return std::string(name);
  }
  const auto words = white_space_words(query);
  for (std::size_t i = 0; i < words.size(); ++i) {
    // These words are compared in the query's own case, so "Install" does not count. The word that
    // follows is returned as written: "install acme-tools now" gives "acme-tools".
    if (words[i] == "add" || words[i] == "setup" || words[i] == "install") {
      if (i + 1 < words.size()) return std::string(words[i + 1]);
      // Only the first such word is considered. When it ends the query there is no name after it,
      // and the fixed name is returned.
      break;
    }
  }
  return "example-mcp-server";
}

std::string extract_actor_name(std::string_view query) {
  const LoweredQuery lq(query);
  std::string_view rest;
  // The search leaves `rest` behind the marker, so the prefix has to be put back: "call
  // apify/web-scraper now" gives "apify/web-scraper".
  if (lq.after("apify/", rest)) return "apify/" + std::string(util::trim(up_to_space(rest)));
  if (lq.after("actor ", rest)) return std::string(util::trim(up_to_space(rest)));
  return "apify/rag-web-browser";
}

std::string extract_dataset_id(std::string_view query) {
  for (const std::string_view w : white_space_words(query)) {
    // The first word that passes wins. It needs at least 11 bytes and nothing but letters and
    // digits, so a hyphen or a full stop inside rules it out.
    if (w.size() >= 11 && is_letters_and_digits(w)) return std::string(w);
  }
  return "default_dataset_id";
}

std::string extract_library_id(std::string_view query) {
  const LoweredQuery lq(query);
  std::string_view rest;
  std::string id;
  // The marker includes the slash, so it is added again in front of the id. When no space follows
  // the id, the test fails and the steps below get their turn.
  if (lq.after("use library /", rest) && before_space(rest, id)) return "/" + id;
  if (const std::size_t slash = query.find('/'); slash != std::string_view::npos) {
    // The cut starts at the slash itself, so the id keeps it: "docs of /vuejs/vue please" gives
    // "/vuejs/vue".
    if (before_space(query.substr(slash), id)) return id;
  }
  // Reached when no id could be cut out of the query. "use library /vuejs/vue" has no space after
  // the id, but the name "vue" is found in it and leads to the same id through the table.
  const std::string name = extract_library_name(query);
  for (const auto& [n, library_id] : kLibraryIds) {
    if (n == name) return std::string(library_id);
  }
  // A name without an entry is used for both parts, so "jest" gives "/jest/jest". A query naming
  // no library does not get here, as its name is "react", which the table holds.
  return "/" + name + "/" + name;
}

std::string extract_library_name(std::string_view query) {
  const LoweredQuery lq(query);
  for (const std::string_view name : kLibraryNames) {
    if (contains(lq.lower, name)) return std::string(name);
  }
  std::string_view rest;
  std::string name;
  // This serves libraries outside the list: "use library  zod now" gives "zod". The white space is
  // skipped first, because otherwise the cut at the first space would give an empty name.
  if (lq.after("use library", rest) && before_space(skip_white_space(rest), name)) return name;
  return "react";
}

std::string extract_search_query(std::string_view query) {
  std::string text = util::to_lower(query);
  for (const std::string_view phrase : kQuestionPhrases) {
    // The search resumes where the phrase was removed, so repeated phrases go too. Each removal
    // shortens the text, so the loop ends.
    for (std::size_t at = text.find(phrase); at != std::string::npos; at = text.find(phrase, at)) {
      text.erase(at, phrase.size());
    }
  }
  const std::string_view trimmed = util::trim(text);
  // A query made only of phrases, such as "Show me", would leave nothing to search for, so it is
  // returned unchanged with its capitals. Otherwise the result is in lower case: "How to parse
  // JSON" gives "parse json".
  if (trimmed.empty()) return std::string(query);
  return std::string(trimmed);
}

}  // namespace orv::parameter_engine
