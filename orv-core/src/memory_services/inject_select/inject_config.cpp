// Reading inject-config.json and the process-wide policy slot.
#include "inject_select/inject_config.h"

#include <mutex>
#include <optional>
#include <utility>

#include "config/json_record.h"
#include "util/env.h"
#include "util/file.h"
#include "util/text.h"
#include "vocabulary/synonym_clusters.h"

namespace orv::inject_select {
namespace {

// The file's form of the policy: every key optional (an absent one keeps
// its default); both keys of a cluster are required. Either record may also
// be written as an array of its values in key order.
struct FileConfig {
  static constexpr std::string_view kName = "InjectConfig";
  InjectConfig c = InjectConfig::defaults();
  // Read apart from the policy: the built-in clusters are merged in after.
  std::vector<SynonymCluster> synonyms;
  void fields(auto& f) {
    f("floor", c.floor);
    f("gap", c.gap);
    f.usize("max_items", c.max_items);
    f.usize("max_per_sub", c.max_per_sub);
    f.usize("max_total", c.max_total);
    f("scope_deny", c.scope_deny);
    f("leak_needles", c.leak_needles);
    f("synonyms", synonyms);
    f("topic_tags", c.topic_tags);
    f("bypass_margin", c.bypass_margin);
    f("topic_key_relevance", c.topic_key_relevance);
    f("profile_triggers", c.profile_triggers);
    f("deny_patterns", c.deny_patterns);
    f("ide_floor_margin", c.ide_floor_margin);
  }
};

// A configured list extends the built-in clusters, never drops them.
void merge_builtin_synonyms(std::vector<SynonymCluster>& configured) {
  for (SynonymCluster& builtin : vocabulary::default_synonym_clusters()) {
    auto own = std::ranges::find(configured, builtin.canonical, &SynonymCluster::canonical);
    if (own == configured.end()) {
      configured.push_back(std::move(builtin));
      continue;
    }
    std::vector<std::string> missing;
    for (std::string& word : builtin.words) {
      const bool present = std::ranges::any_of(
          own->words, [&](const std::string& w) { return util::ascii_iequals(w, word); });
      if (!present) missing.push_back(std::move(word));
    }
    for (std::string& word : missing) own->words.push_back(std::move(word));
  }
}

std::once_flag g_once;
std::optional<InjectConfig> g_slot;

// Fills the slot with `make()` unless it is filled already.
void install(auto&& make) {
  std::call_once(g_once, [&] { g_slot.emplace(make()); });
}

}  // namespace

InjectConfig InjectConfig::defaults() {
  InjectConfig c;
  c.scope_deny = {"skill", "workbench:"};
  c.leak_needles = {"not in this conversation",          "but that's a personal fact",
                    "it's a preference? not really",     "we should only include",
                    "actually it's in the instructions", "could be useful for addressing"};
  c.synonyms = vocabulary::default_synonym_clusters();
  c.topic_tags = {"IDENTITY", "PREF", "USER"};
  c.profile_triggers = {"about me",           "about myself", "who am i",     "introduce me",
                        "introduce myself",   "my bio",       "write my bio", "my background",
                        "tell them about me", "describe me"};
  return c;
}

InjectConfig load_inject_config(const std::filesystem::path& path) {
  auto text = util::read_file(path);
  if (!text || !util::is_valid_utf8(*text)) return InjectConfig::defaults();
  auto file = config::json_record::from_text<FileConfig>(*text);
  if (!file) return InjectConfig::defaults();
  InjectConfig config = std::move(file->c);
  config.synonyms = std::move(file->synonyms);
  merge_builtin_synonyms(config.synonyms);
  return config;
}

void inject_config_path(const std::filesystem::path& folder) {
  const std::filesystem::path path =
      env::is_set("ORV_INJECT_CONFIG")
          ? std::filesystem::path(env::get("ORV_INJECT_CONFIG").value_or(""))
          : folder / "inject-config.json";
  install([&] { return load_inject_config(path); });
}

const InjectConfig& inject_config() {
  install([] { return InjectConfig::defaults(); });
  return *g_slot;
}

}  // namespace orv::inject_select
