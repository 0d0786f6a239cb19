// Build identity: tuning selection, JSON form, on-disk check and read-back.
#include "build_identity/build_identity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <future>
#include <vector>

#include "support/temp_dir.h"
#include "util/json_instances.h"

namespace orv::build_identity {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(BuildTuning, SelectsPrefixedSettingsAndKeepsSecretsOut) {
  const std::vector<TuningPair> env = {
      {"ORV_TOPIC_FLOOR", "0.4"},
      {"ORV_MEMORY_TOP_K", "8"},
      {"ORV_KEYGEN_ENABLED", "1"},
      {"ORV_KEYGEN_SIGNING_KEYFILE", "/k"},
      {"ORV_TOPIC_", "bare"},
      {"ORV_RECONCILE_MODE", "fast"},
      {"ORV_LIBRARY_DIR", "/lib"},
      {"ORV_INJECT_MAX", "3"},
      // Left out entirely: neither name nor value appears.
      {"ORV_MEMORY_API_KEY", "sk-1"},
      {"ORV_INJECT_TOKEN", "t-1"},
      {"ORV_LIBRARY_GITHUB_PAT", "ghp"},
      {"ORV_MEMORY_DB_PASSWORD_FILE", "/pw"},
      {"ORV_MEMORY_SECRET_SALT", "s"},
      {"ORV_TOPIC_CREDENTIALS", "c"},
      // Not tuning at all.
      {"orv_memory_top_k", "8"},
      {"ORV_MAX_PROCESSES", "4"},
      {"XORV_MEMORY_TOP_K", "8"},
      // Listed, value hidden: the name reads like a credential.
      {"ORV_MEMORY_AUTH_HEADER", "Bearer abc"},
      {"ORV_MEMORY_TOKENIZER", "bpe"},
      {"ORV_INJECT_apikey_path", "/k"},
      {"ORV_MEMORY_secret", "lower-case secret"},
  };
  const std::vector<TuningPair> want = {
      {"ORV_INJECT_MAX", "3"},
      {"ORV_INJECT_apikey_path", "<hidden>"},
      {"ORV_KEYGEN_ENABLED", "1"},  // the family prefix is not a credential word
      {"ORV_KEYGEN_SIGNING_KEYFILE", "<hidden>"},
      {"ORV_LIBRARY_DIR", "/lib"},
      {"ORV_MEMORY_AUTH_HEADER", "<hidden>"},
      {"ORV_MEMORY_TOKENIZER", "<hidden>"},
      {"ORV_MEMORY_TOP_K", "8"},
      {"ORV_MEMORY_secret", "<hidden>"},
      {"ORV_RECONCILE_MODE", "fast"},
      {"ORV_TOPIC_", "bare"},
      {"ORV_TOPIC_FLOOR", "0.4"},
  };
  EXPECT_EQ(select_tuning(env), want);
}

// A stand-in executable in a temporary folder, with a fixed modification time.
class BuildIdentityFile : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = dir_ / "orv-core";
    write_exe("12345", 1772694489);  // 2026-03-05 07:08:09 UTC
  }

  void write_exe(const std::string& bytes, std::time_t mtime) {
    std::ofstream(exe_, std::ios::binary | std::ios::trunc) << bytes;
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, exe_.c_str(), times, 0), 0);
  }

  orv::testing::TempDir tmp_;
  fs::path dir_ = tmp_.path(), exe_;
};

TEST_F(BuildIdentityFile, JsonDescribesTheExecutable) {
  const BuildIdentity id = compute(exe_);
  EXPECT_EQ(id.version, "0.6.62");
  EXPECT_EQ(id.size, 5u);
  EXPECT_EQ(id.mtime, "2026-03-05 07:08:09");
  EXPECT_EQ(id.pid, static_cast<std::uint32_t>(::getpid()));

  const json j = id.to_json();
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"exe_path", "label", "mtime", "on_disk_now", "pid", "profile", "size",
                                            "stale_on_disk", "started_at", "tuning", "version"}));
  EXPECT_EQ(j["exe_path"], exe_.string());
  EXPECT_EQ(j["size"], 5);
  EXPECT_EQ(j["mtime"], "2026-03-05 07:08:09");
  EXPECT_EQ(j["stale_on_disk"], false);
  EXPECT_TRUE(j["on_disk_now"].is_null());
  EXPECT_TRUE(j["label"].get<std::string>().starts_with("v0.6.62 " + id.profile + ", built 2026-03-0"));
  EXPECT_TRUE(j["tuning"].is_array());
  EXPECT_EQ(j["started_at"].get<std::string>().size(), 19u);
}

TEST_F(BuildIdentityFile, ReplacedExecutableIsReportedStale) {
  const BuildIdentity id = compute(exe_);
  write_exe("1234567", 1772698089);  // an hour later, two bytes longer
  const json j = id.to_json();
  EXPECT_EQ(j["stale_on_disk"], true);
  EXPECT_EQ(j["on_disk_now"], (json{{"size", 7}, {"mtime", "2026-03-05 08:08:09"}}));
  EXPECT_EQ(j["size"], 5);
  EXPECT_EQ(j["mtime"], "2026-03-05 07:08:09");

  write_exe("12345", 1772694489);  // put back as it was
  EXPECT_EQ(id.to_json()["stale_on_disk"], false);
  write_exe("54321", 1772694489);  // same size and time: cannot be told apart
  EXPECT_EQ(id.to_json()["stale_on_disk"], false);
}

TEST_F(BuildIdentityFile, UnreadableExecutableHasNoFileFields) {
  const BuildIdentity id = compute(dir_ / "missing");
  const json j = id.to_json();
  EXPECT_TRUE(j["size"].is_null());
  EXPECT_TRUE(j["mtime"].is_null());
  EXPECT_EQ(j["stale_on_disk"], false);
  EXPECT_TRUE(j["on_disk_now"].is_null());
  EXPECT_EQ(j["label"], "v0.6.62 " + id.profile);
}

TEST(BuildIdentityLabel, ShowsTheBuildTimeInLocalTime) {
  const char* old = std::getenv("TZ");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("TZ", "EST5", 1);
  ::tzset();
  EXPECT_EQ(BuildIdentity::label("1.2.3", "release", std::nullopt), "v1.2.3 release");
  EXPECT_EQ(BuildIdentity::label("1.2.3", "release", "2026-03-05 07:08:09"),
            "v1.2.3 release, built 2026-03-05 02:08:09");
  EXPECT_EQ(BuildIdentity::label("1", "debug", "2026-3-5 7:08:09"), "v1 debug, built 2026-03-05 02:08:09");
  EXPECT_EQ(BuildIdentity::label("1", "debug", "2026-02-30 07:08:09"), "v1 debug, built 2026-02-30 07:08:09");
  EXPECT_EQ(BuildIdentity::label("1", "debug", "yesterday"), "v1 debug, built yesterday");
  if (saved) ::setenv("TZ", saved->c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

TEST(BuildIdentityRead, DefaultsForMissingOrIllTypedKeys) {
  const auto minimal = BuildIdentity::from_json(json{{"version", "1"}});
  ASSERT_TRUE(minimal);
  EXPECT_EQ(*minimal, (RemoteBuildIdentity{"1", "unknown", "", {}, {}, {}, {}, {}}));

  EXPECT_FALSE(BuildIdentity::from_json(json{{"profile", "release"}}));
  EXPECT_FALSE(BuildIdentity::from_json(json{{"version", 1}}));
  EXPECT_FALSE(BuildIdentity::from_json(json::array({"version"})));
  EXPECT_FALSE(BuildIdentity::from_json(json("0.6.62")));

  const auto odd = BuildIdentity::from_json(json::parse(R"({
      "version": "0.6.62", "profile": 3, "exe_path": null, "size": 1.5, "pid": -5,
      "mtime": 7, "started_at": "2026-03-05 07:08:09",
      "tuning": [{"name": "A", "value": "1"}, {"name": "B"}, ["C", "2"], {"name": "D", "value": 4},
                 {"name": "E", "value": "5", "extra": true}]})"));
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->profile, "unknown");
  EXPECT_EQ(odd->exe_path, "");
  EXPECT_FALSE(odd->size);
  EXPECT_FALSE(odd->pid);
  EXPECT_FALSE(odd->mtime);
  EXPECT_EQ(odd->started_at, "2026-03-05 07:08:09");
  EXPECT_EQ(odd->tuning, (std::vector<TuningPair>{{"A", "1"}, {"E", "5"}}));

  const auto big = BuildIdentity::from_json(json::parse(R"({"version": "1", "pid": 4294967296, "size": 18446744073709551615})"));
  ASSERT_TRUE(big);
  EXPECT_FALSE(big->pid);
  EXPECT_EQ(big->size, UINT64_MAX);
}

TEST_F(BuildIdentityFile, JsonTextReadsBackToTheSameIdentity) {
  BuildIdentity id = compute(exe_);
  id.tuning = select_tuning(std::vector<TuningPair>{{"ORV_MEMORY_TOP_K", "8"}, {"ORV_INJECT_AUTH_MODE", "x"}});
  const auto back = BuildIdentity::from_json(json::parse(id.to_json().dump()));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (RemoteBuildIdentity{id.version, id.profile, exe_.string(), 5u, id.mtime, id.started_at, id.pid,
                                        {{"ORV_INJECT_AUTH_MODE", "<hidden>"}, {"ORV_MEMORY_TOP_K", "8"}}}));

  const BuildIdentity missing = compute(dir_ / "missing");
  const auto back_missing = BuildIdentity::from_json(json::parse(missing.to_json().dump()));
  ASSERT_TRUE(back_missing);
  EXPECT_FALSE(back_missing->size);
  EXPECT_FALSE(back_missing->mtime);
}

TEST(BuildIdentityCurrent, ComputedOnceForTheWholeProcess) {
  std::vector<std::future<const BuildIdentity*>> calls;
  for (int i = 0; i < 8; ++i) calls.push_back(std::async(std::launch::async, [] { return &current(); }));
  const BuildIdentity* first = &current();
  for (auto& c : calls) EXPECT_EQ(c.get(), first);
  EXPECT_EQ(first->exe_path, fs::read_symlink("/proc/self/exe"));
  EXPECT_TRUE(first->mtime.has_value());
  EXPECT_EQ(first->size, fs::file_size("/proc/self/exe"));
  EXPECT_EQ(first->pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_FALSE(first->to_json()["stale_on_disk"].get<bool>());
}

}  // namespace
}  // namespace orv::build_identity
