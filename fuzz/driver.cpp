// The one driver of every fuzz target of the project. g++ has no fuzzing
// engine, so each target keeps the usual entry point,
//   extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// and links this driver, which replays the seed corpus and then runs a
// number of mutations drawn from a fixed seed, so that a run is repeatable:
//
//   fuzz_<target> [--runs N] [--seconds S] [--seed X] [--max-len N] CORPUS...
//
// CORPUS is a folder of seed files (or one file). --runs bounds the
// mutations (default 1000); --seconds, when given, bounds the run by time
// instead. The targets are built with AddressSanitizer and
// UndefinedBehaviorSanitizer in the test build; a fault aborts the run, and
// the input that caused it is written to "fuzz-crash-input" in the working
// folder, with its seed and run number on standard error.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#if defined(__has_include)
#if __has_include(<sanitizer/common_interface_defs.h>)
#include <sanitizer/common_interface_defs.h>
#define ORV_FUZZ_HAS_SANITIZER_CALLBACK 1
#endif
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::string;

// The input being run, for the crash report (read from a signal handler).
const char* g_current = nullptr;
std::size_t g_current_size = 0;
char g_where[128] = "";

void dump_current() {
  if (!g_current) return;
  int fd = ::open("fuzz-crash-input", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)!::write(fd, g_current, g_current_size);
    ::close(fd);
  }
  const char head[] = "fuzz: fault on ";
  (void)!::write(STDERR_FILENO, head, sizeof head - 1);
  (void)!::write(STDERR_FILENO, g_where, std::strlen(g_where));
  const char tail[] = "; input written to fuzz-crash-input\n";
  (void)!::write(STDERR_FILENO, tail, sizeof tail - 1);
}

void on_fatal_signal(int sig) {
  dump_current();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Tokens that JSON and line parsers care about.
const std::vector<std::string_view> kTokens = {"{",
                                               "}",
                                               "[",
                                               "]",
                                               "\"",
                                               ":",
                                               ",",
                                               "\n",
                                               "\r\n",
                                               " ",
                                               "\\",
                                               "\\u0000",
                                               "\\ud800",
                                               "\\udc00",
                                               "\\u00e9",
                                               "\"cmd\"",
                                               "\"payload\"",
                                               "\"status\"",
                                               "\"prompt\"",
                                               "\"search\"",
                                               "\"principal\"",
                                               "true",
                                               "false",
                                               "null",
                                               "0",
                                               "-0",
                                               "1e999",
                                               "-1e-999",
                                               "18446744073709551616",
                                               "1.5",
                                               "\xff",
                                               "\xc3\xa9",
                                               "\xed\xa0\x80",
                                               "\xf4\x90\x80\x80",
                                               "\xc0\xaf",
                                               "\xe2\x80\xa8",
                                               "\x00"};

class Mutator {
 public:
  Mutator(std::uint64_t seed, const std::vector<Bytes>& corpus, std::size_t max_len)
      : rng_(seed), corpus_(corpus), max_len_(max_len) {}

  Bytes next() {
    Bytes b = corpus_.empty() ? Bytes() : corpus_[pick(corpus_.size())];
    int steps = 1 + static_cast<int>(pick(4));
    for (int i = 0; i < steps; ++i) mutate(b);
    if (b.size() > max_len_) b.resize(max_len_);
    return b;
  }

 private:
  std::size_t pick(std::size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }

  void mutate(Bytes& b) {
    switch (pick(8)) {
      case 0:  // flip a bit
        if (!b.empty()) b[pick(b.size())] ^= static_cast<char>(1u << pick(8));
        break;
      case 1:  // set a byte
        if (!b.empty()) b[pick(b.size())] = static_cast<char>(pick(256));
        break;
      case 2:  // insert a byte
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size() + 1)),
                 static_cast<char>(pick(256)));
        break;
      case 3: {  // erase a range
        if (b.empty()) break;
        std::size_t at = pick(b.size());
        b.erase(at, 1 + pick(std::min<std::size_t>(16, b.size() - at)));
        break;
      }
      case 4: {  // duplicate a range
        if (b.empty()) break;
        std::size_t at = pick(b.size());
        std::size_t len = 1 + pick(std::min<std::size_t>(64, b.size() - at));
        Bytes part = b.substr(at, len);
        b.insert(pick(b.size() + 1), part);
        break;
      }
      case 5: {  // insert a token
        std::string_view t = kTokens[pick(kTokens.size())];
        b.insert(pick(b.size() + 1), t.data(), t.size());
        break;
      }
      case 6: {  // splice in part of another seed
        if (corpus_.empty()) break;
        const Bytes& other = corpus_[pick(corpus_.size())];
        if (other.empty()) break;
        std::size_t at = pick(other.size());
        b.insert(pick(b.size() + 1), other.substr(at, 1 + pick(other.size() - at)));
        break;
      }
      case 7:  // truncate
        if (!b.empty()) b.resize(pick(b.size()));
        break;
    }
  }

  std::mt19937_64 rng_;
  const std::vector<Bytes>& corpus_;
  std::size_t max_len_;
};

Bytes read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void run_one(const Bytes& input, const char* where) {
  g_current = input.data();
  g_current_size = input.size();
  std::snprintf(g_where, sizeof g_where, "%s", where);
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

[[noreturn]] void usage() {
  std::fprintf(
      stderr, "usage: fuzz_<target> [--runs N] [--seconds S] [--seed X] [--max-len N] CORPUS...\n");
  std::exit(2);
}

std::uint64_t number(const char* text) {
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (!end || *end != '\0') usage();
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t runs = 1000, seconds = 0, seed = 1, max_len = 4096;
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&] { return i + 1 < argc ? number(argv[++i]) : (usage(), 0); };
    if (a == "--runs")
      runs = value();
    else if (a == "--seconds")
      seconds = value();
    else if (a == "--seed")
      seed = value();
    else if (a == "--max-len")
      max_len = value();
    else if (a.starts_with("--"))
      usage();
    else
      inputs.emplace_back(a);
  }
  if (inputs.empty()) usage();

  for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGFPE}) ::signal(sig, on_fatal_signal);
#ifdef ORV_FUZZ_HAS_SANITIZER_CALLBACK
  __sanitizer_set_death_callback(dump_current);
#endif

  std::vector<std::filesystem::path> files;
  for (const auto& in : inputs) {
    if (std::filesystem::is_directory(in)) {
      for (const auto& e : std::filesystem::directory_iterator(in))
        if (e.is_regular_file()) files.push_back(e.path());
    } else if (std::filesystem::is_regular_file(in)) {
      files.push_back(in);
    } else {
      std::fprintf(stderr, "fuzz: no corpus at %s\n", in.c_str());
      return 2;
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<Bytes> corpus;
  for (const auto& f : files) {
    corpus.push_back(read_all(f));
    run_one(corpus.back(), f.c_str());
  }

  Mutator mutator(seed, corpus, max_len);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::uint64_t done = 0;
  for (;; ++done) {
    if (seconds ? std::chrono::steady_clock::now() >= until : done >= runs) break;
    Bytes input = mutator.next();
    char where[96];
    std::snprintf(where, sizeof where, "mutation %llu of seed %llu",
                  static_cast<unsigned long long>(done), static_cast<unsigned long long>(seed));
    run_one(input, where);
  }
  std::printf("fuzz: %zu corpus inputs and %llu mutations (seed %llu) ran without a fault\n",
              corpus.size(), static_cast<unsigned long long>(done),
              static_cast<unsigned long long>(seed));
  return 0;
}
