// The groups nested in `mem` (library, contradictions, dedup, entities,
// vault) as a whole: each verb's declaration against its value, the bare
// group help, exact verb names and the reader's own checks. Each group's
// verbs are tested in mem_groups_<group>_test.cpp.
#include "cli/tree/mem_groups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "cli/commands/mem.h"
#include "cli/commands/mem_groups.h"
#include "cli/parser/command.h"
#include "cli/parser/parse.h"
#include "cli/parser/read_command.h"
#include "support/mem_groups_tree.h"

namespace orv::cli {
namespace {

using namespace cmd;
using namespace testing::mem_groups;
using testing::Kind;
using testing::Words;

// The reader's own checks, on levels built by hand.
template <class Group>
struct Holder {
  Group command;
  // The reader needs a type with `fields`; this one offers a single group, so `read_command` goes
  // straight to choosing the verb.
  void fields(auto& f) { f.group(command); }
};

// The help of a bare group: shown on standard error with exit 2, listing the
// verbs in declaration order.
void expect_bare_help_lists(std::string_view group, const std::vector<std::string_view>& verbs) {
  ParseResult r = parse({std::string(group)});
  // Stop here on any other kind of result, since the searches below would then run over an
  // unrelated message.
  ASSERT_EQ(r.kind, Kind::BareHelp) << r.output;
  EXPECT_EQ(r.exit_code(), 2);
  EXPECT_TRUE(contains(r.output, "Usage: orv-core mem " + std::string(group) + " <COMMAND>")) << r.output;
  // Each search starts where the last verb was found, so a verb printed too early is missed. If
  // the help listed judge before scan, the search for scan would succeed and the one for judge,
  // starting there, would find nothing.
  std::size_t at = 0;
  for (auto v : verbs) {
    // The line start and the space after the name make the match whole: `add` does not match the
    // line of `add-text`, nor `clear` that of `clear-override`.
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
    bool is_flag = false, is_list = false, is_optional = false;
    // Empty for a flag, which has no value type. For a list or an optional it describes the
    // element, not the container.
    std::vector<ValueType> types;  // any of these
  };
  std::vector<Field> fields;

  template <class T>
  static std::vector<ValueType> types_of() {
    // The final `static_assert` depends on T, so it fires only when a field of an unlisted type is
    // logged. A new field type needs a branch here before its verb can be tested.
    if constexpr (std::is_same_v<T, std::string>) return {ValueType::Text};
    else if constexpr (std::is_same_v<T, std::int64_t>) return {ValueType::I64};
    else if constexpr (std::is_same_v<T, double>) return {ValueType::F64};
    else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::size_t>)
      return {ValueType::U64, ValueType::Usize};  // one type on this target
    else static_assert(!sizeof(T), "field type without a value type");
  }

  // Overload choice sorts the fields: bool takes this exact match, vectors and optionals take the
  // more specialised templates, and everything else falls to the plain `T&`. The references go
  // unused because only the type matters.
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

// One verb's declaration against the fields its value reads; out of the
// templates below so that its checks are compiled once, not once per verb.
void expect_verb_agrees(std::string_view group, const Command& sub, std::string_view value_name,
                        const FieldLog& log) {
  SCOPED_TRACE(std::string(group) + " " + std::string(sub.name()));
  EXPECT_EQ(sub.name(), value_name);
  EXPECT_FALSE(sub.about().empty());
  EXPECT_FALSE(sub.has_subcommands());
  // The loop uses one index for both lists, so their sizes must match first. It also makes order
  // part of the agreement: a value must read its fields in the order in which the arguments are
  // declared.
  ASSERT_EQ(log.fields.size(), sub.args().size());
  for (std::size_t k = 0; k < log.fields.size(); ++k) {
    const auto& f = log.fields[k];
    const Arg& a = sub.args()[k];
    SCOPED_TRACE(f.id);
    EXPECT_EQ(a.id(), f.id);
    EXPECT_FALSE(a.is_hidden());
    EXPECT_FALSE(a.is_secret());
    EXPECT_EQ(a.short_letter(), 0);
    if (f.is_flag) {
      EXPECT_EQ(a.action(), ArgAction::Flag);
      // The checks below are about values. A flag has an empty type list, so the type search would
      // always fail for it.
      continue;
    }
    // A 64-bit unsigned field accepts either unsigned declaration, because the C++ type alone
    // cannot tell which was meant.
    EXPECT_NE(std::find(f.types.begin(), f.types.end(), a.type()), f.types.end());
    EXPECT_EQ(a.action() == ArgAction::Repeated, f.is_list);
    // An optional or a list can show by itself that nothing was given. A default would hide that,
    // and a required argument would make the empty state unreachable.
    if (f.is_optional || f.is_list) {
      EXPECT_FALSE(a.is_required());
      EXPECT_FALSE(a.has_default());
    } else {
      // A plain field has no empty state, so the value must come from somewhere: resolve's `id` is
      // required, while lookup's `top_k` is defaulted to 8.
      EXPECT_TRUE(a.is_required() != a.has_default()) << "a plain field is required or defaulted, not both";
    }
  }
}

template <class Group, std::size_t... I>
void expect_group_agrees(std::string_view name, std::index_sequence<I...>) {
  const Command& g = group_command(name);
  // Verbs and alternatives are paired by position, so unequal counts must stop the test before
  // `subcommands()[K]` is indexed.
  ASSERT_EQ(g.subcommands().size(), Group::size) << name;
  // The fold below calls this once per index, from left to right, so K = 0 pairs the group's first
  // alternative with its first declared verb. An ASSERT that fails inside `expect_verb_agrees`
  // leaves only that function, and the remaining verbs are still checked.
  auto one = [&]<std::size_t K>() {
    using T = typename Group::template alternative<K>;
    // A default value is enough: `fields` runs only to report names and types to the log, and
    // nothing is parsed.
    T value{};
    FieldLog log;
    value.fields(log);
    expect_verb_agrees(name, g.subcommands()[K], T::kName, log);
  };
  (one.template operator()<I>(), ...);
}

template <class Group>
void expect_agrees(std::string_view name) {
  // Turns the number of alternatives into the indices 0 to size - 1, so a verb added to the group
  // type is covered without a change here.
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
  // The five builders share one signature, which lets the list deduce a single function pointer
  // type.
  for (auto add : {add_mem_library_verbs, add_mem_contradictions_verbs, add_mem_dedup_verbs, add_mem_entities_verbs,
                   add_mem_vault_verbs}) {
    Command c = add(Command("g"));
    // Descriptions, arguments and the rule that a verb is required belong to whoever creates the
    // group. A builder that set one of them would show up on this otherwise empty command.
    EXPECT_TRUE(c.about().empty());
    EXPECT_TRUE(c.long_about().empty());
    EXPECT_TRUE(c.args().empty());
    EXPECT_FALSE(c.is_subcommand_required());
  }
}

TEST(MemGroupsTree, BareGroupsShowTheirHelpWithVerbsInOrder) {
  // The order given is the order of declaration, with `help` listed after the group's own verbs.
  expect_bare_help_lists("library",
                         {"add", "card", "list", "remove", "add-text", "match", "add-url", "sync", "show", "help"});
  expect_bare_help_lists("contradictions", {"scan", "judge", "list", "resolve", "help"});
  expect_bare_help_lists("dedup", {"scan", "repair", "list", "clear", "help"});
  expect_bare_help_lists("entities", {"scan", "relations", "list", "page", "lookup", "clear", "help"});
  expect_bare_help_lists("vault", {"create", "update", "list", "show", "delete", "preview", "include", "exclude",
                                   "clear-override", "help"});
}

TEST(MemGroupsTree, VerbNamesMatchWholeAndExactly) {
  struct Case {
    Words words;
    std::string_view needle;
  };
  // Names are not completed, folded to lower case or matched across `_` and `-`: `res` is not
  // resolve, `Scan` is not scan and `add_text` is not add-text.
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
  // The counterpart of the first row: dedup does have a verb called `clear`, so the word refused
  // under vault is accepted here.
  EXPECT_TRUE(holds_alternative<mem_dedup_cmd::Clear>(read<mem_cmd::Dedup>({"dedup", "clear"})));
}

// --- what the reader guards when a tree and a value disagree ---------------

TEST(MemGroupsReader, ReportsMissingVerbUnknownVerbAndFirstMissingField) {
  const Command& contradictions_cmd = group_command("contradictions");
  {
    // Matches filled by hand bypass `parse`, which would answer a bare group with its help, so the
    // reader's own message can be seen.
    Matches m(contradictions_cmd);
    auto r = read_command<Holder<MemContradictionsCommand>>(m);
    // Stop unless reading failed, because the error is taken from the result next.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "a subcommand is required but one was not provided");
  }
  for (std::string_view name : {"Scan", "res"}) {
    static std::vector<Command> strays;  // outlive the matches that point at them
    // Adding the second name may move the first command in memory. Each `Matches` lives for one
    // round only, so none is left pointing at the old place; keep it inside the loop.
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
    // The verb must exist in the tree, as the result of the lookup is dereferenced unchecked.
    // Choosing it without adding any values creates a level that the parser would have refused.
    m.choose_subcommand(*contradictions_cmd.find_subcommand("resolve"));
    auto r = read_command<Holder<MemContradictionsCommand>>(m);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the following required argument was not provided: id");
  }
  {
    // The same guard on another group: include is chosen with no values, and its first missing
    // field is `name`.
    const Command& vault_cmd = group_command("vault");
    Matches m(vault_cmd);
    m.choose_subcommand(*vault_cmd.find_subcommand("include"));
    auto r = read_command<Holder<MemVaultCommand>>(m);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "the following required argument was not provided: name");
  }
}

}  // namespace
}  // namespace orv::cli
