// The services check of `orv-hook startup` and the session commands: a
// loopback /health stand-in on a free port (through WEB_PORT), a fixture
// start-orv.sh in the install folder that leaves a marker, and the
// cooldown file in the per-user folder.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>

#include "hook_install.h"
#include "process/spawn.h"
#include "support/orv_spawn.h"

namespace orv::hook::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Answers every connection on 127.0.0.1 with `reply` once it has read the
// request's head, then closes; nothing: never answers, holds the
// connection until the client hangs up.
class HealthStandIn {
 public:
  // With port 0 the kernel picks a free port. A fixed port may already be taken, and that is
  // recorded in bound_ instead of failing here, so callers check bound() before relying on an
  // answer.
  explicit HealthStandIn(std::optional<std::string> reply, std::uint16_t port = 0)
      : reply_(std::move(reply)) {
    // Close-on-exec keeps the listening socket out of the processes the tests spawn, which could
    // otherwise hold the port after this object is gone.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ =
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 8) == 0;
    // Reads the address back, because addr still holds port 0 when the kernel chose the port.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, once fd_ is listening. If bind or listen failed there is no thread, which is
    // why the destructor tests joinable().
    if (bound_) thread_ = std::thread([this] { loop(); });
  }
  // The order matters: stop_ is set first, then shutdown wakes a blocked accept, and the
  // descriptor is closed only after the join, so the thread never calls accept on a number that
  // has been reused. A connection still sending its head can delay the join by up to 3 s.
  ~HealthStandIn() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  bool bound() const { return bound_; }
  std::uint16_t port() const { return port_; }
  // Returns a copy taken under the lock, since the serving thread may append while a test is
  // reading.
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void loop() {
    while (!stop_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      // The normal way out of the thread: accept fails once the destructor has shut the socket
      // down.
      if (c < 0) return;
      std::string head;
      char buf[256];
      // The head may arrive in several pieces, so bytes are gathered until the blank line. A
      // hang-up or 3 s without data ends the reading early, and whatever came is still recorded.
      while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd p{c, POLLIN, 0};
        if (::poll(&p, 1, 3000) <= 0) break;
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      {
        // Recorded before the answer goes out, so a client that has its reply is already listed in
        // requests().
        std::lock_guard lock(mu_);
        requests_.push_back(head);
      }
      // An empty string is still a reply: nothing is sent and the connection closes at once. Only
      // nullopt takes the silent branch. MSG_NOSIGNAL turns a client that has already hung up into
      // an ignored error instead of a SIGPIPE that would end the test program.
      if (reply_) {
        (void)!::send(c, reply_->data(), reply_->size(), MSG_NOSIGNAL);
      } else {
        // Polls in 50 ms slices so that stop_ is noticed soon. Further bytes from the client are
        // dropped; recv returning 0 or an error means it has gone.
        while (!stop_) {
          pollfd p{c, POLLIN, 0};
          if (::poll(&p, 1, 50) > 0 && ::recv(c, buf, sizeof buf, 0) <= 0) break;
        }
      }
      ::close(c);
    }
  }

  std::optional<std::string> reply_;
  int fd_ = -1;
  bool bound_ = false;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// The first line goes to standard output and so ends up in the log; the second appends to a file
// in the working folder, one line per run, so that repeated starts can be counted.
const std::string kScript =
    "echo \"script ran in $PWD\"\n"
    "echo \"$PWD\" >> services-marker\n";

const std::string kNoFiles = "[0 of 24000 chars used; nothing evicted]";

// Compared as an exact suffix of the startup output, so the leading blank line and the final
// newline count too.
std::string services_section(const fs::path& log) {
  return "\n\n## orv Services\nServices not detected \u2014 starting in background (log: " +
         log.string() + ")\n";
}

std::size_t marker_lines(const Project& p) {
  const std::string text = read_all(p.root / "services-marker");
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(HookServices, DownServicesStartTheScriptOnceAndSaySo) {
  Install install;
  // Mode 0644 has no execute bit: the script must start all the same.
  install.put("start-orv.sh", kScript, fs::perms(0644));
  Project p;
  const fs::path log = p.user_folder() / "qo-services-autostart.log";
  RunResult r = p.run(install.hook, {"startup"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, block(kNothingThere, kNoFiles, p.root) + services_section(log));
  // The script runs in the background, so its marker may appear only after the hook has returned;
  // hence the polling.
  ASSERT_TRUE(eventually([&] { return marker_lines(p) == 1; }));
  EXPECT_EQ(read_all(p.root / "services-marker"), p.root.string() + "\n");
  ASSERT_TRUE(eventually([&] { return !read_all(log).empty(); }));
  EXPECT_EQ(read_all(log), "script ran in " + p.root.string() + "\n");
  EXPECT_EQ(mode_of(p.user_folder()), 0700u);
  EXPECT_EQ(mode_of(log), 0600u);
  EXPECT_EQ(mode_of(p.user_folder() / "orv-autostart.lock"), 0600u);

  // A second run right after the first falls within the cooldown: standard output is the plain
  // block, and the reason goes to standard error.
  r = p.run(install.hook, {"startup"}, {{"DEBUG", "1"}});
  EXPECT_EQ(r.out, block(kNothingThere, kNoFiles, p.root));
  EXPECT_NE(r.err.find("[orv-hook] autostart skipped \u2014 recent attempt within cooldown\n"),
            std::string::npos)
      << r.err;
  // A start that must not happen cannot be polled for, so a wrongly started script gets 300 ms to
  // add a second line.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(marker_lines(p), 1u);
}

TEST(HookServices, CooldownFileAge) {
  struct Case {
    int age_secs;
    bool started;
  };
  // 59 and 61 seconds bracket the cooldown's limit. An age of -30 is a modification time in the
  // future, which counts as recent.
  const Case cases[] = {{59, false}, {61, true}, {-30, false}, {3600, true}};
  Install install;
  install.put("start-orv.sh", kScript);
  for (const Case& c : cases) {
    Project p;
    fs::create_directories(p.user_folder());
    const fs::path lock = p.user_folder() / "orv-autostart.lock";
    std::ofstream(lock).flush();
    // Comes after the file is created, since creating it sets the modification time to now.
    set_age(lock, std::chrono::seconds(c.age_secs));
    const RunResult r = p.run(install.hook, {"startup"});
    const std::string base = block(kNothingThere, kNoFiles, p.root);
    const auto age = fs::file_time_type::clock::now() - fs::last_write_time(lock);
    if (c.started) {
      EXPECT_EQ(r.out, base + services_section(p.user_folder() / "qo-services-autostart.log"))
          << c.age_secs;
      EXPECT_TRUE(eventually([&] { return marker_lines(p) == 1; })) << c.age_secs;
      EXPECT_LT(age, std::chrono::seconds(5)) << c.age_secs;  // renewed
    } else {
      EXPECT_EQ(r.out, base) << c.age_secs;
      // The absolute value covers the future time: with an age of -30, a run of 0.4 s leaves
      // -29.6, still beyond 29, while a renewed file would be near 0.
      EXPECT_GT(std::chrono::abs(age), std::chrono::seconds(29)) << c.age_secs;  // untouched
    }
  }
}

TEST(HookServices, HealthAnswers) {
  struct Case {
    std::string name;
    std::optional<std::string> reply;
    bool up;
  };
  // "HTTP/1.0 2" is exactly ten bytes and enough to count as up, so the verdict rests on the
  // version and the first status digit. HTTP/2 is refused even with status 200.
  const Case cases[] = {
      {"204", "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", true},
      {"ten bytes", "HTTP/1.0 2", true},
      {"503", "HTTP/1.1 503 Service Unavailable\r\n\r\n", false},
      {"1.0 404", "HTTP/1.0 404 Not Found\r\n\r\n", false},
      {"HTTP/2", "HTTP/2 200\r\n\r\n", false},
      {"empty", "", false},
      {"silent", std::nullopt, false},
  };
  Install install;
  install.put("start-orv.sh", kScript);
  for (const Case& c : cases) {
    // A new project for each case, so that the cooldown file of one case cannot hold back the
    // start expected in the next.
    Project p;
    HealthStandIn health(c.reply);
    ASSERT_TRUE(health.bound());
    const auto t0 = Clock::now();
    const RunResult r =
        p.run(install.hook, {"startup"}, {{"WEB_PORT", std::to_string(health.port())}});
    const auto took = Clock::now() - t0;
    const std::string base = block(kNothingThere, kNoFiles, p.root);
    // Exactly one request means no retry, even after a bad answer. The assertion also guards the
    // index below.
    ASSERT_EQ(health.requests().size(), 1u) << c.name;
    EXPECT_EQ(health.requests()[0],
              "GET /health HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        << c.name;
    if (c.up) {
      EXPECT_EQ(r.out, base) << c.name;
      // Services that answer leave no cooldown file, so a later outage is not held back by this
      // run.
      EXPECT_FALSE(fs::exists(p.user_folder() / "orv-autostart.lock")) << c.name;
    } else {
      EXPECT_EQ(r.out, base + services_section(p.user_folder() / "qo-services-autostart.log"))
          << c.name;
      EXPECT_TRUE(eventually([&] { return marker_lines(p) == 1; })) << c.name;
    }
    // The silent server shows the probe's time limit: the hook gives up after about 5 s and then
    // treats the services as down.
    if (!c.reply) {
      EXPECT_GE(took, std::chrono::seconds(5));
      EXPECT_LT(took, std::chrono::seconds(7));
    }
  }
}

TEST(HookServices, WebPortValues) {
  Install install;
  install.put("start-orv.sh", kScript);
  HealthStandIn health("HTTP/1.1 200 OK\r\n\r\n");
  ASSERT_TRUE(health.bound());
  const std::string port = std::to_string(health.port());
  HealthStandIn fallback("HTTP/1.1 200 OK\r\n\r\n", 8765);
  struct Case {
    std::optional<std::string> value;
    bool on_default;  // probes 8765
    bool up;
  };
  // Surrounding spaces and a plus sign are accepted. "0" is taken as given and finds nothing,
  // whereas negative, too large, non-numeric, empty and unset values fall back to 8765.
  const Case cases[] = {
      {" " + port + " ", false, true},
      {"+" + port, false, true},
      {"0", false, false},
      {"-1", true, true},
      {"70000", true, true},
      {"abc", true, true},
      {"", true, true},
      {"+", true, true},
      {std::nullopt, true, true},
  };
  // The cases with their own port run first, so they are still checked when 8765 is taken and the
  // test is skipped before the second pass.
  for (bool defaults : {false, true}) {
    if (defaults && !fallback.bound())
      GTEST_SKIP() << "port 8765 is taken here: the default is not probed";
    for (const Case& c : cases) {
      if (c.on_default != defaults) continue;
      const std::string label = c.value.value_or("(unset)");
      Project p;
      const RunResult r = p.run(install.hook, {"startup"}, {{"WEB_PORT", c.value}});
      const std::string base = block(kNothingThere, kNoFiles, p.root);
      EXPECT_EQ(r.out, c.up
                           ? base
                           : base + services_section(p.user_folder() / "qo-services-autostart.log"))
          << label;
    }
  }
  // Six cases fall back to the default and two name the other port; "0" reaches neither server,
  // which makes up the nine.
  EXPECT_EQ(fallback.requests().size(), 6u);
  EXPECT_EQ(health.requests().size(), 2u);
}

TEST(HookServices, ThePerUserFolder) {
  Install install;
  install.put("start-orv.sh", kScript);
  const std::string uid = std::to_string(::geteuid());

  {  // a runtime folder open to others is passed over for the temporary one
    Project p;
    fs::permissions(p.runtime.path(), fs::perms(0755));
    const RunResult r = p.run(install.hook, {"startup"});
    // The fallback folder carries the effective user id, for example orv-1000 for user 1000.
    const fs::path folder = p.tmp.path() / ("orv-" + uid);
    EXPECT_EQ(r.out, block(kNothingThere, kNoFiles, p.root) +
                         services_section(folder / "qo-services-autostart.log"));
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_FALSE(fs::exists(p.runtime.path() / "orv"));
  }
  {  // without a runtime folder, the same
    Project p;
    const RunResult r = p.run(install.hook, {"startup"}, {{"XDG_RUNTIME_DIR", std::nullopt}});
    EXPECT_EQ(r.out,
              block(kNothingThere, kNoFiles, p.root) +
                  services_section(p.tmp.path() / ("orv-" + uid) / "qo-services-autostart.log"));
  }
  {  // a planted link in the temporary folder: no cooldown file, no start
    Project p;
    TempDir elsewhere;
    fs::create_directory_symlink(elsewhere.path(), p.tmp.path() / ("orv-" + uid));
    const RunResult r = p.run(install.hook, {"startup"}, {{"XDG_RUNTIME_DIR", std::nullopt}});
    EXPECT_EQ(r.out, block(kNothingThere, kNoFiles, p.root));
    // The link's target stays empty: neither the cooldown file nor the log was written through it.
    EXPECT_TRUE(elsewhere.listing().empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(p.root / "services-marker"));
  }
}

TEST(HookServices, NoScriptAnUntrustedScriptOrAFailedStart) {
  {  // no script: nothing started, no cooldown file
    Install install;
    Project p;
    const RunResult r = p.run(install.hook, {"startup"});
    EXPECT_EQ(r.out, block(kNothingThere, kNoFiles, p.root));
    EXPECT_FALSE(fs::exists(p.user_folder() / "orv-autostart.lock"));
  }
  {  // a script others may write to is not run
    Install install;
    // Mode 0664 adds group write, which is enough for the refusal.
    install.put("start-orv.sh", kScript, fs::perms(0664));
    Project p;
    const RunResult r = p.run(install.hook, {"startup"}, {{"DEBUG", "1"}});
    EXPECT_EQ(r.out, block(kNothingThere, kNoFiles, p.root));
    EXPECT_NE(
        r.err.find("[orv-hook] not starting " + (install.dir.path() / "start-orv.sh").string() +
                   ": it is writable by group or others\n"),
        std::string::npos)
        << r.err;
    // A refused script does not use up the cooldown.
    EXPECT_FALSE(fs::exists(p.user_folder() / "orv-autostart.lock"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(p.root / "services-marker"));
  }
  {  // bash not found: nothing appended, yet the attempt starts the cooldown
    Install install;
    install.put("start-orv.sh", kScript);
    Project p;
    TempDir empty;
    // PATH names an empty folder, so the interpreter cannot be found and the spawn itself fails.
    RunResult r =
        p.run(install.hook, {"startup"}, {{"PATH", empty.path().string()}, {"DEBUG", "1"}});
    EXPECT_EQ(r.out, block(kNothingThere, kNoFiles, p.root));
    EXPECT_NE(r.err.find("[orv-hook] failed to spawn start-orv.sh\n"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(p.user_folder() / "orv-autostart.lock"));
    // PATH is normal again and the script could start, but the failed attempt's cooldown file
    // still holds it back.
    r = p.run(install.hook, {"startup"});
    EXPECT_EQ(r.out, block(kNothingThere, kNoFiles, p.root));
  }
}

// A session command reads the event it is given, but never waits for an
// input the assistant leaves open longer than 3 s.
TEST(HookSession, AnswersOneJsonLineWhetherOrNotTheInputEnds) {
  Project p;
  const std::string expected =
      nlohmann::json{{"additional_context", block(kNothingThere, kNoFiles, p.root)}}.dump() + "\n";

  orv::testing::RunOptions options;
  options.program = lone_hook();
  options.cwd = p.root;
  options.env = p.env;
  // Spawned by hand because the test must keep the input pipe open while it reads the output.
  process::SpawnOptions spawn = orv::testing::orv_spawn_options({"cursor-session"}, options);
  spawn.in = process::Stdio::pipe;  // held open, never written
  const auto t0 = Clock::now();
  auto child = process::spawn(spawn);
  ASSERT_TRUE(child.has_value());
  std::string out;
  char buf[4096];
  // Reads until the child's output closes, so the time taken below covers the whole wait for
  // input.
  for (ssize_t n; (n = ::read(child->stdout_fd(), buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  const auto took = Clock::now() - t0;
  // Closed only after the timing: an earlier close would end the input and cut short the wait
  // being measured.
  child->close_stdin();
  ASSERT_TRUE(child->wait().has_value());
  EXPECT_EQ(out, expected);
  EXPECT_GE(took, std::chrono::seconds(3));
  EXPECT_LT(took, std::chrono::seconds(5));

  // Here the input ends, so the answer must be the same but come in under 2 s, without the 3 s
  // wait.
  const auto t1 = Clock::now();
  const RunResult r = p.hook({"codex-session"});
  EXPECT_LT(Clock::now() - t1, std::chrono::seconds(2));
  EXPECT_EQ(r.out, expected);
}

}  // namespace
}  // namespace orv::hook::testing
