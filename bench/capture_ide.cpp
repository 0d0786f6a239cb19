// What one passive capture pass costs over many long transcripts that each
// grew by one line: 200 Claude Code transcripts of 1 MiB, each ending in a
// question whose answer line is the one new line since its watermark, so
// every file is read whole, its new part parsed, its working folder looked
// for and one two-turn conversation written to gateway.db (all of them in
// one transaction). Against that, the baseline reads the same 200 files
// once, right after each pass. Ends with the ratio of the medians and the
// p99 of each. Not a test; `make bench` runs it, or by hand on an optimised
// build:
//   cmake --build build/release --target bench_capture_ide
//   build/release/orv-core/bench_capture_ide [files] [passes]
// Everything goes to a scratch folder under the system's temporary folder
// (also the home folder of the pass), removed at exit.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "capture_ide/pass.h"
#include "sqlite/sqlite.h"
#include "util/file.h"

namespace {

namespace fs = std::filesystem;
namespace capture = orv::capture_ide;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileBytes = 1 << 20;

void die(const std::string& what) {
  std::fprintf(stderr, "bench_capture_ide: %s\n", what.c_str());
  std::exit(1);
}

double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Nearest rank: with fewer than 100 samples, the slowest.
double p99(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  const std::size_t rank = (t.size() * 99 + 99) / 100;
  return t[rank - 1];
}

void exec(const fs::path& db, const std::string& sql) {
  auto c =
      orv::sqlite::Connection::open(db.string(), orv::sqlite::kReadWrite | orv::sqlite::kCreate);
  if (!c) die("open " + db.string() + ": " + c.error().chain());
  if (auto st = c->execute_batch(sql); !st) die(sql + ": " + st.error().chain());
}

std::string line(const char* role, int n) {
  std::string text =
      std::string(role) + " turn " + std::to_string(n) + ": " + std::string(160, 'x');
  if (role[0] == 'u')
    return R"({"type":"user","message":{"role":"user","content":")" + text + "\"}}\n";
  return R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":")" +
         text + "\"}]}}\n";
}

struct Transcript {
  fs::path path;
  std::string key;
  std::uintmax_t base_size = 0;  // up to and with the waiting question
  std::uintmax_t mark = 0;       // the watermark: the question's line start
};

// About 1 MiB of finished exchanges, then a question still waiting.
std::string transcript_text() {
  std::string text = R"({"type":"system","cwd":"/bench/project"})"
                     "\n";
  int n = 0;
  while (text.size() < kFileBytes - 1024) {
    text += line("user", n);
    text += line("assistant", n);
    ++n;
  }
  return text;
}

class StderrSilenced {
 public:
  StderrSilenced() : saved_(::dup(2)) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::close(null);
  }
  ~StderrSilenced() {
    ::dup2(saved_, 2);
    ::close(saved_);
  }

 private:
  int saved_;
};

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 200;
  const int passes = argc > 2 ? std::atoi(argv[2]) : 7;
  if (files <= 0 || passes <= 0) die("usage: bench_capture_ide [files] [passes]");

  std::string tmpl = (fs::temp_directory_path() / "orv-bench-capture-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) die("mkdtemp");
  const fs::path scratch = tmpl;
  ::setenv("HOME", scratch.c_str(), 1);
  ::unsetenv("CLAUDE_CODE_SESSION_ID");

  const fs::path core = scratch / "orv-core.db";
  const fs::path gateway = scratch / "MCP-servers" / "orv-console" / "gateway.db";
  fs::create_directories(gateway.parent_path());
  exec(
      core,
      "PRAGMA journal_mode=WAL; CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
  exec(gateway,
       "PRAGMA journal_mode=WAL;"
       "CREATE TABLE projects (id TEXT PRIMARY KEY, name TEXT NOT NULL, root_path TEXT, "
       "archived_at TEXT);"
       "CREATE TABLE gateway_conversations (id TEXT PRIMARY KEY, title TEXT, source TEXT, "
       "project_id TEXT,"
       " created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, updated_at TEXT NOT NULL DEFAULT "
       "CURRENT_TIMESTAMP);"
       "CREATE TABLE gateway_messages (id INTEGER PRIMARY KEY AUTOINCREMENT, conversation_id TEXT "
       "NOT NULL,"
       " role TEXT NOT NULL, content TEXT NOT NULL, created_at TEXT NOT NULL DEFAULT "
       "CURRENT_TIMESTAMP);"
       "CREATE INDEX idx_gateway_messages_conversation ON gateway_messages(conversation_id, id);");

  const fs::path folder = scratch / ".claude" / "projects" / "-bench-project";
  fs::create_directories(folder);
  const std::string body = transcript_text();
  const std::string question = line("user", 1 << 20);
  const std::string answer = line("assistant", 1 << 20);
  std::vector<Transcript> transcripts;
  for (int i = 0; i < files; ++i) {
    Transcript t;
    t.path = folder / ("session-" + std::to_string(i) + ".jsonl");
    std::ofstream(t.path, std::ios::binary) << body << question;
    t.mark = body.size();
    t.base_size = body.size() + question.size();
    t.key = "capture_ide:claude-code:" + capture::store_id(t.path) + ":bytes";
    transcripts.push_back(std::move(t));
  }

  // Every file back to its waiting question, the watermark on it, and the
  // one new line: the answer.
  auto reset = [&] {
    auto c = orv::sqlite::Connection::open(core.string(), orv::sqlite::kReadWrite);
    if (!c) die("open core");
    (void)c->execute_batch("BEGIN");
    for (const auto& t : transcripts) {
      fs::resize_file(t.path, t.base_size);
      std::ofstream(t.path, std::ios::binary | std::ios::app) << answer;
      if (!c->execute("INSERT OR REPLACE INTO metadata (key, value) VALUES (?1, ?2)", t.key,
                      std::to_string(t.mark)))
        die("watermark");
    }
    (void)c->execute_batch("COMMIT");
  };

  // The daemon (or the command) keeps orv-core.db open, and the gateway
  // console keeps gateway.db open, while a pass runs; without them, every
  // short-lived connection the pass opens would be the last to close and
  // checkpoint and remove the write-ahead log each time.
  auto keep_core = orv::sqlite::Connection::open(core.string(), orv::sqlite::kReadWrite);
  auto keep_gateway = orv::sqlite::Connection::open(gateway.string(), orv::sqlite::kReadWrite);
  if (!keep_core || !keep_gateway) die("open the held connections");
  (void)keep_core->execute_batch("SELECT count(*) FROM metadata");
  (void)keep_gateway->execute_batch("SELECT count(*) FROM gateway_messages");

  const std::vector<orv::agents::AgentTarget> sources = {orv::agents::AgentTarget::ClaudeCode};
  std::vector<double> pass_ms, read_ms;
  // Round 0 is not counted: it brings the files into the page cache and lets
  // the allocator settle on blocks of 1 MiB, which would otherwise fall on
  // whichever side runs first.
  for (int p = -1; p < passes; ++p) {
    reset();
    const auto t0 = Clock::now();
    orv::Result<capture::CaptureStats> stats;
    {
      StderrSilenced quiet;
      stats = capture::capture_cycle(scratch, sources, 0, 300, {});
    }
    const auto t1 = Clock::now();
    if (!stats) die("pass: " + stats.error().chain());
    if (stats->conversations_touched != static_cast<std::uint64_t>(files) ||
        stats->new_turns != 2 * static_cast<std::uint64_t>(files))
      die("pass captured " + std::to_string(stats->new_turns) + " turn(s) in " +
          std::to_string(stats->conversations_touched) + " conversation(s)");

    std::uintmax_t bytes = 0;
    const auto r0 = Clock::now();
    for (const auto& t : transcripts) {
      auto text = orv::util::read_file(t.path);
      if (!text) die("read " + t.path.string());
      bytes += text->size();
    }
    const auto r1 = Clock::now();
    if (bytes < static_cast<std::uintmax_t>(files) * kFileBytes / 2) die("short read");

    if (p < 0) continue;
    pass_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    read_ms.push_back(std::chrono::duration<double, std::milli>(r1 - r0).count());
  }

  const double pass = median(pass_ms);
  const double read = median(read_ms);
  std::printf(
      "capture pass over %d transcripts of 1 MiB, one new line each: %.1f ms (median of %d), "
      "p99 %.1f ms\n",
      files, pass, passes, p99(pass_ms));
  std::printf("reading the same files once:                            %.1f ms, p99 %.1f ms\n",
              read, p99(read_ms));
  std::printf("ratio pass / read: %.2f (p99s: %.2f)\n", pass / read, p99(pass_ms) / p99(read_ms));

  std::error_code ec;
  fs::remove_all(scratch, ec);
  return 0;
}
