// Parsing and reading of the groups nested in `mem` (library,
// contradictions, dedup, entities, vault) through the whole command tree.
#include "cli/tree/mem_groups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "cli/commands/mem.h"
#include "cli/commands/mem_groups.h"
#include "cli/parser/command.h"
#include "cli/parser/field_reader.h"
#include "cli/parser/parse.h"
#include "support/cli_tree.h"

namespace orv::cli {
namespace {

using namespace cmd;
using Words = std::vector<std::string>;
using Kind = ParseResult::Kind;
namespace support = orv::cli::testing;

// `words` start at the group: {"vault", "list"} is "mem vault list".
Words under_mem(const Words& words) {
  // Puts "mem" in front, so {"dedup", "scan"} is parsed as the full line "mem dedup scan".
  Words full{"mem"};
  full.insert(full.end(), words.begin(), words.end());
  return full;
}

// The name must be a group declared under `mem`: both lookups are dereferenced without a null
// check, so a misspelt name crashes the test instead of failing it.
const Command& group_command(std::string_view name) {
  return *support::tree().find_subcommand("mem")->find_subcommand(name);
}

// These four wrappers share their names with the support functions. The `support::` prefix is what
// makes each one call the helper instead of itself.
std::string joined(const Words& words) { return support::joined(under_mem(words)); }
ParseResult parse(const Words& words) { return support::parse(under_mem(words)); }
void expect_refused(const Words& words, std::string_view needle) { support::expect_refused(under_mem(words), needle); }
std::string help_of(const Words& words) { return support::help_of(under_mem(words)); }

// The group value of a line that must parse, read through the whole tree.
template <class Nested>
auto read(const Words& words) {
  // Returns the group's variant-like value, which still has to be asked which verb it holds;
  // verb() does that for most tests.
  return support::subcommand<Mem, Nested>(under_mem(words)).command;
}

// Unwraps the group value to the one verb a test expects. When the line was read into another
// verb, the test is marked as failed with that verb's index, and a default-made Sub is returned so
// that the caller can run on.
template <class Sub, class Nested>
Sub verb(const Words& words) {
  auto g = read<Nested>(words);
  Sub* v = get_if<Sub>(&g);
  if (!v) {
    ADD_FAILURE() << joined(words) << " read into another verb, index " << g.index();
    return Sub{};
  }
  // `g` is a local copy of the group value, so the verb can be moved out of it.
  return std::move(*v);
}

Words with(std::string_view group, const Words& w) {
  Words full{std::string(group)};
  full.insert(full.end(), w.begin(), w.end());
  return full;
}
// This helper and the four after it each tie a group's name to its value type, so a test only
// gives the verb type and the words. The verb still has to be written in the words:
// library<Add>({"add", "x"}) reads "mem library add x".
template <class Sub>
Sub library(const Words& w) {
  return verb<Sub, mem_cmd::Library>(with("library", w));
}
template <class Sub>
Sub contradictions(const Words& w) {
  return verb<Sub, mem_cmd::Contradictions>(with("contradictions", w));
}
template <class Sub>
Sub dedup(const Words& w) {
  return verb<Sub, mem_cmd::Dedup>(with("dedup", w));
}
template <class Sub>
Sub entities(const Words& w) {
  return verb<Sub, mem_cmd::Entities>(with("entities", w));
}
template <class Sub>
Sub vault(const Words& w) {
  return verb<Sub, mem_cmd::Vault>(with("vault", w));
}

// The reader's own checks, on levels built by hand.
template <class Group>
struct Holder {
  Group command;
  // Offers the group as the reader expects an enclosing level to do, so read_command can start at
  // the group itself and no `mem` level has to be built around it.
  void fields(auto& f) { f.group(command); }
};

bool contains(const std::string& text, std::string_view needle) { return text.find(needle) != std::string::npos; }

// The help of a bare group: shown on standard error with exit 2, listing the
// verbs in declaration order.
void expect_bare_help_lists(std::string_view group, const std::vector<std::string_view>& verbs) {
  // Only the group's name is given, with no verb, which is what leads to the BareHelp kind instead
  // of a parse error.
  ParseResult r = parse({std::string(group)});
  ASSERT_EQ(r.kind, Kind::BareHelp) << r.output;
  EXPECT_EQ(r.exit_code(), 2);
  EXPECT_TRUE(contains(r.output, "Usage: orv-core mem " + std::string(group) + " <COMMAND>")) << r.output;
  // The search position only moves forward, so a verb printed before its predecessor in `verbs` is
  // not found again and the check fails.
  std::size_t at = 0;
  for (auto v : verbs) {
    // The newline and two spaces tie the match to the start of a help row, and the trailing space
    // closes the name. Without that space, "add" would also match the row of "add-text".
    auto found = r.output.find("\n  " + std::string(v) + " ", at);
    ASSERT_NE(found, std::string::npos) << v << " missing or out of order in\n" << r.output;
    at = found;
  }
}

// --- declarations and values agree -----------------------------------------

// Records the fields a value reads, with their C++ kinds.
struct FieldLog {
  struct Field {
    std::string id;
    // All three false means a plain field, one that must receive a value from the line or from a
    // default.
    bool is_flag = false, is_list = false, is_optional = false;
    std::vector<ValueType> types;  // any of these
  };
  // Kept in the order in which the value's fields() visits them, since the comparison with the
  // declared arguments goes by position.
  std::vector<Field> fields;

  template <class T>
  static std::vector<ValueType> types_of() {
    // The condition of the static_assert depends on T, so it only stops the build when a field of
    // an unlisted type reaches the last branch. Adding a field type to the commands means adding a
    // branch here.
    if constexpr (std::is_same_v<T, std::string>) return {ValueType::Text};
    else if constexpr (std::is_same_v<T, std::int64_t>) return {ValueType::I64};
    else if constexpr (std::is_same_v<T, double>) return {ValueType::F64};
    else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::size_t>)
      return {ValueType::U64, ValueType::Usize};  // one type on this target
    else static_assert(!sizeof(T), "field type without a value type");
  }

  // Overload choice sorts the fields: bool takes this non-template function, vectors and optionals
  // take the more specialised templates, and the rest falls to the plain T& one. A flag carries no
  // value, hence the empty type list.
  void operator()(std::string_view id, bool&) { fields.push_back({std::string(id), true, false, false, {}}); }
  template <class T>
  void operator()(std::string_view id, std::vector<T>&) {
    fields.push_back({std::string(id), false, true, false, types_of<T>()});
  }
  template <class T>
  void operator()(std::string_view id, std::optional<T>&) {
    fields.push_back({std::string(id), false, false, true, types_of<T>()});
  }
  template <class T>
  void operator()(std::string_view id, T&) {
    fields.push_back({std::string(id), false, false, false, types_of<T>()});
  }
};

// Each index picks one verb type at compile time and the declared sub-command at the same
// position, so the tree must list its verbs in the order of the value's alternatives.
template <class Group, std::size_t... I>
void expect_group_agrees(std::string_view name, std::index_sequence<I...>) {
  const Command& g = group_command(name);
  // Has to stop the test on a mismatch, because the lambda below indexes subcommands() with every
  // K up to Group::size.
  ASSERT_EQ(g.subcommands().size(), Group::size) << name;
  auto one = [&]<std::size_t K>() {
    using T = typename Group::template alternative<K>;
    const Command& sub = g.subcommands()[K];
    SCOPED_TRACE(std::string(name) + " " + std::string(sub.name()));
    EXPECT_EQ(sub.name(), T::kName);
    EXPECT_FALSE(sub.about().empty());
    // The verbs are leaves: what follows them on the line is arguments, not another level.
    EXPECT_FALSE(sub.has_subcommands());
    // The contents of this default-made value do not matter. Its fields() is run only so that the
    // log can record ids and types.
    T value{};
    FieldLog log;
    value.fields(log);
    // Guards the paired indexing below. A failed ASSERT returns from the lambda only, so the
    // remaining verbs are still compared.
    ASSERT_EQ(log.fields.size(), sub.args().size());
    for (std::size_t k = 0; k < log.fields.size(); ++k) {
      const auto& f = log.fields[k];
      // Pairs by position and not by id, so an argument declared in another order than fields()
      // visits it fails at the id check.
      const Arg& a = sub.args()[k];
      SCOPED_TRACE(f.id);
      EXPECT_EQ(a.id(), f.id);
      EXPECT_FALSE(a.is_hidden());
      EXPECT_FALSE(a.is_secret());
      EXPECT_EQ(a.short_letter(), 0);
      if (f.is_flag) {
        EXPECT_EQ(a.action(), ArgAction::Flag);
        // The checks below concern values, and a flag has none.
        continue;
      }
      // One match is enough, because an unsigned 64-bit field may be declared as U64 or as Usize
      // and the C++ type cannot tell them apart.
      EXPECT_NE(std::find(f.types.begin(), f.types.end(), a.type()), f.types.end());
      // Holds in both directions: a vector field needs a repeated argument, and a repeated
      // argument needs a vector field, or occurrences would have nowhere to go.
      EXPECT_EQ(a.action() == ArgAction::Repeated, f.is_list);
      // An optional or a list can show by itself that the option was left out. A default would
      // hide that, and a required argument would make it pointless.
      if (f.is_optional || f.is_list) {
        EXPECT_FALSE(a.is_required());
        EXPECT_FALSE(a.has_default());
      } else {
        // A plain field cannot express absence, so exactly one of the two must supply it. The name
        // in `vault create` is required, while the limit in `dedup list` falls back to 20.
        EXPECT_TRUE(a.is_required() != a.has_default()) << "a plain field is required or defaulted, not both";
      }
    }
  };
  (one.template operator()<I>(), ...);
}

template <class Group>
void expect_agrees(std::string_view name) {
  // Expands to one index per alternative, so a group with four verbs is checked at indices 0 to 3.
  expect_group_agrees<Group>(name, std::make_index_sequence<Group::size>{});
}

TEST(MemGroupsTree, EveryVerbDeclaresExactlyTheFieldsItsValueReads) {
  expect_agrees<MemLibraryCommand>("library");
  expect_agrees<MemContradictionsCommand>("contradictions");
  expect_agrees<MemDedupCommand>("dedup");
  expect_agrees<MemEntitiesCommand>("entities");
  expect_agrees<MemVaultCommand>("vault");
}

TEST(MemGroupsTree, BuildersSetNothingOnTheGroupCommand) {
  // The braced list deduces a single element type, so all five builders must keep the same
  // signature.
  for (auto add : {add_mem_library_verbs, add_mem_contradictions_verbs, add_mem_dedup_verbs, add_mem_entities_verbs,
                   add_mem_vault_verbs}) {
    // The builder gets a blank command, so whatever is found on it afterwards apart from verbs was
    // set by the builder. The group's texts and its need for a verb are left to whoever calls it.
    Command c = add(Command("g"));
    EXPECT_TRUE(c.about().empty());
    EXPECT_TRUE(c.long_about().empty());
    EXPECT_TRUE(c.args().empty());
    EXPECT_FALSE(c.is_subcommand_required());
  }
}

// The lists follow declaration order, not the alphabet, and close with "help". A new verb belongs
// at its declared place here, although one missing from a list does not fail this test.
TEST(MemGroupsTree, BareGroupsShowTheirHelpWithVerbsInOrder) {
  expect_bare_help_lists("library",
                         {"add", "card", "list", "remove", "add-text", "match", "add-url", "sync", "show", "help"});
  expect_bare_help_lists("contradictions", {"scan", "judge", "list", "resolve", "help"});
  expect_bare_help_lists("dedup", {"scan", "repair", "list", "clear", "help"});
  expect_bare_help_lists("entities", {"scan", "relations", "list", "page", "lookup", "clear", "help"});
  expect_bare_help_lists("vault", {"create", "update", "list", "show", "delete", "preview", "include", "exclude",
                                   "clear-override", "help"});
}

// Covers near misses: a prefix, a different case, an underscore for a hyphen, and a verb that
// belongs to a neighbouring group.
TEST(MemGroupsTree, VerbNamesMatchWholeAndExactly) {
  struct Case {
    Words words;
    std::string_view needle;
  };
  const Case cases[] = {
      {{"vault", "clear"}, "unrecognized subcommand 'clear'"},  // only clear-override
      {{"dedup", "clear-override"}, "unrecognized subcommand 'clear-override'"},
      {{"contradictions", "Scan"}, "unrecognized subcommand 'Scan'"},
      {{"contradictions", "res"}, "unrecognized subcommand 'res'"},
      {{"library", "add_text", "--title", "t"}, "unrecognized subcommand 'add_text'"},
      // --json belongs to each verb, not to the group
      {{"dedup", "--json", "scan"}, "unexpected argument '--json'"},
      {{"vault", "--json", "list"}, "unexpected argument '--json'"},
  };
  for (const auto& c : cases) expect_refused(c.words, c.needle);
  // The counterpart to the first case: "clear" is a real verb under dedup, so its refusal under
  // vault comes from the group and not from the word.
  EXPECT_TRUE(holds_alternative<mem_dedup_cmd::Clear>(read<mem_cmd::Dedup>({"dedup", "clear"})));
}

// --- what the reader guards when a tree and a value disagree ---------------

TEST(MemGroupsReader, ReportsMissingVerbUnknownVerbAndFirstMissingField) {
  // These cases fill Matches by hand because the parser would turn such lines away first, and the
  // reader's own messages would never be seen.
  const Command& contradictions_cmd = group_command("contradictions");
  {
    // No sub-command is chosen on this level, which is the state the first message is about.
    Matches m(contradictions_cmd);
    auto r = read_command<Holder<MemContradictionsCommand>>(m);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "a subcommand is required but one was not provided");
  }
  for (std::string_view name : {"Scan", "res"}) {
    static std::vector<Command> strays;  // outlive the matches that point at them
    // Growing the vector may move the earlier Command, but the Matches that pointed at it ended
    // with its own turn of the loop.
    strays.emplace_back(name);
    Matches m(contradictions_cmd);
    m.choose_subcommand(strays.back());
    auto r = read_command<Holder<MemContradictionsCommand>>(m);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the subcommand '" + std::string(name) + "' wasn't recognized");
  }
  {
    // A resolve level that holds neither id nor keep: id comes first.
    Matches m(contradictions_cmd);
    // Choosing the declared command gets past the verb lookup, so the error must come from reading
    // the fields.
    m.choose_subcommand(*contradictions_cmd.find_subcommand("resolve"));
    auto r = read_command<Holder<MemContradictionsCommand>>(m);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the following required argument was not provided: id");
  }
  {
    const Command& vault_cmd = group_command("vault");
    Matches m(vault_cmd);
    // Include needs a name and a chunk, and neither is present. The message names the one that is
    // read first.
    m.choose_subcommand(*vault_cmd.find_subcommand("include"));
    auto r = read_command<Holder<MemVaultCommand>>(m);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the following required argument was not provided: name");
  }
}

// --- mem vault ---------------------------------------------------------------

template <class V>
void expect_empty_rules(const V& v, std::string_view name) {
  // Works for Create and Update alike, since both offer the same rule fields.
  EXPECT_EQ(v.name, name);
  EXPECT_TRUE(v.scopes.empty());
  EXPECT_TRUE(v.tags.empty());
  EXPECT_FALSE(v.project);
  EXPECT_TRUE(v.pinned_scopes.empty());
  // Absent, which differs from zero: `--since-days 0` gives a value that holds 0.
  EXPECT_FALSE(v.since_days);
  EXPECT_FALSE(v.include_imports);
  EXPECT_FALSE(v.include_profile);
  EXPECT_TRUE(v.hosts.empty());
  EXPECT_FALSE(v.json);
}

TEST(MemVaultTree, CreateAndUpdateWithOnlyANameCarryEmptyRules) {
  expect_empty_rules(vault<mem_vault_cmd::Create>({"create", "family"}), "family");
  expect_empty_rules(vault<mem_vault_cmd::Update>({"update", "family"}), "family");
  // The tree does not judge vault names.
  expect_empty_rules(vault<mem_vault_cmd::Create>({"create", ""}), "");
}

TEST(MemVaultTree, RuleListsGatherEveryOccurrenceSplitAtCommas) {
  using Lists = std::vector<std::string> mem_vault_cmd::Rules::*;
  // Pointers to members of Rules, the common base of Create and Update, let one table serve both
  // verbs.
  const std::pair<const char*, Lists> options[] = {
      {"--scopes", &mem_vault_cmd::Rules::scopes},
      {"--tags", &mem_vault_cmd::Rules::tags},
      {"--pinned-scopes", &mem_vault_cmd::Rules::pinned_scopes},
      {"--hosts", &mem_vault_cmd::Rules::hosts},
  };
  for (const char* verb_name : {"create", "update"}) {
    for (const auto& [option, member] : options) {
      SCOPED_TRACE(std::string(verb_name) + " " + option);
      // Gives the option twice, once with a separate value and once in the "=" form. Two pieces
      // from the first and one from the second must land in one list in the order typed; the colon
      // in "capture:ide" does not split.
      Words words{"vault", verb_name, "v", option, "web,capture:ide", std::string(option) + "=notes"};
      auto g = read<mem_cmd::Vault>(words);
      // Index 0 is Create, and any other verb is tried as Update. A third verb would give null,
      // which the ASSERT below catches. The cast gives the two branches a common pointer type.
      const mem_vault_cmd::Rules* rules = g.index() == 0 ? static_cast<const mem_vault_cmd::Rules*>(
                                                               get_if<mem_vault_cmd::Create>(&g))
                                                         : get_if<mem_vault_cmd::Update>(&g);
      ASSERT_NE(rules, nullptr);
      EXPECT_EQ(rules->*member, (std::vector<std::string>{"web", "capture:ide", "notes"}));
    }
  }
}

TEST(MemVaultTree, RulePiecesAreKeptAsTyped) {
  // Not trimmed, not de-duplicated, empty pieces kept.
  auto v = vault<mem_vault_cmd::Create>({"create", "v", "--tags", "A, B,,A"});
  // Three commas cut "A, B,,A" into four pieces: "A", " B" with its space, an empty one, and the
  // second "A".
  EXPECT_EQ(v.tags, (std::vector<std::string>{"A", " B", "", "A"}));
}

TEST(MemVaultTree, SinceDaysIsASigned64BitNumberWithoutRange) {
  EXPECT_EQ(vault<mem_vault_cmd::Create>({"create", "v", "--since-days", "0"}).since_days, 0);
  // A negative number needs the "=" form. As a separate word, "-3" is refused, as the last line of
  // this test shows.
  EXPECT_EQ(vault<mem_vault_cmd::Create>({"create", "v", "--since-days=-3"}).since_days, -3);
  // The largest signed 64-bit number still fits. One more, tried below, is refused and neither
  // wraps round nor is cut down to the limit.
  EXPECT_EQ(vault<mem_vault_cmd::Update>({"update", "v", "--since-days", "9223372036854775807"}).since_days,
            std::numeric_limits<std::int64_t>::max());
  expect_refused({"vault", "create", "v", "--since-days", "7d"}, "--since-days <SINCE_DAYS>");
  expect_refused({"vault", "create", "v", "--since-days", "9223372036854775808"}, "--since-days <SINCE_DAYS>");
  expect_refused({"vault", "update", "v", "--since-days", "-3"}, "--since-days <SINCE_DAYS>");
}

TEST(MemVaultTree, RulesTieNoArgumentToAnother) {
  // Pinned scopes are accepted without a project. The help calls them ignored in that case, but
  // the parser does not enforce the link.
  auto v = vault<mem_vault_cmd::Create>(
      {"create", "work", "--pinned-scopes", "web", "--include-imports", "--include-profile", "--json"});
  EXPECT_FALSE(v.project);
  EXPECT_EQ(v.pinned_scopes, (std::vector<std::string>{"web"}));
  EXPECT_TRUE(v.include_imports && v.include_profile && v.json);
  auto u = vault<mem_vault_cmd::Update>({"update", "work", "--project", "p-1", "--hosts", "example.com"});
  EXPECT_EQ(u.project, "p-1");
  EXPECT_EQ(u.hosts, (std::vector<std::string>{"example.com"}));
  // An option that holds one value refuses a second occurrence, unlike the rule lists, which
  // gather them.
  expect_refused({"vault", "create", "v", "--project", "a", "--project", "b"}, "cannot be used multiple times");
}

TEST(MemVaultTree, ChunkVerbsTakeTheVaultThenTheChunk) {
  // The two positionals are filled from left to right, so swapping their declarations would
  // silently swap vault and chunk.
  auto inc = vault<mem_vault_cmd::Include>({"include", "family", "1234", "--json"});
  EXPECT_EQ(inc.name, "family");
  EXPECT_EQ(inc.chunk_id, "1234");
  EXPECT_TRUE(inc.json);
  auto exc = vault<mem_vault_cmd::Exclude>({"exclude", "bank", "007"});
  EXPECT_EQ(exc.chunk_id, "007");  // digits stay text, leading zero kept
  EXPECT_FALSE(exc.json);
  auto clr = vault<mem_vault_cmd::ClearOverride>({"clear-override", "family", "c-9"});
  EXPECT_EQ(clr.name, "family");
  EXPECT_EQ(clr.chunk_id, "c-9");

  for (const char* v : {"include", "exclude", "clear-override"}) {
    // A single word fills the vault's name, so the chunk is the one reported missing; with no word
    // at all, the name must be reported too.
    expect_refused({"vault", v, "family"}, "<CHUNK_ID>");
    expect_refused({"vault", v}, "<NAME>");
  }
  for (const char* v : {"show", "delete", "preview"}) {
    expect_refused({"vault", v}, "<NAME>");
    expect_refused({"vault", v, "family", "extra"}, "unexpected argument 'extra'");
  }
  expect_refused({"vault", "create"}, "<NAME>");
  expect_refused({"vault", "list", "family"}, "unexpected argument 'family'");
}

TEST(MemVaultTree, JsonIsAcceptedAfterEveryVerb) {
  // The rows stand in the order of the vault value's alternatives, because the position of a row
  // is also the index expected for it.
  const Words verbs[] = {{"create", "v"},        {"update", "v"},         {"list"},
                         {"show", "v"},          {"delete", "v"},         {"preview", "v"},
                         {"include", "v", "c"},  {"exclude", "v", "c"},   {"clear-override", "v", "c"}};
  std::size_t index = 0;
  // Taken by copy, since each row is extended at both ends before it is parsed.
  for (Words words : verbs) {
    words.insert(words.begin(), "vault");
    words.push_back("--json");
    auto g = read<mem_cmd::Vault>(words);
    // The counter moves on after each comparison: "create" is expected at 0, "list" at 2 and
    // "clear-override" at 8. Reordering the verbs means reordering the table too.
    EXPECT_EQ(g.index(), index++) << joined(words);
    // The generic visitor compiles only if every alternative has a `json` member, so a verb
    // without one breaks the build before the test can run.
    EXPECT_TRUE(g.visit([](const auto& v) { return v.json; })) << joined(words);
  }
  EXPECT_EQ(vault<mem_vault_cmd::Show>({"show", "v"}).name, "v");
  EXPECT_EQ(vault<mem_vault_cmd::Preview>({"preview", "v"}).name, "v");
}

TEST(MemVaultTree, UpdateHelpShowsItsOwnShorterTexts) {
  std::string create = help_of({"vault", "create", "--help"});
  EXPECT_TRUE(contains(create, "Create a vault from rules")) << create;
  EXPECT_TRUE(contains(create, "Scope prefixes, comma-separated (e.g. \"web,capture:ide\")"));
  EXPECT_TRUE(contains(create, "(e.g. \"example.com,example.org\"): only memories stamped from these sites"));
  EXPECT_TRUE(contains(create, "<NAME>"));
  std::string update = help_of({"vault", "update", "-h"});
  EXPECT_TRUE(contains(update, "Replace a vault's rules (overrides are kept)")) << update;
  EXPECT_TRUE(contains(update, "Page hosts, comma-separated (see `create --hosts`)"));
  EXPECT_TRUE(contains(update, "Scopes UNIONed with the project leg (§4.1). Ignored without --project"));
  // Both phrases below must stay out of this help. The first belongs to the text for `create`, so
  // finding it here would mean that update had picked up its neighbour's wording.
  EXPECT_FALSE(contains(update, "Scope prefixes"));
  EXPECT_FALSE(contains(update, "PLAN-MEMORY-ON-EVERY-PAGE"));
}

// --- mem dedup ---------------------------------------------------------------

TEST(MemDedupTree, VerbsAloneRunWithTheirDefaults) {
  auto scan = dedup<mem_dedup_cmd::Scan>({"scan"});
  // EXPECT_EQ compares doubles exactly, so the default has to read as the very double that the
  // literal gives.
  EXPECT_EQ(scan.min_cosine, 0.88);
  EXPECT_EQ(scan.min_overlap, 0.4);
  EXPECT_FALSE(scan.json);
  auto repair = dedup<mem_dedup_cmd::Repair>({"repair"});
  EXPECT_FALSE(repair.apply);
  EXPECT_EQ(repair.min_gain, 3u);
  EXPECT_FALSE(repair.json);
  auto list = dedup<mem_dedup_cmd::List>({"list"});
  EXPECT_EQ(list.limit, 20u);
  EXPECT_FALSE(list.json);
  auto clear = dedup<mem_dedup_cmd::Clear>({"clear"});
  // Without --chunk the field stays absent, so the handler can tell "no chunk named" from a given
  // one.
  EXPECT_FALSE(clear.chunk);
  EXPECT_FALSE(clear.json);

  std::string help = help_of({"dedup", "scan", "--help"});
  EXPECT_TRUE(contains(help, "[default: 0.88]")) << help;
  EXPECT_TRUE(contains(help, "[default: 0.4]"));
}

TEST(MemDedupTree, NumbersTakeTheirTypeWithoutRange) {
  // No cosine reaches 1.5, yet it is accepted: the tree checks that the text is a number of the
  // right type and leaves its meaning to the handler. The same goes for the overlap of -1 below.
  EXPECT_EQ(dedup<mem_dedup_cmd::Scan>({"scan", "--min-cosine", "1.5"}).min_cosine, 1.5);
  EXPECT_EQ(dedup<mem_dedup_cmd::Scan>({"scan", "--min-overlap=-1"}).min_overlap, -1.0);
  EXPECT_EQ(dedup<mem_dedup_cmd::Scan>({"scan", "--min-overlap", "2e-1"}).min_overlap, 0.2);
  // A leading plus sign is allowed for unsigned numbers and changes nothing.
  EXPECT_EQ(dedup<mem_dedup_cmd::Repair>({"repair", "--min-gain", "+2", "--apply"}).min_gain, 2u);
  EXPECT_TRUE(dedup<mem_dedup_cmd::Repair>({"repair", "--apply"}).apply);
  EXPECT_EQ(dedup<mem_dedup_cmd::List>({"list", "--limit", "0"}).limit, 0u);
  // The largest unsigned 64-bit number passes unchanged; the refused cases below include the next
  // one up.
  EXPECT_EQ(dedup<mem_dedup_cmd::List>({"list", "--limit=18446744073709551615"}).limit,
            std::numeric_limits<std::uint64_t>::max());

  struct Case {
    Words words;
    std::string_view needle;
  };
  // Two cases look alike but fail differently: `--limit=` supplies an empty value that is not a
  // number, while a bare `--chunk` supplies no value at all. The `--min-gain` pair shows that a
  // minus sign is refused in either form for an unsigned field.
  const Case refused[] = {
      {{"scan", "--min-cosine", "high"}, "invalid value 'high' for '--min-cosine <MIN_COSINE>'"},
      {{"scan", "--min-overlap", "-1"}, "--min-overlap <MIN_OVERLAP>"},  // a separate value never starts with -
      {{"repair", "--min-gain", "-1"}, "--min-gain <MIN_GAIN>"},
      {{"repair", "--min-gain=-1"}, "invalid value '-1' for '--min-gain <MIN_GAIN>'"},
      {{"repair", "--min-gain", "2.5"}, "invalid value '2.5'"},
      {{"list", "--limit", "18446744073709551616"}, "--limit <LIMIT>"},
      {{"list", "--limit="}, "invalid value '' for '--limit <LIMIT>'"},
      {{"clear", "--chunk"}, "a value is required for '--chunk <CHUNK>'"},
      {{"list", "--limit", "1", "--limit", "2"}, "cannot be used multiple times"},
      {{"scan", "--apply"}, "unexpected argument '--apply'"},
  };
  for (const auto& c : refused) {
    Words words{"dedup"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    expect_refused(words, c.needle);
  }
}

TEST(MemDedupTree, ClearKeepsTheChunkAsTyped) {
  // The chunk is text and not a number, so the leading zeros of "00417" survive.
  auto c = dedup<mem_dedup_cmd::Clear>({"clear", "--chunk", "00417", "--json"});
  EXPECT_EQ(c.chunk, "00417");
  EXPECT_TRUE(c.json);
}

TEST(MemDedupTree, RepairHelpHasAShortAndALongForm) {
  std::string list = help_of({"dedup", "--help"});
  // The needle ends in a newline, so the group's list must show the summary alone, without the
  // full stop that the long form keeps.
  EXPECT_TRUE(contains(list, "COHERENCE F51(b) — restore facts hidden only for arriving second\n")) << list;
  std::string short_form = help_of({"dedup", "repair", "-h"});
  // "first-writer-wins" occurs in the long text, so its absence shows that -h printed the short
  // form.
  EXPECT_FALSE(contains(short_form, "first-writer-wins")) << short_form;
  std::string long_form = help_of({"dedup", "repair", "--help"});
  EXPECT_TRUE(contains(long_form,
                       "COHERENCE F51(b) — restore facts hidden only for arriving second.\n\n`reconcile`'s duplicate "
                       "arm was first-writer-wins"))
      << long_form;
  EXPECT_TRUE(contains(long_form, "Reversible via `mem dedup clear --chunk <id>`."));
}

// --- mem entities ------------------------------------------------------------

TEST(MemEntitiesTree, VerbsAloneRunWithTheirDefaults) {
  auto scan = entities<mem_entities_cmd::Scan>({"scan"});
  EXPECT_FALSE(scan.no_llm);
  EXPECT_EQ(scan.max_llm_pairs, 40u);
  EXPECT_FALSE(scan.json);
  auto rel = entities<mem_entities_cmd::Relations>({"relations"});
  // Compared with a signed literal because this field may be negative, unlike the limits and sizes
  // around it.
  EXPECT_EQ(rel.min_shared, 2);
  EXPECT_EQ(rel.limit, 10u);
  EXPECT_FALSE(rel.json);
  auto list = entities<mem_entities_cmd::List>({"list"});
  EXPECT_EQ(list.limit, 20u);
  EXPECT_FALSE(list.ranked);
  EXPECT_EQ(list.kinds, "");
  EXPECT_FALSE(list.json);
  auto look = entities<mem_entities_cmd::Lookup>({"lookup"});
  EXPECT_TRUE(look.names.empty());
  // `text` and `top` are optionals, so leaving them out is visible to the handler, whereas `top_k`
  // always arrives with a number.
  EXPECT_FALSE(look.text);
  EXPECT_FALSE(look.top);
  EXPECT_EQ(look.kinds, "");
  EXPECT_EQ(look.top_k, 8u);
  EXPECT_FALSE(look.json);
  EXPECT_TRUE(entities<mem_entities_cmd::Clear>({"clear", "--json"}).json);
  EXPECT_TRUE(contains(help_of({"entities", "list", "--help"}), "[default: 20]"));
}

TEST(MemEntitiesTree, SignedAndSizeFieldsTakeTheirOwnRange) {
  // The signed field takes -1, while the unsigned limit two lines below refuses the same text even
  // in the "=" form.
  EXPECT_EQ(entities<mem_entities_cmd::Relations>({"relations", "--min-shared=-1"}).min_shared, -1);
  EXPECT_EQ(entities<mem_entities_cmd::Scan>({"scan", "--max-llm-pairs", "+7", "--no-llm"}).max_llm_pairs, 7u);
  expect_refused({"entities", "relations", "--limit=-1"}, "invalid value '-1' for '--limit <LIMIT>'");
  expect_refused({"entities", "lookup", "--top", "ten"}, "--top <TOP>");
  expect_refused({"entities", "list", "--limit", "5", "--limit", "6"}, "cannot be used multiple times");
  EXPECT_EQ(entities<mem_entities_cmd::Lookup>({"lookup", "--top", "5"}).top, 5u);
}

TEST(MemEntitiesTree, KindsDoNotNeedTheirCompanionFlag) {
  // A filter by kind is accepted without --ranked and does not switch it on, so the handler sees
  // exactly the flags that were typed.
  auto list = entities<mem_entities_cmd::List>({"list", "--kinds", "person"});
  EXPECT_EQ(list.kinds, "person");
  EXPECT_FALSE(list.ranked);
}

TEST(MemEntitiesTree, PageNeedsAWholeNumberId) {
  auto page = entities<mem_entities_cmd::Page>({"page", "42", "--json"});
  EXPECT_EQ(page.id, 42);
  EXPECT_TRUE(page.json);
  expect_refused({"entities", "page"}, "<ID>");
  // The positional is turned into a number while parsing, so a word is refused under the
  // argument's name before a handler runs.
  expect_refused({"entities", "page", "abc"}, "invalid value 'abc' for '<ID>'");
}

TEST(MemEntitiesTree, LookupNamesStayWholeAndInOrder) {
  // Names are gathered as separate words and keep their order, and the option that follows them is
  // not taken for a name.
  auto look = entities<mem_entities_cmd::Lookup>({"lookup", "alice", "bob", "--top-k", "3"});
  EXPECT_EQ(look.names, (std::vector<std::string>{"alice", "bob"}));
  EXPECT_EQ(look.top_k, 3u);
  // A JSON array typed as one word stays one name. It is not split at its comma, unlike the
  // vault's rule lists, so decoding it is left to the handler.
  auto json = entities<mem_entities_cmd::Lookup>({"lookup", "[\"alice\",\"bob\"]", "--text", "Met Carol"});
  EXPECT_EQ(json.names, (std::vector<std::string>{"[\"alice\",\"bob\"]"}));
  EXPECT_EQ(json.text, "Met Carol");
  expect_refused({"entities", "clear", "extra"}, "unexpected argument 'extra'");
}

// --- mem library -------------------------------------------------------------

TEST(MemLibraryTree, VerbsWithOnlyTheirRequiredArgumentsTakeDefaults) {
  auto add = library<mem_library_cmd::Add>({"add", "./docs", "--recursive"});
  EXPECT_EQ(add.path, "./docs");
  EXPECT_TRUE(add.recursive);
  EXPECT_FALSE(add.watch || add.inject || add.no_cards);
  EXPECT_EQ(add.max_cards, 25u);
  auto card = library<mem_library_cmd::Card>({"card"});
  // No id is a valid line for `card`, as it is for `sync`, while `show` and `remove` refuse to run
  // without one.
  EXPECT_FALSE(card.id);
  EXPECT_FALSE(card.force);
  EXPECT_EQ(card.max, 25u);
  auto match = library<mem_library_cmd::Match>({"match", "which contract?"});
  EXPECT_EQ(match.query, "which contract?");
  EXPECT_EQ(match.top_k, 3u);
  EXPECT_FALSE(match.json);
  auto show = library<mem_library_cmd::Show>({"show", "12"});
  EXPECT_EQ(show.id, 12);
  EXPECT_EQ(show.max_chars, 200000u);
  EXPECT_FALSE(show.section);
  EXPECT_FALSE(show.card || show.body || show.json);
  auto sync = library<mem_library_cmd::Sync>({"sync"});
  EXPECT_FALSE(sync.id);
  EXPECT_FALSE(sync.force || sync.no_cards || sync.json);
  EXPECT_TRUE(library<mem_library_cmd::List>({"list", "--json"}).json);
}

TEST(MemLibraryTree, IdsAndSizes) {
  EXPECT_EQ(library<mem_library_cmd::Card>({"card", "--id", "7"}).id, 7);
  // Ids are signed and have no lower limit here, so -2 is accepted once the "=" form keeps it from
  // looking like an option.
  EXPECT_EQ(library<mem_library_cmd::Sync>({"sync", "--id=-2", "--force"}).id, -2);
  EXPECT_EQ(library<mem_library_cmd::Remove>({"remove", "+9"}).id, 9);
  EXPECT_EQ(library<mem_library_cmd::Add>({"add", "a.pdf", "--max-cards", "+7"}).max_cards, 7u);
  EXPECT_EQ(library<mem_library_cmd::Add>({"add", "a.pdf", "--max-cards", "0"}).max_cards, 0u);
  auto show = library<mem_library_cmd::Show>({"show", "3", "--section", "Terms", "--max-chars", "10", "--body"});
  EXPECT_EQ(show.section, "Terms");
  EXPECT_EQ(show.max_chars, 10u);
  EXPECT_TRUE(show.body);

  struct Case {
    Words words;
    std::string_view needle;
  };
  // Several cases pin where an argument lives: `remove` takes its id as a bare word and refuses
  // --id, and the two add verbs refuse each other's way of giving a URL. Others leave out a
  // required argument or repeat a flag.
  const Case refused[] = {
      {{"add", "a.pdf", "--max-cards=-1"}, "invalid value '-1' for '--max-cards <MAX_CARDS>'"},
      {{"card", "--id", "1.5"}, "invalid value '1.5' for '--id <ID>'"},
      {{"remove"}, "<ID>"},
      {{"show"}, "<ID>"},
      {{"remove", "--id", "3"}, "unexpected argument '--id'"},
      {{"add-text", "--title", "T", "--url", "https://docs.example.com/d"}, "--text-file <TEXT_FILE>"},
      {{"add-url", "--url", "https://docs.example.com/d.pdf"}, "unexpected argument '--url'"},
      {{"add-text", "https://docs.example.com/d", "--title", "T", "--text-file", "f"}, "unexpected argument"},
      {{"list", "--json", "--json"}, "cannot be used multiple times"},
      {{"match"}, "<QUERY>"},
  };
  for (const auto& c : refused) {
    // The table leaves out the group's name to stay short, so it is put back before each line is
    // parsed.
    Words words{"library"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    expect_refused(words, c.needle);
  }
}

TEST(MemLibraryTree, UrlIsAnOptionInAddTextAndAPositionalInAddUrl) {
  // A lone "-" is accepted as the value of --text-file, although other separate values that begin
  // with a dash are refused.
  auto text = library<mem_library_cmd::AddText>(
      {"add-text", "--title", "Spec", "--url", "https://docs.example.com/d", "--text-file", "-", "--no-cards"});
  EXPECT_EQ(text.title, "Spec");
  EXPECT_EQ(text.url, "https://docs.example.com/d");
  EXPECT_EQ(text.text_file, "-");
  EXPECT_TRUE(text.no_cards);
  EXPECT_FALSE(text.inject);
  auto url = library<mem_library_cmd::AddUrl>({"add-url", "https://docs.example.com/d.pdf", "--inject"});
  EXPECT_EQ(url.url, "https://docs.example.com/d.pdf");
  EXPECT_TRUE(url.inject);
  EXPECT_FALSE(url.no_cards);
}

TEST(MemLibraryTree, ArgumentsWithoutHelpAreListedByNameAlone) {
  std::string help = help_of({"library", "add-text", "--help"});
  // The newline directly after the name is the point of the check: a help text or padding added to
  // the option would break the match.
  EXPECT_TRUE(contains(help, "\n      --inject\n")) << help;
  EXPECT_TRUE(contains(help, "\n      --no-cards\n")) << help;
  EXPECT_TRUE(contains(help, "File containing the extracted text; `-` reads stdin"));
  std::string match = help_of({"library", "match", "--help"});
  EXPECT_TRUE(contains(match, "--top-k <TOP_K>")) << match;
  EXPECT_TRUE(contains(match, "[default: 3]"));
  EXPECT_TRUE(contains(match, "\n      --json\n"));
  std::string group = help_of({"library", "--help"});
  EXPECT_TRUE(contains(group, "any client that wants \"which document is relevant\"")) << group;
}

// --- mem contradictions ------------------------------------------------------

TEST(MemContradictionsTree, VerbsAloneRunWithTheirDefaults) {
  auto scan = contradictions<mem_contradictions_cmd::Scan>({"scan"});
  EXPECT_EQ(scan.max_judgements, 25u);
  // Also an exact comparison of doubles, so the declared default and this literal must read as the
  // same number.
  EXPECT_EQ(scan.min_cosine, 0.6);
  EXPECT_FALSE(scan.full || scan.documents || scan.json);
  auto judge = contradictions<mem_contradictions_cmd::Judge>({"judge"});
  EXPECT_EQ(judge.max_judgements, 25u);
  EXPECT_FALSE(judge.json);
  auto list = contradictions<mem_contradictions_cmd::List>({"list"});
  EXPECT_FALSE(list.all || list.json);
  auto both = contradictions<mem_contradictions_cmd::List>({"list", "--all", "--json"});
  EXPECT_TRUE(both.all && both.json);

  std::string scan_help = help_of({"contradictions", "scan", "--help"});
  // The default must follow the option's text on the same line, separated by one space.
  EXPECT_TRUE(contains(scan_help, "(already-judged pairs are free) [default: 25]")) << scan_help;
  EXPECT_TRUE(contains(scan_help, "[default: 0.6]"));
  EXPECT_TRUE(contains(scan_help, "catches \"the contract says X, you decided Y\""));
  std::string judge_help = help_of({"contradictions", "judge", "--help"});
  EXPECT_TRUE(contains(judge_help, "Candidates are judged oldest-first")) << judge_help;
  // The sentence about already-judged pairs belongs to `scan`. Both verbs have a --max-judgements
  // option, and this keeps their help texts apart.
  EXPECT_FALSE(contains(judge_help, "already-judged pairs are free"));
}

TEST(MemContradictionsTree, NumbersTakeTheirTypeWithoutRange) {
  EXPECT_EQ(contradictions<mem_contradictions_cmd::Judge>({"judge", "--max-judgements", "0"}).max_judgements, 0u);
  EXPECT_EQ(contradictions<mem_contradictions_cmd::Scan>({"scan", "--max-judgements", "+7"}).max_judgements, 7u);
  EXPECT_EQ(contradictions<mem_contradictions_cmd::Scan>({"scan", "--min-cosine", "1.5"}).min_cosine, 1.5);
  // As with dedup, a negative value goes through in the "=" form and no range is applied; the next
  // line shows that exponents are read as well.
  EXPECT_EQ(contradictions<mem_contradictions_cmd::Scan>({"scan", "--min-cosine=-0.2"}).min_cosine, -0.2);
  EXPECT_EQ(contradictions<mem_contradictions_cmd::Scan>({"scan", "--min-cosine", "8e-1"}).min_cosine, 0.8);
  auto all = contradictions<mem_contradictions_cmd::Scan>({"scan", "--full", "--documents"});
  EXPECT_TRUE(all.full && all.documents);

  struct Case {
    Words words;
    std::string_view needle;
  };
  const Case refused[] = {
      {{"scan", "--max-judgements=-1"}, "invalid value '-1' for '--max-judgements <MAX_JUDGEMENTS>'"},
      {{"judge", "--max-judgements", "2.5"}, "invalid value '2.5'"},
      {{"scan", "--min-cosine", "close"}, "invalid value 'close' for '--min-cosine <MIN_COSINE>'"},
      {{"scan", "--max-judgements", "1", "--max-judgements", "2"}, "cannot be used multiple times"},
      {{"judge", "--json", "--json"}, "cannot be used multiple times"},
  };
  for (const auto& c : refused) {
    Words words{"contradictions"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    expect_refused(words, c.needle);
  }
}

TEST(MemContradictionsTree, ResolveNeedsAnIdAndAKeep) {
  // The same line is tried with the option after and before the id, because the position of --keep
  // must not change which word becomes the id.
  for (const Words& words : {Words{"resolve", "12", "--keep", "native"}, Words{"resolve", "--keep", "native", "12"}}) {
    auto r = contradictions<mem_contradictions_cmd::Resolve>(words);
    EXPECT_EQ(r.id, 12);
    EXPECT_EQ(r.keep, "native");
    EXPECT_FALSE(r.json);
  }
  auto other = contradictions<mem_contradictions_cmd::Resolve>({"resolve", "17", "--keep", "both", "--json"});
  EXPECT_EQ(other.keep, "both");  // only the handler knows the three words
  EXPECT_TRUE(other.json);

  // Each line leaves out one of the two required arguments, so the message must name the missing
  // one and not the one that was given.
  expect_refused({"contradictions", "resolve", "12"}, "--keep <KEEP>");
  expect_refused({"contradictions", "resolve", "--keep", "native"}, "<ID>");
  // --keep is present here, so the refusal can only come from the id, which must be a whole
  // number.
  expect_refused({"contradictions", "resolve", "twelve", "--keep", "native"}, "invalid value 'twelve' for '<ID>'");
  expect_refused({"contradictions", "resolve", "1.5", "--keep", "native"}, "invalid value '1.5'");
}

}  // namespace
}  // namespace orv::cli
