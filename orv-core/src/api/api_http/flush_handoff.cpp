// The flush hand-off of the memory flush route; see flush_handoff.h.
#include "api_http/flush_handoff.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "config/memory_config.h"
#include "daemon/flush_body.h"
#include "daemon/flush_command.h"
#include "memory_flush/transcript_check.h"
#include "memory_flush/transcripts.h"
#include "util/atomic_write.h"
#include "util/env.h"
#include "util/exception_text.h"
#include "util/private_dir.h"
#include "util/text.h"

namespace orv::api_http::flush_handoff {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How often a waiting job looks whether the running flush has ended.
constexpr auto kBusyPoll = 100ms;

void log_line(const std::string& line) {
  const std::string text = line + "\n";
  (void)!::write(STDERR_FILENO, text.data(), text.size());
}

Status daemon_runner(const Job& job) {
  // A fresh project has no workspace folder yet, and the flush takes its
  // lock there: without the folder it would skip the session.
  const auto config = config::memory_config::MemoryConfig::load();
  std::error_code ec;
  fs::create_directories(
      config::memory_config::workspace_root(config ? *config : config::memory_config::MemoryConfig{}), ec);
  const daemon::FlushBackend backend = daemon::memory_flush_backend(job.root);
  return backend.flush_text(job.memory_db, job.transcript.string());
}

// The queue and its one worker. Never destroyed: the worker may still wait
// on it while the process exits.
class Worker {
 public:
  static Worker& instance() {
    static Worker* worker = new Worker();
    return *worker;
  }

  Status push(Job job) {
    std::lock_guard lock(mu_);
    if (!started_) {
      try {
        std::thread([this] { run(); }).detach();
      } catch (const std::system_error& e) {
        return fail(fmt::format("flush worker could not start: {}", e.what()));
      }
      started_ = true;
    }
    jobs_.push_back(std::move(job));
    ++pending_;
    wake_.notify_all();
    return {};
  }

  void set_runner(Runner runner) {
    std::lock_guard lock(mu_);
    runner_ = std::move(runner);
  }

  bool wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return idle_.wait_for(lock, limit, [&] { return pending_ == 0; });
  }

 private:
  void run() {
    while (true) {
      Job job;
      Runner runner;
      {
        std::unique_lock lock(mu_);
        wake_.wait(lock, [&] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
        runner = runner_ ? runner_ : Runner(daemon_runner);
      }
      // Next after the flush that runs now, whoever started it.
      for (bool idle = false; !daemon::FLUSH_IN_PROGRESS.compare_exchange_strong(idle, true);
           idle = false) {
        std::this_thread::sleep_for(kBusyPoll);
      }
      Status done;
      try {
        done = runner(job);
      } catch (...) {
        done = fail(util::exception_message(std::current_exception()));
      }
      daemon::FLUSH_IN_PROGRESS.store(false);
      if (!done) log_line(fmt::format("[api/memory/flush] flush error: {}", done.error().message()));
      std::error_code ec;
      fs::remove(job.transcript, ec);
      {
        std::lock_guard lock(mu_);
        --pending_;
      }
      idle_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> jobs_;
  std::size_t pending_ = 0;  // queued or running
  bool started_ = false;
  Runner runner_;
};

std::atomic<std::uint64_t> g_sequence{0};

}  // namespace

std::string transcript_lines(std::string_view session_text) {
  if (util::trim(session_text).empty()) return {};
  if (!memory_flush::read_transcript_turns(session_text).empty()) {
    std::string kept(session_text);
    if (!kept.ends_with('\n')) kept += '\n';
    return kept;
  }
  const nlohmann::json line = {{"role", "user"}, {"content", session_text}};
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

Result<fs::path> write_transcript(const fs::path& root, std::string_view lines) {
  const fs::path folder = root / ".orv" / "run";
  if (const std::error_code ec = util::create_private_dir(folder))
    return fail(Error(ec.message()).context(fmt::format("create {}", folder.string())));
  for (int attempt = 0; attempt < 8; ++attempt) {
    const fs::path path = folder / fmt::format("api-flush-{}-{}.jsonl", ::getpid(),
                                               g_sequence.fetch_add(1) + 1);
    util::CreateOptions options;
    options.mode = 0600;
    auto made = util::create_file_atomically(path, lines, options);
    if (!made) return fail(made.error());
    if (*made) return path;
  }
  return fail(fmt::format("no free transcript name in {}", folder.string()));
}

std::optional<std::string> unreadable_reason(const fs::path& transcript, const fs::path& root) {
  const fs::path home(env::get("HOME").value_or(""));
  if (auto why = memory_flush::transcript_refusal(transcript, home, root / ".orv" / "run"))
    return fmt::format("{}: {}", transcript.string(), *why);
  return std::nullopt;
}

Status hand_off(Job job) { return Worker::instance().push(std::move(job)); }

void set_runner(Runner runner) { Worker::instance().set_runner(std::move(runner)); }

bool wait_idle(std::chrono::milliseconds limit) { return Worker::instance().wait_idle(limit); }

}  // namespace orv::api_http::flush_handoff
