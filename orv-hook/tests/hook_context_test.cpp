// `orv-hook context` as a session start runs it: the block built from the
// workspace files or the daemon's cache, and the live sections asked of a
// stand-in daemon listening on the project's socket.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "hook_install.h"
#include "support/unix_listener.h"

namespace orv::hook::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kSilent = "";

// Answers each command with its scripted line; a command it has no line for
// gets {"ok":false,...}, and an empty line means: read the request, never
// answer, wait for the hook to hang up.
class DaemonStandIn {
 public:
  DaemonStandIn(const fs::path& socket, std::map<std::string, std::string> replies)
      : replies_(std::move(replies)), listener_(socket, 8, [this](int fd) { serve(fd); }) {}
  // Returns a copy made under the lock, so a test can inspect it while the listener may still be
  // serving.
  std::vector<nlohmann::json> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  // Serves one request per connection. The request is recorded before the reply is written, so
  // once the hook has its answer the test can already see what was asked.
  void serve(int fd) {
    const std::string line = orv::testing::read_first_line(fd);
    const nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
    std::string reply = R"({"ok":false,"error":"unknown command"})";
    {
      // The lock covers only the bookkeeping. Holding it through the silent wait below would block
      // requests() until the hook hung up.
      std::lock_guard lock(mu_);
      requests_.push_back(request);
      // value() throws on anything but an object, so a line that failed to parse is recorded but
      // gets the default refusal.
      if (request.is_object())
        if (auto it = replies_.find(request.value("cmd", "")); it != replies_.end())
          reply = it->second;
    }
    if (reply.empty()) {
      char ch;
      // Polls in steps of 50 ms so that a stopping listener is noticed even if the hook never
      // closes. Further bytes are read and dropped; only an end of stream or an error ends the
      // wait from the hook's side.
      while (!listener_.stopping()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0 && ::recv(fd, &ch, 1, 0) <= 0) break;
      }
    } else {
      // The line feed ends the reply for a reader that works by lines. A failed write is ignored,
      // since the hook may already have gone.
      reply += "\n";
      (void)!::write(fd, reply.data(), reply.size());
    }
    ::close(fd);
  }

  std::mutex mu_;
  std::map<std::string, std::string> replies_;
  std::vector<nlohmann::json> requests_;
  // Declared last, so it is built after the mutex, replies and request list its callback uses, and
  // destroyed before them.
  orv::testing::UnixListener listener_;
};

// Wraps data as a successful reply: {"line":"L"} becomes {"data":{"line":"L"},"ok":true}. Data
// need not be an object, which lets a test send a wrongly shaped success.
std::string ok_data(const nlohmann::json& data) {
  return nlohmann::json{{"ok", true}, {"data", data}}.dump();
}

// Pins how the two files share 24000 bytes: MEMORY.md is cut at 20000 first and TOOLS.md gets what
// is left. The placeholders for a missing or unreadable file do not count as used.
TEST(HookContext, FileSectionsShareOneBudget) {
  struct Case {
    std::optional<std::string> memory, tools;  // nothing: no file
    std::string sections, budget;
  };
  const std::string m(25000, 'm'), t(10000, 't');
  // 19999 bytes, then two-byte characters across the 20000-byte cap.
  const std::string accented = std::string(19999, 'a') + "\u00e9\u00e9\u00e9";
  // The space left for TOOLS.md is 3985 bytes, which would split the two-byte character after 3984
  // letters. The cut moves back to 3984, so 4086 - 3984 = 102 bytes are reported as evicted.
  const std::string split_tools = std::string(3984, 'b') + "\u00e9" + std::string(100, 'b');
  // The 15 bytes of "... [truncated]" count for MEMORY.md: 20000 + 15 leaves 3985 for TOOLS.md,
  // and 10000 - 3985 = 6015 are evicted. The accented case shows the same sum, 19999 + 15 = 20014.
  // Bytes that are not UTF-8 give a read error, not mangled text.
  const Case cases[] = {
      {std::nullopt, std::nullopt, kNothingThere, "[0 of 24000 chars used; nothing evicted]"},
      {m, t,
       "### MEMORY.md\n" + std::string(20000, 'm') + "... [truncated]\n\n### TOOLS.md\n" +
           std::string(3985, 't') + "... [truncated]\n\n",
       "[24000 of 24000 chars used; EVICTED: TOOLS.md (-6015 chars)]"},
      {"# me\n", "\xff\xfe", "### MEMORY.md\n# me\n\n\n### TOOLS.md\n[TOOLS.md: read error]\n\n",
       "[5 of 24000 chars used; nothing evicted]"},
      {accented, std::nullopt,
       "### MEMORY.md\n" + std::string(19999, 'a') +
           "... [truncated]\n\n### TOOLS.md\n[TOOLS.md: missing]\n\n",
       "[20014 of 24000 chars used; nothing evicted]"},
      {m, split_tools,
       "### MEMORY.md\n" + std::string(20000, 'm') + "... [truncated]\n\n### TOOLS.md\n" +
           std::string(3984, 'b') + "... [truncated]\n\n",
       "[24000 of 24000 chars used; EVICTED: TOOLS.md (-102 chars)]"},
  };
  for (const Case& c : cases) {
    Project p;
    fs::create_directories(p.workspace);
    if (c.memory) p.dir.write(".orv/workspace/MEMORY.md", *c.memory);
    if (c.tools) p.dir.write(".orv/workspace/TOOLS.md", *c.tools);
    const RunResult r = p.hook({"context"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, block(c.sections, c.budget, p.root)) << c.budget;
    EXPECT_EQ(r.err, "");
  }
}

// The expected text is spelled out in full here, and no state folder is made beforehand, so the
// last check can show that running the command does not create one.
TEST(HookContext, NoStateFolderNoDaemonStillGivesTheBlock) {
  Project p;
  const RunResult r = p.hook({"context"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(
      r.out,
      "## Context\n\n### MEMORY.md\n[MEMORY.md: missing]\n\n### TOOLS.md\n[TOOLS.md: missing]\n\n" +
          kPointer +
          "### context budget\n[0 of 24000 chars used; nothing evicted]\n\n### Presence\n"
          "- Directory: " +
          p.root.string() + "\n- Project: " + p.root.filename().string() + "\n\n");
  EXPECT_FALSE(fs::exists(p.state));
}

// Covers when the cached text replaces the file sections and when the cache file is deleted. A
// rejected cache is not always removed, so use and survival are checked separately.
TEST(HookContext, AFreshValidCacheStandsInForTheFiles) {
  const std::string cached = "## Context\n\ncached text\n### context budget\n[cached]\n\n";
  struct Case {
    std::string content;
    int age_secs;
    bool memory_file;
    bool used;
    bool kept;
  };
  // The limit lies between 299 and 300 seconds, and a time in the future still counts as fresh. A
  // cache that calls MEMORY.md missing is dropped and deleted once that file exists, as is one
  // without the budget heading. One that is merely too old, or not valid UTF-8, is passed over but
  // left in place.
  const Case cases[] = {
      {cached, 299, false, true, true},
      {cached, 300, false, false, true},
      {cached, -120, false, true, true},
      {cached + "[MEMORY.md: missing]\n", 10, false, true, true},
      {cached + "[MEMORY.md: missing]\n", 10, true, false, false},
      {"## Context\n\nno budget heading\n", 10, false, false, false},
      {cached + "\xff", 10, false, false, true},
  };
  for (const Case& c : cases) {
    Project p;
    const fs::path cache = p.dir.write(".orv/workspace/.context_cache", c.content);
    if (c.memory_file) p.dir.write(".orv/workspace/MEMORY.md", "now here");
    // Must come after the writes, since writing the cache sets its time to now. The 299 case
    // leaves the hook less than a second to look at it.
    set_age(cache, std::chrono::seconds(c.age_secs));
    const RunResult r = p.hook({"context"});
    const std::string label = std::to_string(c.age_secs) + " " + c.content;
    if (c.used) {
      EXPECT_EQ(r.out, c.content) << label;
    } else {
      // 26 is the length of the expected opening, which a cached text in this table does not have:
      // after "## Context" it goes straight to other words.
      EXPECT_EQ(r.out.substr(0, 26), "## Context\n\n### MEMORY.md\n") << label;
      EXPECT_NE(r.out.find("### context budget\n["), std::string::npos) << label;
    }
    EXPECT_EQ(fs::exists(cache), c.kept) << label;
  }
}

// The banner names what caused the freeze, so the environment variable and the marker file are
// tried alone and together.
TEST(HookContext, FrozenBannerFollowsTheFileSections) {
  const std::string banner_env =
      "### context FROZEN\n[\u26a0 context FROZEN (ORV_FREEZE_CONTEXT=1) \u2014 renderers halted; "
      "this "
      "content is NOT being maintained]\n\n";
  const std::string banner_marker =
      "### context FROZEN\n[\u26a0 context FROZEN (.frozen marker) \u2014 renderers halted; this "
      "content "
      "is NOT being maintained]\n\n";
  struct Case {
    std::optional<std::string> freeze;
    bool marker;
    std::string banner;
  };
  // Only the exact value "1" freezes through the environment, and it then takes precedence over
  // the marker. "true" and " 1" do nothing by themselves, but "true" does not cancel a marker
  // either.
  const Case cases[] = {
      {"1", false, banner_env}, {"1", true, banner_env},       {"true", false, ""},
      {" 1", false, ""},        {"true", true, banner_marker}, {std::nullopt, true, banner_marker},
  };
  for (const Case& c : cases) {
    Project p;
    fs::create_directories(p.workspace);
    if (c.marker) p.dir.write(".orv/workspace/.frozen", "");
    const RunResult r = p.hook({"context"}, {{"ORV_FREEZE_CONTEXT", c.freeze}});
    EXPECT_EQ(r.out,
              block(kNothingThere + c.banner, "[0 of 24000 chars used; nothing evicted]", p.root))
        << c.freeze.value_or("(unset)") << " " << c.marker;
  }
}

// Checks that the folder shown under Presence is the same one sent to the daemon as cwd, and which
// host name goes with each request.
TEST(HookContext, PresenceAndRequestsFollowTheProjectAndHost) {
  struct Case {
    Env env;
    std::optional<std::string> directory;  // nothing: the project folder
    std::optional<std::string> project;    // nothing: no Project line; "" the folder's name
    std::string render_host, loops_host;
  };
  // With neither variable set the two hosts differ: claude-code for the render, cursor for the
  // open loops. Once CLAUDE_PROJECT_DIR is present, even blank, both are claude-code, and a
  // non-blank ORV_HOST overrides both. A blank folder falls back to the project, but spaces around
  // a real path are kept, so " /srv/app " gives the name "app ". "/" and a path ending in ".."
  // have no usable name.
  const Case cases[] = {
      {{}, std::nullopt, "", "claude-code", "cursor"},
      {{{"CLAUDE_PROJECT_DIR", ""}}, std::nullopt, "", "claude-code", "claude-code"},
      {{{"CLAUDE_PROJECT_DIR", " \t"}}, std::nullopt, "", "claude-code", "claude-code"},
      {{{"CLAUDE_PROJECT_DIR", " /srv/app "}, {"ORV_HOST", "zed"}},
       " /srv/app ",
       "app ",
       "zed",
       "zed"},
      {{{"CLAUDE_PROJECT_DIR", "/srv/app/"}, {"ORV_HOST", "  "}},
       "/srv/app/",
       "app",
       "claude-code",
       "claude-code"},
      {{{"CLAUDE_PROJECT_DIR", "/"}}, "/", std::nullopt, "claude-code", "claude-code"},
      {{{"CLAUDE_PROJECT_DIR", "/srv/app/.."}},
       "/srv/app/..",
       std::nullopt,
       "claude-code",
       "claude-code"},
  };
  for (const Case& c : cases) {
    Project p;
    fs::create_directories(p.state);
    // With no scripted replies each request is refused, which adds no live sections, so Presence
    // stays last in the output.
    DaemonStandIn daemon(p.state / "daemon.sock", {});
    const RunResult r = p.hook({"context"}, c.env);
    const std::string dir = c.directory.value_or(p.root.string());
    std::string expected = "### Presence\n- Directory: " + dir + "\n";
    if (c.project)
      expected +=
          "- Project: " + (c.project->empty() ? p.root.filename().string() : *c.project) + "\n";
    expected += "\n";
    // Guards the subtraction below, which would wrap around if the output were shorter than the
    // expected ending.
    ASSERT_GE(r.out.size(), expected.size()) << dir;
    EXPECT_EQ(r.out.substr(r.out.size() - expected.size()), expected) << dir;
    const auto sent = daemon.requests();
    // Stops the test before indexing if a request is missing. Three also shows that a refusal
    // neither ends the sequence nor causes a retry.
    ASSERT_EQ(sent.size(), 3u) << dir;
    EXPECT_EQ(sent[0], nlohmann::json({{"cmd", "memory_render"},
                                       {"payload", {{"cwd", dir}, {"host", c.render_host}}}}));
    EXPECT_EQ(sent[1], nlohmann::json({{"cmd", "context"}, {"payload", {{"cwd", dir}}}}));
    EXPECT_EQ(sent[2], nlohmann::json({{"cmd", "open_loops"},
                                       {"payload", {{"action", "line"}, {"host", c.loops_host}}}}));
  }
}

// Shows where a live render goes when there is a section to replace, when there is none, and when
// the reply holds nothing usable.
TEST(HookContext, LiveRenderReplacesTheMemorySection) {
  const std::string render = ok_data({{"markdown", "  fresh render\n- fact\n \n\n"}});
  struct Case {
    std::optional<std::string> memory;  // MEMORY.md
    std::optional<std::string> cache;   // or a cached static part
    std::string render_reply;
    std::string expected_head;  // how the output begins
  };
  const std::string cached_tail = "### context budget\n[cached]\n\n";
  // The render loses its trailing blank space but keeps its leading spaces. It replaces the old
  // text only up to the next "### " heading, so "### Sub" survives although it came from MEMORY.md
  // itself. A cache without the section gets one after "## Context", or at the very front if that
  // heading is absent too. A blank or null markdown, or a false ok, leaves the file's text alone.
  const Case cases[] = {
      {"old\n### Sub\nkept", std::nullopt, render,
       "## Context\n\n### MEMORY.md\n  fresh render\n- fact\n\n### Sub\nkept\n\n### TOOLS.md\n"},
      {std::nullopt, "## Context\n\n" + cached_tail, render,
       "## Context\n\n### MEMORY.md\n  fresh render\n- fact\n\n" + cached_tail},
      {std::nullopt, cached_tail, render,
       "### MEMORY.md\n  fresh render\n- fact\n\n" + cached_tail},
      {"old", std::nullopt, ok_data({{"markdown", " \n\t"}}),
       "## Context\n\n### MEMORY.md\nold\n\n### TOOLS.md\n"},
      {"old", std::nullopt, ok_data({{"markdown", nullptr}}),
       "## Context\n\n### MEMORY.md\nold\n\n### TOOLS.md\n"},
      {"old", std::nullopt, R"({"ok":false,"data":{"markdown":"no"}})",
       "## Context\n\n### MEMORY.md\nold\n\n### TOOLS.md\n"},
  };
  for (const Case& c : cases) {
    Project p;
    fs::create_directories(p.workspace);
    if (c.memory) p.dir.write(".orv/workspace/MEMORY.md", *c.memory);
    if (c.cache) p.dir.write(".orv/workspace/.context_cache", *c.cache);
    DaemonStandIn daemon(p.state / "daemon.sock", {{"memory_render", c.render_reply}});
    const RunResult r = p.hook({"context"});
    // Only the beginning is compared, because the budget and Presence parts that follow are
    // covered by other tests.
    EXPECT_EQ(r.out.substr(0, c.expected_head.size()), c.expected_head) << c.render_reply;
  }
}

// Each live section is judged by its own reply, so one may appear without the other, in the fixed
// order of ground truth and then open loops.
TEST(HookContext, GroundTruthAndOpenLoopsAreAppendedWhenTheyCount) {
  struct Case {
    std::string context_reply, loops_reply;
    std::string tail;
  };
  // A string is enough, even an empty one, which leaves a bare heading; null, a number or absent
  // data gives no section. An "ok" holding the text "true", data that is not an object, and extra
  // text after the JSON are also rejected.
  const Case cases[] = {
      {ok_data({{"block", "- HEAD main"}}), ok_data({{"line", "2 open loops"}}),
       "\n### Ground truth (live)\n- HEAD main\n\n\n### Open loops\n2 open loops\n\n"},
      {ok_data({{"block", ""}}), ok_data({{"line", nullptr}}), "\n### Ground truth (live)\n\n\n"},
      {R"({"ok":"true","data":{"block":"x"}})", ok_data("line"), ""},
      {R"({"ok":true,"data":{"block":7}})", R"({"ok":true,"data":{"line":"late"}} extra)", ""},
      {R"({"ok":true})", ok_data({{"line", ""}}), "\n### Open loops\n\n\n"},
  };
  for (const Case& c : cases) {
    Project p;
    fs::create_directories(p.workspace);
    DaemonStandIn daemon(p.state / "daemon.sock",
                         {{"context", c.context_reply}, {"open_loops", c.loops_reply}});
    const RunResult r = p.hook({"context"});
    EXPECT_EQ(r.out,
              block(kNothingThere, "[0 of 24000 chars used; nothing evicted]", p.root) + c.tail)
        << c.context_reply << " " << c.loops_reply;
  }
}

// Silences one command at a time to show that the wait is bounded per request, and that the
// sections from the other two still arrive.
TEST(HookContext, ASilentDaemonCostsEachRequestItsReadLimit) {
  const std::string render_section =
      "### MEMORY.md\nrendered\n\n### TOOLS.md\n[TOOLS.md: missing]\n\n";
  const std::string truth = "\n### Ground truth (live)\nGT\n\n", loops = "\n### Open loops\nL\n\n";
  struct Case {
    std::string silent;
    int limit_secs;
    std::string sections, tail;
  };
  // A silent render costs 5 seconds and falls back to the file placeholders. A silent context also
  // costs 5 and loses only the ground truth; silent open loops cost 4 and lose only their own
  // section.
  const Case cases[] = {
      {"memory_render", 5, kNothingThere, truth + loops},
      {"context", 5, render_section, loops},
      {"open_loops", 4, render_section, truth},
  };
  for (const Case& c : cases) {
    Project p;
    fs::create_directories(p.workspace);
    std::map<std::string, std::string> replies = {
        {"memory_render", ok_data({{"markdown", "rendered"}})},
        {"context", ok_data({{"block", "GT"}})},
        {"open_loops", ok_data({{"line", "L"}})}};
    // Replaces one good reply, so the other two commands are still answered at once and add almost
    // nothing to the time measured.
    replies[c.silent] = kSilent;
    DaemonStandIn daemon(p.state / "daemon.sock", replies);
    const auto t0 = Clock::now();
    const RunResult r = p.hook({"context"});
    const auto took = Clock::now() - t0;
    EXPECT_GE(took, std::chrono::seconds(c.limit_secs)) << c.silent;
    // The 900 ms allow for starting the process and the two quick requests. A second wait of 4 or
    // 5 seconds would go past this bound.
    EXPECT_LT(took, std::chrono::seconds(c.limit_secs) + std::chrono::milliseconds(900))
        << c.silent;
    EXPECT_EQ(r.out, block(c.sections, "[0 of 24000 chars used; nothing evicted]", p.root) + c.tail)
        << c.silent;
    // The silent request is sent once and not repeated, and those after it are still made.
    EXPECT_EQ(daemon.requests().size(), 3u) << c.silent;
  }
}

}  // namespace
}  // namespace orv::hook::testing
