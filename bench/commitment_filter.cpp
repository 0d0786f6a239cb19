// What the commitments lane's cheap filter costs per chat message: the
// pre-filter (commitments::prefilter_candidate) and, for its candidates,
// the request check on the cleaned text (clean_message, is_plain_request),
// over 10,000 chat messages, against direct Oniguruma searches of the same
// patterns: every cue, the short-message pair, the request pattern and the
// commitment phrase each searched in the whole message with onig_search
// and one reused region, without the filter's short cuts (no 2000-character
// cut, no stop at the first cue, both pair patterns searched whatever the
// length; the pair's 140-character rule itself is kept). The two sides take
// turns message by message; the report gives each side's median and p99 per
// message in microseconds and their ratios, and how many messages each side
// found to be candidates and plain requests (the direct side counts more
// candidates: it also finds the promises that stand past the first 2000
// characters of a long paste, which the filter does not search).
//
// The messages are chat turns of the kinds the lane sees (promises,
// requests, small talk, short notes with a time, reports of work done,
// pasted logs and code of several thousand characters, other scripts),
// drawn with a fixed seed so every run sees the same 10,000.
//
// Not a test; `bench_run` runs it, or by hand on an optimised build:
//   cmake --build build/release --target bench_commitment_filter
//   build/release/orv-core/bench_commitment_filter [messages] [passes]
#include <dlfcn.h>
#include <oniguruma.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "commitments/patterns.h"
#include "util/text.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_commitment_filter: %s\n", what.c_str());
  std::exit(1);
}

double quantile(std::vector<double> t, double q) {
  std::sort(t.begin(), t.end());
  return t[static_cast<std::size_t>(q * static_cast<double>(t.size() - 1) + 0.5)];
}

// ---- The messages ----

std::vector<std::string> messages(int count) {
  static const std::vector<std::string> promises = {
      "I'll send the deck by Friday",
      "ok I will call the landlord tomorrow about the deposit",
      "I need to renew my passport before the trip",
      "Dana promised to bring the charger",
      "she said they'd ship it on the 3rd",
      "remind me to pay rent on 6/14",
      "Raj owes me 40 for the tickets",
      "the deadline for the grant is next week",
      "I just sent the invoice",
      "paid the plumber this morning, finally"};
  static const std::vector<std::string> requests = {"can you book a table for Friday",
                                                    "please summarise this thread",
                                                    "hey Sam, could you check the build",
                                                    "find the email from the bank",
                                                    "Ok, what's the weather like",
                                                    "draft a reply to Tom",
                                                    "can you remind me, I'll send it Friday",
                                                    "show me the open loops",
                                                    "run the tests again",
                                                    "look into why the deploy failed"};
  static const std::vector<std::string> small_talk = {
      "thanks!",
      "that looks good to me",
      "hmm, not sure about the second option",
      "lol yes",
      "what does this error mean?",
      "interesting, tell me more about transformers",
      "Das klingt gut, danke dir",
      "これでいいと思います",
      "merci beaucoup pour l'aide",
      "why is the sky blue"};
  static const std::vector<std::string> short_notes = {
      "lunch with Sam tomorrow",       "dentist monday 3pm with my mom", "tomorrow at 9am",
      "our standup moved to 10:30 am", "call with Priya next week",      "Movie night friday"};
  static const std::string log_line =
      "2026-07-03T12:15:04.221Z INFO worker[4182] request id=8f2c latency_ms=41 path=/api/v1/items "
      "status=200\n";
  static const std::string code_line =
      "    for (std::size_t i = 0; i < rows.size(); ++i) total += rows[i].weight * scale;\n";

  std::mt19937 rng(72);
  std::uniform_int_distribution<int> kind(0, 99);
  auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
  };
  std::vector<std::string> out;
  out.reserve(count);
  for (int i = 0; i < count; ++i) {
    const int k = kind(rng);
    std::string m;
    if (k < 15) {
      m = pick(promises);
    } else if (k < 40) {
      m = pick(requests);
    } else if (k < 70) {
      m = pick(small_talk);
    } else if (k < 82) {
      m = pick(short_notes);
    } else if (k < 92) {
      // A paragraph: a few sentences, now and then with a promise at the end.
      const int sentences = std::uniform_int_distribution<int>(3, 8)(rng);
      for (int s = 0; s < sentences; ++s) m += pick(small_talk) + " ";
      if (k % 3 == 0) m += pick(promises);
    } else {
      // Pasted logs or code, 2,000 to 12,000 characters, a question at the end.
      const int lines = std::uniform_int_distribution<int>(20, 120)(rng);
      const std::string& line = (k % 2 == 0) ? log_line : code_line;
      m = "<orv_turn id=\"" + std::to_string(i) + "\"/>here is the output:\n";
      for (int l = 0; l < lines; ++l) m += line;
      m += "can you tell me what is wrong? I'll fix it tonight";
    }
    out.push_back(std::move(m));
  }
  return out;
}

// ---- The baseline: the same patterns through the raw Oniguruma API ----

// Opened the way the program's own wrapper opens it (RTLD_LOCAL keeps its
// POSIX regcomp and regexec out of the process's symbol table).
struct Onig {
  decltype(&onig_initialize) initialize = nullptr;
  decltype(&onig_new) compile = nullptr;
  decltype(&onig_free) free = nullptr;
  decltype(&onig_search) search = nullptr;
  decltype(&onig_region_new) region_new = nullptr;
  decltype(&onig_region_free) region_free = nullptr;
  decltype(&onig_region_clear) region_clear = nullptr;
  OnigEncoding utf8 = nullptr;
  OnigSyntaxType* syntax = nullptr;
};

template <class F>
void bind(void* lib, const char* name, F& f) {
  f = reinterpret_cast<F>(dlsym(lib, name));
  if (f == nullptr) die(std::string("libonig.so.5 lacks ") + name);
}

Onig open_onig() {
  void* lib = dlopen("libonig.so.5", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) die("cannot load libonig.so.5");
  Onig o;
  bind(lib, "onig_initialize", o.initialize);
  bind(lib, "onig_new", o.compile);
  bind(lib, "onig_free", o.free);
  bind(lib, "onig_search", o.search);
  bind(lib, "onig_region_new", o.region_new);
  bind(lib, "onig_region_free", o.region_free);
  bind(lib, "onig_region_clear", o.region_clear);
  o.utf8 = static_cast<OnigEncoding>(dlsym(lib, "OnigEncodingUTF8"));
  void* syntax = dlsym(lib, "OnigDefaultSyntax");
  if (o.utf8 == nullptr || syntax == nullptr)
    die("libonig.so.5 lacks its UTF-8 encoding or syntax");
  o.syntax = *static_cast<OnigSyntaxType**>(syntax);
  OnigEncoding encodings[] = {o.utf8};
  o.initialize(encodings, 1);
  return o;
}

const OnigUChar* bytes(std::string_view text) {
  return reinterpret_cast<const OnigUChar*>(text.data());
}

class Direct {
 public:
  Direct() : o_(open_onig()) {
    for (auto text : orv::commitments::kCommitmentCues) cues_.push_back(compile(text));
    time_word_ = compile(orv::commitments::kTimeWord);
    name_ = compile(orv::commitments::kNameOrPronoun);
    request_ = compile(orv::commitments::kRequest);
    phrase_ = compile(orv::commitments::kCommitmentPhrase);
    tag_ = compile(orv::commitments::kTurnTag);
    region_ = o_.region_new();
  }
  ~Direct() {
    o_.region_free(region_, 1);
    for (OnigRegex re : cues_) o_.free(re);
    for (OnigRegex re : {time_word_, name_, request_, phrase_, tag_}) o_.free(re);
  }
  Direct(const Direct&) = delete;
  Direct& operator=(const Direct&) = delete;

  // (candidate, plain request) with every pattern searched in full.
  std::pair<bool, bool> judge(std::string_view text) {
    bool cue = false;
    for (OnigRegex re : cues_) cue = found(re, text) || cue;
    const bool pair = found(time_word_, text) && found(name_, text);
    const bool candidate = cue || (pair && orv::util::utf8_length(text) <= 140);
    if (!candidate) return {false, false};
    std::string cleaned;
    std::size_t at = 0;
    while (at <= text.size() && search(tag_, text, at)) {
      cleaned.append(text.substr(at, static_cast<std::size_t>(region_->beg[0]) - at));
      at = static_cast<std::size_t>(region_->end[0]);
    }
    cleaned.append(text.substr(std::min(at, text.size())));
    const bool request = found(request_, cleaned);
    const bool phrase = found(phrase_, cleaned);
    return {true, request && !phrase};
  }

 private:
  OnigRegex compile(std::string_view pattern) {
    const std::string text = orv::commitments::oniguruma_form(pattern);
    OnigRegex re = nullptr;
    OnigErrorInfo info{};
    if (o_.compile(&re, bytes(text), bytes(text) + text.size(), ONIG_OPTION_NONE, o_.utf8,
                   o_.syntax, &info) != ONIG_NORMAL)
      die("pattern does not compile: " + text);
    return re;
  }
  bool search(OnigRegex re, std::string_view text, std::size_t from) {
    o_.region_clear(region_);
    const OnigUChar* begin = bytes(text);
    const OnigUChar* end = begin + text.size();
    return o_.search(re, begin, end, begin + from, end, region_, ONIG_OPTION_NONE) >= 0;
  }
  bool found(OnigRegex re, std::string_view text) { return search(re, text, 0); }

  Onig o_;
  std::vector<OnigRegex> cues_;
  OnigRegex time_word_ = nullptr, name_ = nullptr, request_ = nullptr, phrase_ = nullptr,
            tag_ = nullptr;
  OnigRegion* region_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int passes = argc > 2 ? std::atoi(argv[2]) : 5;
  if (count <= 0 || passes <= 0) die("usage: bench_commitment_filter [messages] [passes]");
  const auto corpus = messages(count);
  Direct direct;

  std::vector<double> ours, bare;
  ours.reserve(static_cast<std::size_t>(count) * passes);
  bare.reserve(static_cast<std::size_t>(count) * passes);
  int ours_candidates = 0, ours_plain = 0, bare_candidates = 0, bare_plain = 0;
  std::size_t total_bytes = 0;
  for (const auto& m : corpus) total_bytes += m.size();

  // One untimed pass warms both sides (first-use compilation, caches).
  for (const auto& m : corpus) {
    if (orv::commitments::prefilter_candidate(m))
      (void)orv::commitments::is_plain_request(orv::commitments::clean_message(m));
    (void)direct.judge(m);
  }
  for (int pass = 0; pass < passes; ++pass) {
    for (const auto& m : corpus) {
      auto t0 = Clock::now();
      const bool candidate = orv::commitments::prefilter_candidate(m);
      const bool plain =
          candidate && orv::commitments::is_plain_request(orv::commitments::clean_message(m));
      ours.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      t0 = Clock::now();
      const auto [bare_candidate, bare_request] = direct.judge(m);
      bare.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      if (pass == 0) {
        ours_candidates += candidate;
        ours_plain += plain;
        bare_candidates += bare_candidate;
        bare_plain += bare_request;
      }
    }
  }

  const double ours50 = quantile(ours, 0.5), ours99 = quantile(ours, 0.99);
  const double bare50 = quantile(bare, 0.5), bare99 = quantile(bare, 0.99);
  std::printf(
      "commitment filter (µs per message, %d messages of %.0f bytes on average, %d passes, "
      "alternating)\n",
      count, static_cast<double>(total_bytes) / count, passes);
  std::printf("  %-58s %9s %9s\n", "", "median", "p99");
  std::printf("  %-58s %9.2f %9.2f\n", "prefilter_candidate + is_plain_request (candidates)",
              ours50, ours99);
  std::printf("  %-58s %9.2f %9.2f\n", "direct onig_search of every pattern in the whole text",
              bare50, bare99);
  std::printf("  ratio of medians: %.2f   ratio of p99s: %.2f\n", ours50 / bare50, ours99 / bare99);
  std::printf("  candidates: %d (direct: %d); plain requests among them: %d (direct: %d)\n",
              ours_candidates, bare_candidates, ours_plain, bare_plain);
  return 0;
}
