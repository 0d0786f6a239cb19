// Command values of the groups nested in `mem`: library, contradictions,
// dedup, entities and vault. Each group is a OneOf of its sub-commands in the
// order the tree declares them; each sub-command lists its fields in the
// order it declares its arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/traits.h"
#include "cli/parser/one_of.h"

namespace orv::cli::cmd {

namespace mem_library_cmd {

// Each struct here is plain data plus a `fields` template that hands a visitor the members one by
// one, each as a name and the member itself. The same list can therefore serve to fill a command
// or to read it back, while `kName` tells the alternatives of a group's OneOf apart. The
// initialisers give a fresh object defined values before a visitor touches it. Since `fields` is
// not const, a visit needs a mutable object, even when it only reads.
struct Add {
  static constexpr std::string_view kName = "add";
  std::string path;
  bool watch = false;
  bool inject = false;
  bool recursive = false;
  bool no_cards = false;
  std::size_t max_cards = 0;
  // The visit list is written by hand: a member added above without a line here still compiles,
  // but no visitor will see it. Keep both in step and in the same order.
  void fields(auto& f) {
    f("path", path);
    f("watch", watch);
    f("inject", inject);
    f("recursive", recursive);
    f("no_cards", no_cards);
    f("max_cards", max_cards);
  }
};

struct Card {
  static constexpr std::string_view kName = "card";
  // Optional, so a missing id differs from id 0. `remove` and `show` use a plain integer, which
  // has no absent state.
  std::optional<std::int64_t> id;
  bool force = false;
  std::size_t max = 0;
  void fields(auto& f) {
    f("id", id);
    f("force", force);
    f("max", max);
  }
};

struct List {
  static constexpr std::string_view kName = "list";
  bool json = false;
  void fields(auto& f) { f("json", json); }
};

struct Remove {
  static constexpr std::string_view kName = "remove";
  std::int64_t id = 0;
  void fields(auto& f) { f("id", id); }
};

struct AddText {
  static constexpr std::string_view kName = "add-text";
  std::string title;
  std::string url;
  std::string text_file;  // "-" means standard input, for the handler to read
  bool inject = false;
  bool no_cards = false;
  void fields(auto& f) {
    f("title", title);
    f("url", url);
    f("text_file", text_file);
    f("inject", inject);
    f("no_cards", no_cards);
  }
};

struct Match {
  static constexpr std::string_view kName = "match";
  std::string query;
  // A plain count cannot record that it was never set: an untouched object and an explicit 0 look
  // the same here.
  std::size_t top_k = 0;
  bool json = false;
  void fields(auto& f) {
    f("query", query);
    f("top_k", top_k);
    f("json", json);
  }
};

struct AddUrl {
  static constexpr std::string_view kName = "add-url";
  std::string url;
  bool inject = false;
  bool no_cards = false;
  void fields(auto& f) {
    f("url", url);
    f("inject", inject);
    f("no_cards", no_cards);
  }
};

struct Sync {
  static constexpr std::string_view kName = "sync";
  // Left empty when no id is given, so code reading this must test for a value before using it.
  std::optional<std::int64_t> id;
  bool force = false;
  bool no_cards = false;
  bool json = false;
  void fields(auto& f) {
    f("id", id);
    f("force", force);
    f("no_cards", no_cards);
    f("json", json);
  }
};

struct Show {
  static constexpr std::string_view kName = "show";
  std::int64_t id = 0;
  bool card = false;
  bool body = false;
  // Independent of `card` and `body`: all three can be set at once, and the struct gives none of
  // them priority.
  std::optional<std::string> section;
  std::size_t max_chars = 0;
  bool json = false;
  void fields(auto& f) {
    f("id", id);
    f("card", card);
    f("body", body);
    f("section", section);
    f("max_chars", max_chars);
    f("json", json);
  }
};

}  // namespace mem_library_cmd

using MemLibraryCommand = OneOf<mem_library_cmd::Add, mem_library_cmd::Card, mem_library_cmd::List,
                                mem_library_cmd::Remove, mem_library_cmd::AddText, mem_library_cmd::Match,
                                mem_library_cmd::AddUrl, mem_library_cmd::Sync, mem_library_cmd::Show>;

namespace mem_contradictions_cmd {

struct Scan {
  static constexpr std::string_view kName = "scan";
  // The other commands of this group name only a phase and keep the default nets of CommandTraits;
  // this one asks for SafetyNets::None. Designated initialisers have to follow the member order of
  // CommandTraits, so `phase` stays before `nets`.
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase, .nets = SafetyNets::None};
  std::size_t max_judgements = 0;
  double min_cosine = 0;
  bool full = false;
  bool documents = false;
  bool json = false;
  void fields(auto& f) {
    f("max_judgements", max_judgements);
    f("min_cosine", min_cosine);
    f("full", full);
    f("documents", documents);
    f("json", json);
  }
};

// Repeats `max_judgements` and `json` from Scan as members of its own, with no common base, so an
// option meant for both has to be added in both structs.
struct Judge {
  static constexpr std::string_view kName = "judge";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::size_t max_judgements = 0;
  bool json = false;
  void fields(auto& f) {
    f("max_judgements", max_judgements);
    f("json", json);
  }
};

struct List {
  static constexpr std::string_view kName = "list";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  bool all = false;
  bool json = false;
  void fields(auto& f) {
    f("all", all);
    f("json", json);
  }
};

struct Resolve {
  static constexpr std::string_view kName = "resolve";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::int64_t id = 0;
  std::string keep;  // any text: the handler knows which words it takes
  bool json = false;
  void fields(auto& f) {
    f("id", id);
    f("keep", keep);
    f("json", json);
  }
};

}  // namespace mem_contradictions_cmd

using MemContradictionsCommand = OneOf<mem_contradictions_cmd::Scan, mem_contradictions_cmd::Judge,
                                       mem_contradictions_cmd::List, mem_contradictions_cmd::Resolve>;

namespace mem_dedup_cmd {

// The contradictions and entities groups have a Scan too. The enclosing namespaces keep the types
// distinct, which is why the OneOf lists spell out the qualified names.
struct Scan {
  static constexpr std::string_view kName = "scan";
  double min_cosine = 0;
  double min_overlap = 0;
  bool json = false;
  void fields(auto& f) {
    f("min_cosine", min_cosine);
    f("min_overlap", min_overlap);
    f("json", json);
  }
};

struct Repair {
  static constexpr std::string_view kName = "repair";
  bool apply = false;  // false: preview only
  // Unsigned, so 0 is the lowest threshold that can be expressed; a negative number converted to
  // this type would become a huge one.
  std::uint64_t min_gain = 0;
  bool json = false;
  void fields(auto& f) {
    f("apply", apply);
    f("min_gain", min_gain);
    f("json", json);
  }
};

struct List {
  static constexpr std::string_view kName = "list";
  std::uint64_t limit = 0;
  bool json = false;
  void fields(auto& f) {
    f("limit", limit);
    f("json", json);
  }
};

struct Clear {
  static constexpr std::string_view kName = "clear";
  // An empty string is still a present value and so is not the "absent" case. Test whether the
  // optional holds a value, not whether its text is empty.
  std::optional<std::string> chunk;  // absent: every near-duplicate group
  bool json = false;
  void fields(auto& f) {
    f("chunk", chunk);
    f("json", json);
  }
};

}  // namespace mem_dedup_cmd

using MemDedupCommand = OneOf<mem_dedup_cmd::Scan, mem_dedup_cmd::Repair, mem_dedup_cmd::List, mem_dedup_cmd::Clear>;

namespace mem_entities_cmd {

struct Scan {
  static constexpr std::string_view kName = "scan";
  // Stored independently of `max_llm_pairs`: setting this flag does not reset the number, so code
  // that reads the limit has to look at the flag as well.
  bool no_llm = false;
  std::size_t max_llm_pairs = 0;
  bool json = false;
  void fields(auto& f) {
    f("no_llm", no_llm);
    f("max_llm_pairs", max_llm_pairs);
    f("json", json);
  }
};

struct Relations {
  static constexpr std::string_view kName = "relations";
  // Signed, while `limit` is unsigned. Compared directly with a std::size_t on a 64-bit platform,
  // a value of -1 would convert to the largest unsigned number, so convert with care.
  std::int64_t min_shared = 0;
  std::size_t limit = 0;
  bool json = false;
  void fields(auto& f) {
    f("min_shared", min_shared);
    f("limit", limit);
    f("json", json);
  }
};

struct List {
  static constexpr std::string_view kName = "list";
  std::size_t limit = 0;
  bool ranked = false;
  std::string kinds;  // empty: the default kinds
  bool json = false;
  void fields(auto& f) {
    f("limit", limit);
    f("ranked", ranked);
    f("kinds", kinds);
    f("json", json);
  }
};

struct Page {
  static constexpr std::string_view kName = "page";
  std::int64_t id = 0;
  bool json = false;
  void fields(auto& f) {
    f("id", id);
    f("json", json);
  }
};

// Mixes more value types than the other commands of this group: a list of strings, an optional
// string, an optional count, a string, a count and a flag. A visitor has to accept them all, and
// as `fields` is a template, a missing overload only shows once it is compiled for this struct.
struct Lookup {
  static constexpr std::string_view kName = "lookup";
  std::vector<std::string> names;
  std::optional<std::string> text;
  // A separate argument from `top_k`: this one can be absent, while `top_k` holds some number at
  // all times. Setting one leaves the other unchanged.
  std::optional<std::size_t> top;
  std::string kinds;  // empty: the default kinds
  std::size_t top_k = 0;
  bool json = false;
  void fields(auto& f) {
    f("names", names);
    f("text", text);
    f("top", top);
    f("kinds", kinds);
    f("top_k", top_k);
    f("json", json);
  }
};

// Unlike the dedup group's Clear, it has no selector, so the value cannot ask for only part of the
// data to be cleared.
struct Clear {
  static constexpr std::string_view kName = "clear";
  bool json = false;
  void fields(auto& f) { f("json", json); }
};

}  // namespace mem_entities_cmd

using MemEntitiesCommand = OneOf<mem_entities_cmd::Scan, mem_entities_cmd::Relations, mem_entities_cmd::List,
                                 mem_entities_cmd::Page, mem_entities_cmd::Lookup, mem_entities_cmd::Clear>;

namespace mem_vault_cmd {

// The rule set that create and update both carry whole: update replaces a
// vault's rules, so an option left out means an empty rule, not "unchanged".
struct Rules {
  std::string name;
  std::vector<std::string> scopes;
  std::vector<std::string> tags;
  std::optional<std::string> project;
  std::vector<std::string> pinned_scopes;
  // Absent is the empty rule; 0 is a rule whose value is 0. The two must not be merged when the
  // rules are stored or compared.
  std::optional<std::int64_t> since_days;
  bool include_imports = false;
  bool include_profile = false;
  std::vector<std::string> hosts;
  bool json = false;
  // Create and Update inherit this list, so a rule added to the members and here reaches both
  // commands at once.
  void fields(auto& f) {
    f("name", name);
    f("scopes", scopes);
    f("tags", tags);
    f("project", project);
    f("pinned_scopes", pinned_scopes);
    f("since_days", since_days);
    f("include_imports", include_imports);
    f("include_profile", include_profile);
    f("hosts", hosts);
    f("json", json);
  }
};

// A type of its own rather than an alias of Rules, so that OneOf can hold it beside Update and
// overloads can tell the two apart.
struct Create : Rules {
  static constexpr std::string_view kName = "create";
};

// For example, with only `name` and `scopes` filled in, `tags` is an empty vector and `since_days`
// holds no value; both then count as empty rules, even if the vault had them before.
struct Update : Rules {
  static constexpr std::string_view kName = "update";
};

struct List {
  static constexpr std::string_view kName = "list";
  bool json = false;
  void fields(auto& f) { f("json", json); }
};

// show, delete and preview: one vault by name.
struct Named {
  std::string name;
  bool json = false;
  void fields(auto& f) {
    f("name", name);
    f("json", json);
  }
};

// The name sits in the derived struct because it is all that separates the three commands built on
// Named; the base has no `kName` and is not a command by itself.
struct Show : Named {
  static constexpr std::string_view kName = "show";
};

struct Delete : Named {
  static constexpr std::string_view kName = "delete";
};

struct Preview : Named {
  static constexpr std::string_view kName = "preview";
};

// include, exclude and clear-override: one chunk's override in one vault.
struct ChunkOverride {
  std::string name;
  // As text, "0042" and "42" remain different ids, and a long run of digits cannot overflow.
  std::string chunk_id;  // stays text even when it is all digits
  bool json = false;
  void fields(auto& f) {
    f("name", name);
    f("chunk_id", chunk_id);
    f("json", json);
  }
};

// Include, Exclude and ClearOverride carry identical data, so the type alone says which action was
// asked for. Passing one on as a plain ChunkOverride loses that.
struct Include : ChunkOverride {
  static constexpr std::string_view kName = "include";
};

struct Exclude : ChunkOverride {
  static constexpr std::string_view kName = "exclude";
};

struct ClearOverride : ChunkOverride {
  static constexpr std::string_view kName = "clear-override";
};

}  // namespace mem_vault_cmd

using MemVaultCommand =
    OneOf<mem_vault_cmd::Create, mem_vault_cmd::Update, mem_vault_cmd::List, mem_vault_cmd::Show,
          mem_vault_cmd::Delete, mem_vault_cmd::Preview, mem_vault_cmd::Include, mem_vault_cmd::Exclude,
          mem_vault_cmd::ClearOverride>;

}  // namespace orv::cli::cmd
