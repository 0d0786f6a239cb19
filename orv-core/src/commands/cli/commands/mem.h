// Command values of the `mem` group: one struct per sub-command, fields in
// the order the sub-command declares its arguments, and the nested groups
// (library, contradictions, dedup, entities, vault) holding their own values.
//
// Longer than a header should be because the group has 66 sub-commands and
// each value must sit beside the others in one OneOf; the structs are plain
// data and cost nothing until a translation unit reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/handler.h"
#include "cli/commands/mem_groups.h"
#include "cli/commands/traits.h"
#include "cli/parser/one_of.h"

namespace orv::cli::cmd {

namespace mem_cmd {

// Models the `mem` group as a closed set of plain values. A parse leaves one of them in the
// `MemCommand` inside `Mem`, and five of them hold a further choice of their own. `Mem::traits`
// answers for the chosen value, so phase and nets are declared per sub-command, and the `Mem`
// handler then passes the value to the overload for its type. A new sub-command therefore needs
// its struct, a place in `MemCommand` and a handler overload, and its `fields` must visit the
// arguments in their declared order.
struct Queues {
  static constexpr std::string_view kName = "queues";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  bool json = false;
  void fields(auto& f) { f("json", json); }
};

// Names a single chunk, unlike `UseShare` further down, which takes a span from `since` to
// `until`. The two are unrelated types with separate handlers in spite of the shared word.
struct Use {
  static constexpr std::string_view kName = "use";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string chunk_id;
  bool json = false;
  void fields(auto& f) {
    f("chunk_id", chunk_id);
    f("json", json);
  }
};

// The traits are fixed on this type for the whole nested group, whichever command
// `MemLibraryCommand` holds. Compare `Contradictions`, which derives its answer from the nested
// value.
struct Library {
  static constexpr std::string_view kName = "library";
  // Designated initializers must follow the order in which `CommandTraits` declares its members,
  // so `.phase` stays before `.nets`. A member that is not named keeps its default, which is what
  // happens to `nets` in the structs that give a phase alone.
  static constexpr CommandTraits kTraits{.phase = Phase::MemoryOnly, .nets = SafetyNets::None};
  MemLibraryCommand command;
  void fields(auto& f) { f.group(command); }
};

// There is no member for the text itself: `stdin` is a switch, not the content read. The handler
// has to do the reading, and a value of this type can be built and copied without touching the
// input.
struct Prompt {
  static constexpr std::string_view kName = "prompt";
  static constexpr CommandTraits kTraits{.phase = Phase::MemoryOnly};
  bool stdin = false;
  bool with_memories = false;
  void fields(auto& f) {
    f("stdin", stdin);
    f("with_memories", with_memories);
  }
};

// The types allow a session id, the switch, both or neither, so it is up to the handler to settle
// which source counts.
struct Flush {
  static constexpr std::string_view kName = "flush";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::optional<std::string> session_id;
  bool stdin = false;
  void fields(auto& f) {
    f("session_id", session_id);
    f("stdin", stdin);
  }
};

// With nothing typed after `mem setup`, the workspace is absent and both switches are false, a
// state the handler has to give a meaning to.
struct Setup {
  static constexpr std::string_view kName = "setup";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::optional<std::string> workspace;
  bool global = false;
  bool vscode = false;
  void fields(auto& f) {
    f("workspace", workspace);
    f("global", global);
    f("vscode", vscode);
  }
};

// Carries no data; the type alone tells `Promote`, `PromoteMicro` and `Compact` apart. Merging
// them into one empty struct would lose the word that was typed, and with it the choice of
// handler.
struct Promote {
  static constexpr std::string_view kName = "promote";
  static constexpr CommandTraits kTraits{.phase = Phase::MemoryOnly};
  void fields(auto&) {}
};

struct PromoteMicro {
  static constexpr std::string_view kName = "promote-micro";
  static constexpr CommandTraits kTraits{.phase = Phase::MemoryOnly};
  void fields(auto&) {}
};

struct Compact {
  static constexpr std::string_view kName = "compact";
  static constexpr CommandTraits kTraits{.phase = Phase::MemoryOnly};
  void fields(auto&) {}
};

// `budget` is optional here but a plain number in `Export`. Here the handler can tell a typed 0
// from nothing typed; there the two look the same.
struct Render {
  static constexpr std::string_view kName = "render";
  static constexpr CommandTraits kTraits{.phase = Phase::MemoryOnly};
  std::optional<std::string> project;
  // Absent: the renderer's own configured budget applies.
  std::optional<std::size_t> budget;
  bool write = false;
  bool json = false;
  void fields(auto& f) {
    f("project", project);
    f("budget", budget);
    f("write", write);
    f("json", json);
  }
};

struct ExtractGateway {
  static constexpr std::string_view kName = "extract-gateway";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase, .nets = SafetyNets::None};
  // The zero is the starting state of a value that no parse has filled. A plain number cannot show
  // whether it was typed, so a handler that needs to know that would need `std::optional`, as in
  // `Render`.
  std::uint32_t batches = 0;
  std::uint64_t sleep_secs = 0;
  void fields(auto& f) {
    f("batches", batches);
    f("sleep_secs", sleep_secs);
  }
};

struct Archive {
  static constexpr std::string_view kName = "archive";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  void fields(auto&) {}
};

// The switch starts out false, so a value built without a parse does not ask to force a live run.
struct Janitor {
  static constexpr std::string_view kName = "janitor";
  static constexpr CommandTraits kTraits{.phase = Phase::MemoryOnly};
  bool force_live = false;
  void fields(auto& f) { f("force_live", force_live); }
};

// Uses the same type name and the same word as the top-level `config` in lifecycle.h. `mem_cmd`
// keeps the types distinct, and they differ in more than place: that one takes a server name and
// asks for the core database, this one takes nothing and asks for memory only.
struct Config {
  static constexpr std::string_view kName = "config";
  static constexpr CommandTraits kTraits{.phase = Phase::MemoryOnly};
  void fields(auto&) {}
};

// Takes no arguments, so what it works on cannot be chosen through this value.
struct TestExtract {
  static constexpr std::string_view kName = "test-extract";
  static constexpr CommandTraits kTraits{.phase = Phase::MemoryOnly};
  void fields(auto&) {}
};

struct Refs {
  static constexpr std::string_view kName = "refs";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string query;
  bool json = false;
  void fields(auto& f) {
    f("query", query);
    f("json", json);
  }
};

struct ReindexRefs {
  static constexpr std::string_view kName = "reindex-refs";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  bool json = false;
  void fields(auto& f) { f("json", json); }
};

// `backend` and `backends` are two arguments whose keys differ by one letter. The first is a plain
// string; the second may be absent and is still one text, so a list typed into it reaches the
// handler unsplit.
struct BenchExtract {
  static constexpr std::string_view kName = "bench-extract";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase, .nets = SafetyNets::None};
  std::string backend;
  std::optional<std::string> reference;
  bool recall = false;
  std::optional<std::string> backends;
  bool json = false;
  std::optional<std::string> profiles;
  std::optional<std::string> transcripts;
  void fields(auto& f) {
    f("backend", backend);
    f("reference", reference);
    f("recall", recall);
    f("backends", backends);
    f("json", json);
    f("profiles", profiles);
    f("transcripts", transcripts);
  }
};

// Its switch points the other way from the one in `BackfillEventTime`: here `apply` must be given
// to ask for changes, there `dry_run` must be given to ask for none. Code copied from one to the
// other turns the default around.
struct BackfillTags {
  static constexpr std::string_view kName = "backfill-tags";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  bool apply = false;
  void fields(auto& f) { f("apply", apply); }
};

struct RecallBench {
  static constexpr std::string_view kName = "recall-bench";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  bool json = false;
  void fields(auto& f) { f("json", json); }
};

// Overlaps with `Context`, but the order of visits differs: here `top_k` comes second and `vault`
// fourth, there `vault` comes second and `top_k` third. A visitor that depends on order sees that
// difference, so the two `fields` bodies are not interchangeable.
struct Search {
  static constexpr std::string_view kName = "search";
  static constexpr CommandTraits kTraits{.phase = Phase::MemoryOnly};
  std::string query;
  std::size_t top_k = 0;
  std::optional<std::string> project;
  std::optional<std::string> vault;
  bool include_archived = false;
  // Kept as the text typed. This struct neither parses nor checks it, so a malformed value
  // surfaces later than the assignment.
  std::optional<std::string> as_of;
  std::optional<std::string> principal;
  std::optional<std::string> host;
  bool json = false;
  void fields(auto& f) {
    f("query", query);
    f("top_k", top_k);
    f("project", project);
    f("vault", vault);
    f("include_archived", include_archived);
    f("as_of", as_of);
    f("principal", principal);
    f("host", host);
    f("json", json);
  }
};

// Asks for the core database, though `Search` and `Context` on either side ask for memory only.
// Folding it into one of them would change the phase it runs under.
struct PageMatch {
  static constexpr std::string_view kName = "page-match";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string url;
  std::size_t top_k = 0;
  bool json = false;
  void fields(auto& f) {
    f("url", url);
    f("top_k", top_k);
    f("json", json);
  }
};

struct Context {
  static constexpr std::string_view kName = "context";
  static constexpr CommandTraits kTraits{.phase = Phase::MemoryOnly};
  std::string query;
  std::optional<std::string> vault;
  std::size_t top_k = 0;
  bool json = false;
  bool all_memory = false;
  std::optional<std::string> host;
  std::optional<std::string> principal;
  void fields(auto& f) {
    f("query", query);
    f("vault", vault);
    f("top_k", top_k);
    f("json", json);
    f("all_memory", all_memory);
    // `host` goes before `principal` here, the reverse of `Search`. Both are optional strings, so
    // exchanging them by position would compile without complaint.
    f("host", host);
    f("principal", principal);
  }
};

struct Profile {
  static constexpr std::string_view kName = "profile";
  static constexpr CommandTraits kTraits{.phase = Phase::MemoryOnly};
  bool regenerate = false;
  bool json = false;
  void fields(auto& f) {
    f("regenerate", regenerate);
    f("json", json);
  }
};

struct Keygen {
  static constexpr std::string_view kName = "keygen";
  static constexpr CommandTraits kTraits{.phase = Phase::MemoryOnly, .nets = SafetyNets::None};
  // A 32-bit count, while `Reembed` uses `std::size_t` for a member of the same name. Code shared
  // between the two has to mind the narrower range, which ends at 4294967295.
  std::uint32_t batches = 0;
  bool regen_misses = false;
  void fields(auto& f) {
    f("batches", batches);
    f("regen_misses", regen_misses);
  }
};

// A command of its own, separate from the `status` switch of `Reextract`: that switch travels
// inside a `Reextract` value and reaches a different handler overload.
struct ExtractStatus {
  static constexpr std::string_view kName = "extract-status";
  static constexpr CommandTraits kTraits{.phase = Phase::MemoryOnly};
  bool json = false;
  void fields(auto& f) { f("json", json); }
};

// `dry_run`, `revert` and `swap_model` are independent switches, so the struct can represent eight
// combinations and ranks none above another. A handler that reads one of them first thereby
// decides which wins.
struct Reembed {
  static constexpr std::string_view kName = "reembed";
  static constexpr CommandTraits kTraits{.phase = Phase::MemoryOnly, .nets = SafetyNets::None};
  std::size_t batch_size = 0;
  std::size_t batches = 0;
  bool dry_run = false;
  bool revert = false;
  bool swap_model = false;
  void fields(auto& f) {
    f("batch_size", batch_size);
    f("batches", batches);
    f("dry_run", dry_run);
    f("revert", revert);
    f("swap_model", swap_model);
  }
};

struct Reextract {
  static constexpr std::string_view kName = "reextract";
  static constexpr CommandTraits kTraits{.phase = Phase::MemoryOnly, .nets = SafetyNets::None};
  std::uint32_t batches = 0;
  bool status = false;
  void fields(auto& f) {
    f("batches", batches);
    f("status", status);
  }
};

struct Hygiene {
  static constexpr std::string_view kName = "hygiene";
  static constexpr CommandTraits kTraits{.phase = Phase::MemoryOnly};
  bool json = false;
  bool examples = false;
  bool by_scope = false;
  void fields(auto& f) {
    f("json", json);
    f("examples", examples);
    f("by_scope", by_scope);
  }
};

// `week` and `date` can both be set as far as the types go. `date` is unparsed text, so
// recognising a day that does not exist is not done here.
struct Digest {
  static constexpr std::string_view kName = "digest";
  static constexpr CommandTraits kTraits{.phase = Phase::MemoryOnly, .nets = SafetyNets::None};
  bool week = false;
  std::optional<std::string> date;
  bool dry_run = false;
  bool force = false;
  bool json = false;
  void fields(auto& f) {
    f("week", week);
    f("date", date);
    f("dry_run", dry_run);
    f("force", force);
    f("json", json);
  }
};

// `dry_run` and `undo` are two switches rather than one mode, which gives four states: neither,
// either one alone, and both together. `Forget` has the same pair, so a change to how the
// combination is read concerns both handlers.
struct ClassifyHidden {
  static constexpr std::string_view kName = "classify-hidden";
  static constexpr CommandTraits kTraits{.phase = Phase::MemoryOnly};
  bool dry_run = false;
  bool undo = false;
  bool json = false;
  void fields(auto& f) {
    f("dry_run", dry_run);
    f("undo", undo);
    f("json", json);
  }
};

// `until` may be absent, while `since` has no absent state. Both stay text at this level, and
// nothing here checks that one comes before the other.
struct UseShare {
  static constexpr std::string_view kName = "use-share";
  static constexpr CommandTraits kTraits{.phase = Phase::MemoryOnly};
  std::string since;
  std::optional<std::string> until;
  std::string by;  // one text, "lane,tag" included: the handler splits it
  bool json = false;
  void fields(auto& f) {
    f("since", since);
    f("until", until);
    f("by", by);
    f("json", json);
  }
};

// Three counts of the same type sit side by side, so positional initialization that swaps two of
// them still compiles. Naming the members, as in `.facts = 10, .runs = 3`, keeps a value built by
// hand readable and correct.
struct Health {
  static constexpr std::string_view kName = "health";
  static constexpr CommandTraits kTraits{.phase = Phase::MemoryOnly, .nets = SafetyNets::None};
  std::size_t facts = 0;
  std::size_t runs = 0;
  std::size_t top_k = 0;
  bool json = false;
  void fields(auto& f) {
    f("facts", facts);
    f("runs", runs);
    f("top_k", top_k);
    f("json", json);
  }
};

// `golden` and `db` are kept as strings, not as `std::filesystem::path` like `out` in `Rules`.
// Being optional, they also keep "not given" apart from an empty text.
struct RetrievalBench {
  static constexpr std::string_view kName = "retrieval-bench";
  static constexpr CommandTraits kTraits{.phase = Phase::MemoryOnly, .nets = SafetyNets::None};
  bool init = false;
  std::optional<std::string> golden;
  std::size_t top_k = 0;
  bool json = false;
  std::optional<std::string> db;
  std::size_t passes = 0;
  bool local = false;
  std::optional<std::string> scope;
  void fields(auto& f) {
    f("init", init);
    f("golden", golden);
    f("top_k", top_k);
    f("json", json);
    f("db", db);
    f("passes", passes);
    f("local", local);
    f("scope", scope);
  }
};

// Has the members of `RetrievalBench` without `top_k`, `passes` and `local`. The two types are not
// related by inheritance, so a helper for the five shared members has to be a template or take
// them one by one.
struct InjectBench {
  static constexpr std::string_view kName = "inject-bench";
  static constexpr CommandTraits kTraits{.phase = Phase::MemoryOnly, .nets = SafetyNets::None};
  bool init = false;
  std::optional<std::string> golden;
  bool json = false;
  std::optional<std::string> db;
  std::optional<std::string> scope;
  void fields(auto& f) {
    f("init", init);
    f("golden", golden);
    f("json", json);
    f("db", db);
    f("scope", scope);
  }
};

// `format` is free text: the type does not fix which words are accepted, so an unknown one can be
// stored here. An absent `out` is a different state from an empty path.
struct Rules {
  static constexpr std::string_view kName = "rules";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string vault;
  std::string format;
  std::optional<std::filesystem::path> out;
  void fields(auto& f) {
    f("vault", vault);
    f("format", format);
    f("out", out);
  }
};

// Input can be named through `path`, `url` or `stdin_json`, and the types let several of them be
// set, or none. The handler therefore cannot take one being set as proof that the others are not.
struct Import {
  static constexpr std::string_view kName = "import";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase, .nets = SafetyNets::None};
  std::string source;
  std::optional<std::filesystem::path> path;
  bool dry_run = false;
  bool digest = false;
  // A text, not a switch as the `extract` of `CaptureIde` is, although both are visited under the
  // same key.
  std::string extract;
  bool stdin_json = false;
  std::optional<std::string> url;
  void fields(auto& f) {
    f("source", source);
    f("path", path);
    f("dry_run", dry_run);
    f("digest", digest);
    f("extract", extract);
    f("stdin_json", stdin_json);
    f("url", url);
  }
};

// `remove`, `missing`, `prune_missing` and `force` are separate switches beside a directory that
// has no absent state. The struct does not stop two of them from being set together.
struct Scan {
  static constexpr std::string_view kName = "scan";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::filesystem::path dir;
  std::vector<std::string> glob;  // empty when none given: the handler's default is *.md
  // Empty means that no pattern was given. A vector needs no `std::optional` around it for that,
  // as long as "given but empty" need not be told apart.
  std::vector<std::string> exclude;
  bool remove = false;
  bool missing = false;
  bool prune_missing = false;
  bool force = false;
  void fields(auto& f) {
    f("dir", dir);
    f("glob", glob);
    f("exclude", exclude);
    f("remove", remove);
    f("missing", missing);
    f("prune_missing", prune_missing);
    f("force", force);
  }
};

struct BackfillEventTime {
  static constexpr std::string_view kName = "backfill-event-time";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  bool dry_run = false;
  bool force = false;
  void fields(auto& f) {
    f("dry_run", dry_run);
    f("force", force);
  }
};

struct ImportUndo {
  static constexpr std::string_view kName = "import-undo";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string job_id;
  void fields(auto& f) { f("job_id", job_id); }
};

// The key is "job" here but "job_id" in `ImportUndo`. Code that looks an argument up by its key
// has to know both spellings.
struct ExtractImport {
  static constexpr std::string_view kName = "extract-import";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase, .nets = SafetyNets::None};
  std::string job;
  std::uint32_t batches = 0;
  void fields(auto& f) {
    f("job", job);
    f("batches", batches);
  }
};

// The three optional texts keep "not given" apart from "given as empty", which a plain string such
// as `text` cannot do.
struct Store {
  static constexpr std::string_view kName = "store";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string text;
  std::optional<std::string> tag;
  std::optional<std::string> project;
  std::optional<std::string> url;
  bool json = false;
  void fields(auto& f) {
    f("text", text);
    f("tag", tag);
    f("project", project);
    f("url", url);
    f("json", json);
  }
};

// The payload is not part of the value. If it comes on standard input, the handler has to read it,
// since the struct carries no more than the switch.
struct CloudNotebook {
  static constexpr std::string_view kName = "cloud-notebook";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  bool stdin_json = false;
  void fields(auto& f) { f("stdin_json", stdin_json); }
};

// Has the same single member as `CloudNotebook`; the distinct type is what leads to a different
// handler.
struct CircleApply {
  static constexpr std::string_view kName = "circle-apply";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  bool stdin_json = false;
  void fields(auto& f) { f("stdin_json", stdin_json); }
};

// `stdin_json` and `json` are two independent keys. Setting one leaves the other as it was, so
// neither may be inferred from the other.
struct PrincipalApply {
  static constexpr std::string_view kName = "principal-apply";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  bool stdin_json = false;
  bool json = false;
  void fields(auto& f) {
    f("stdin_json", stdin_json);
    f("json", json);
  }
};

struct PrincipalFacts {
  static constexpr std::string_view kName = "principal-facts";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string principal;
  bool json = false;
  void fields(auto& f) {
    f("principal", principal);
    f("json", json);
  }
};

// The members match those of `PrincipalFacts` exactly, yet the types do not convert into one
// another, so a value meant for the facts overload cannot slip into the deleting one. There is no
// `dry_run` here as there is in `Forget`.
struct PrincipalDelete {
  static constexpr std::string_view kName = "principal-delete";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string principal;
  bool json = false;
  void fields(auto& f) {
    f("principal", principal);
    f("json", json);
  }
};

// Unlike `PrincipalFacts` and `PrincipalDelete`, this struct and `CircleFacts` have no `json`
// member, so a generic helper cannot assume one.
struct CircleDrop {
  static constexpr std::string_view kName = "circle-drop";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string circle_id;
  void fields(auto& f) { f("circle_id", circle_id); }
};

struct CircleFacts {
  static constexpr std::string_view kName = "circle-facts";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string circle_id;
  void fields(auto& f) { f("circle_id", circle_id); }
};

// `no_llm` is a negative switch: its starting state, false, leaves the model allowed, and code
// that needs the model tests `!command.no_llm`.
struct FillPlan {
  static constexpr std::string_view kName = "fill-plan";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  bool stdin_json = false;
  bool no_llm = false;
  void fields(auto& f) {
    f("stdin_json", stdin_json);
    f("no_llm", no_llm);
  }
};

// The chunk comes first and the URL second. Both are plain strings, so swapping them in an
// initializer compiles, and swapping the visits in `fields` would change the declared argument
// order.
struct PageLink {
  static constexpr std::string_view kName = "page-link";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string chunk_id;
  std::string url;
  bool json = false;
  void fields(auto& f) {
    f("chunk_id", chunk_id);
    f("url", url);
    f("json", json);
  }
};

// `host` has no absent state, unlike the `host` of `Search` and `Context`: there it may be left
// out, here it is what the command acts on.
struct Forget {
  static constexpr std::string_view kName = "forget";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string host;
  bool dry_run = false;
  bool undo = false;
  bool json = false;
  void fields(auto& f) {
    f("host", host);
    f("dry_run", dry_run);
    f("undo", undo);
    f("json", json);
  }
};

// An absent `id` can be represented, so the handler has to give a bare `mem unarchive` a meaning
// of its own.
struct Unarchive {
  static constexpr std::string_view kName = "unarchive";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::optional<std::string> id;
  bool dry_run = false;
  bool json = false;
  void fields(auto& f) {
    f("id", id);
    f("dry_run", dry_run);
    f("json", json);
  }
};

// Exactly one of `snippet` and `chunk_id` is set: the parser refuses both
// and neither.
struct Reject {
  static constexpr std::string_view kName = "reject";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  // The two optionals could form four combinations, and the parser lets two through. Code that
  // builds a `Reject` by hand has to keep the rule itself, for instance by setting `snippet` and
  // leaving `chunk_id` unset.
  std::optional<std::string> snippet;
  std::optional<std::string> chunk_id;
  bool json = false;
  void fields(auto& f) {
    f("snippet", snippet);
    f("chunk_id", chunk_id);
    f("json", json);
  }
};

// Either `wrong` is non-empty or `chunk_id` is set, never both.
struct Correct {
  static constexpr std::string_view kName = "correct";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string right;
  // An empty vector stands for "absent". With the wrong texts {"a", "b"}, `chunk_id` is unset;
  // with `chunk_id` set, `wrong.empty()` is true. Testing either one is therefore enough to tell
  // the two forms apart.
  std::vector<std::string> wrong;
  std::optional<std::string> chunk_id;
  std::optional<std::string> tag;
  bool json = false;
  void fields(auto& f) {
    f("right", right);
    f("wrong", wrong);
    f("chunk_id", chunk_id);
    f("tag", tag);
    f("json", json);
  }
};

// Every field may be absent at once; the handler decides what a bare
// `mem pin` means.
struct Pin {
  static constexpr std::string_view kName = "pin";
  // Asks for memory only, as `Edit`, `Unpin` and `Render` do, whereas `Reject` and `Correct` ask
  // for the core database. Code moved between these handlers may no longer find the phase it
  // relies on.
  static constexpr CommandTraits kTraits{.phase = Phase::MemoryOnly};
  std::optional<std::string> chunk_id;
  std::optional<std::string> text;
  // A plain string among optional neighbours, so it cannot report "not given" by being absent.
  std::string section;
  std::optional<std::string> project;
  bool import_curated = false;
  bool list = false;
  bool json = false;
  void fields(auto& f) {
    f("chunk_id", chunk_id);
    f("text", text);
    f("section", section);
    f("project", project);
    f("import_curated", import_curated);
    f("list", list);
    f("json", json);
  }
};

// Holds neither a chunk id nor a text, so what is edited and the new content have to come from
// somewhere other than this value.
struct Edit {
  static constexpr std::string_view kName = "edit";
  static constexpr CommandTraits kTraits{.phase = Phase::MemoryOnly};
  std::optional<std::string> project;
  bool dry_run = false;
  void fields(auto& f) {
    f("project", project);
    f("dry_run", dry_run);
  }
};

// `chunk_id` has no absent state here, while `Pin` makes it optional because a pin may be given by
// `text` instead.
struct Unpin {
  static constexpr std::string_view kName = "unpin";
  static constexpr CommandTraits kTraits{.phase = Phase::MemoryOnly};
  std::string chunk_id;
  bool json = false;
  void fields(auto& f) {
    f("chunk_id", chunk_id);
    f("json", json);
  }
};

struct Contradictions {
  static constexpr std::string_view kName = "contradictions";
  // Computed from the value instead of being a `kTraits` constant, so the nested choice can
  // influence the answer. A caller needs a filled object for this, not the type alone. The other
  // four nested groups fix one answer on their own type.
  CommandTraits traits() const { return chosen_traits(command, {}); }
  MemContradictionsCommand command;
  void fields(auto& f) { f.group(command); }
};

struct Dedup {
  static constexpr std::string_view kName = "dedup";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  MemDedupCommand command;
  void fields(auto& f) { f.group(command); }
};

// The constant speaks for the whole nested group. A nested command with other needs would call for
// the `traits()` form that `Contradictions` uses.
struct Entities {
  static constexpr std::string_view kName = "entities";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  MemEntitiesCommand command;
  void fields(auto& f) { f.group(command); }
};

struct CaptureIde {
  static constexpr std::string_view kName = "capture-ide";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase, .nets = SafetyNets::None};
  std::string source;
  // Because 0 turns the filter off, a window of zero hours cannot be expressed; 24 asks for one
  // day.
  std::uint64_t since_hours = 0;  // 0: no time filter
  std::size_t max_turns = 0;
  bool extract = false;
  bool backfill_projects = false;
  bool dry_run = false;
  bool json = false;
  void fields(auto& f) {
    f("source", source);
    f("since_hours", since_hours);
    f("max_turns", max_turns);
    f("extract", extract);
    f("backfill_projects", backfill_projects);
    f("dry_run", dry_run);
    f("json", json);
  }
};

// The argument is called `key`, not `chunk_id` as in `Use` or `Unpin`, and this struct puts no
// rule on its form. What it refers to is settled in the handler.
struct Get {
  static constexpr std::string_view kName = "get";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string key;
  bool json = false;
  void fields(auto& f) {
    f("key", key);
    f("json", json);
  }
};

struct Similar {
  static constexpr std::string_view kName = "similar";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string chunk;
  std::size_t top_k = 0;
  // The one floating-point argument in this header. As with the other numbers and the switches,
  // the initializer matters: without it, a value created as a plain local variable would start
  // with an indeterminate number.
  double min_cos = 0;
  bool same_scope_only = false;
  bool include_same_file = false;
  std::optional<std::string> project;
  bool json = false;
  void fields(auto& f) {
    f("chunk", chunk);
    f("top_k", top_k);
    f("min_cos", min_cos);
    f("same_scope_only", same_scope_only);
    f("include_same_file", include_same_file);
    f("project", project);
    f("json", json);
  }
};

// Has `format`, `out` and `vault` in common with `Rules`, but `vault` may be absent here and may
// not there, so the two cannot share code that reads it without a check.
struct Export {
  static constexpr std::string_view kName = "export";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  std::string format;
  std::optional<std::filesystem::path> out;
  std::optional<std::string> project;
  std::size_t budget = 0;
  bool include_imports = false;
  std::optional<std::string> vault;
  void fields(auto& f) {
    f("format", format);
    f("out", out);
    f("project", project);
    f("budget", budget);
    f("include_imports", include_imports);
    f("vault", vault);
  }
};

// The group of vault commands, not the `vault` text that `Search`, `Context`, `Rules` and `Export`
// take as an argument.
struct Vault {
  static constexpr std::string_view kName = "vault";
  static constexpr CommandTraits kTraits{.phase = Phase::CoreDatabase};
  MemVaultCommand command;
  void fields(auto& f) { f.group(command); }
};

}  // namespace mem_cmd

using MemCommand = OneOf<
    // queues … search
    mem_cmd::Queues, mem_cmd::Use, mem_cmd::Library, mem_cmd::Prompt, mem_cmd::Flush, mem_cmd::Setup,
    mem_cmd::Promote, mem_cmd::PromoteMicro, mem_cmd::Compact, mem_cmd::Render, mem_cmd::ExtractGateway,
    mem_cmd::Archive, mem_cmd::Janitor, mem_cmd::Config, mem_cmd::TestExtract, mem_cmd::Refs,
    mem_cmd::ReindexRefs, mem_cmd::BenchExtract, mem_cmd::BackfillTags, mem_cmd::RecallBench, mem_cmd::Search,
    // page-match … health
    mem_cmd::PageMatch, mem_cmd::Context, mem_cmd::Profile, mem_cmd::Keygen, mem_cmd::ExtractStatus,
    mem_cmd::Reembed, mem_cmd::Reextract, mem_cmd::Hygiene, mem_cmd::Digest, mem_cmd::ClassifyHidden,
    mem_cmd::UseShare, mem_cmd::Health,
    // retrieval-bench … circle-facts
    mem_cmd::RetrievalBench, mem_cmd::InjectBench, mem_cmd::Rules, mem_cmd::Import, mem_cmd::Scan,
    mem_cmd::BackfillEventTime, mem_cmd::ImportUndo, mem_cmd::ExtractImport, mem_cmd::Store,
    mem_cmd::CloudNotebook, mem_cmd::CircleApply, mem_cmd::PrincipalApply, mem_cmd::PrincipalFacts,
    mem_cmd::PrincipalDelete, mem_cmd::CircleDrop, mem_cmd::CircleFacts,
    // fill-plan … vault
    mem_cmd::FillPlan, mem_cmd::PageLink, mem_cmd::Forget, mem_cmd::Unarchive, mem_cmd::Reject, mem_cmd::Correct,
    mem_cmd::Pin, mem_cmd::Edit, mem_cmd::Unpin, mem_cmd::Contradictions, mem_cmd::Dedup, mem_cmd::Entities,
    mem_cmd::CaptureIde, mem_cmd::Get, mem_cmd::Similar, mem_cmd::Export, mem_cmd::Vault>;

// Has no `kTraits`, so the needs of `mem` are known once a sub-command is chosen. With `Search`
// chosen the phase is `MemoryOnly`, with `Store` it is `CoreDatabase`, and with `Contradictions`
// the question goes one level further down.
struct Mem {
  static constexpr std::string_view kName = "mem";
  // Each sub-command declares its own.
  CommandTraits traits() const { return chosen_traits(command, {}); }
  MemCommand command;
  void fields(auto& f) { f.group(command); }
};

// Handler of `mem`: runs the chosen sub-command's `handle` overload below,
// or answers that the sub-command is not available in this build.
orv::Status handle(const Mem& command, DispatchContext& context);

// Handlers of the `mem` sub-commands this build has, one line each,
// defined in cli/handlers/mem_*.cpp.
orv::Status handle(const mem_cmd::Archive& command, DispatchContext& context);
// The parameter type alone tells these overloads apart, so the order of the lines has no effect on
// which one runs.
orv::Status handle(const mem_cmd::ExtractStatus& command, DispatchContext& context);
orv::Status handle(const mem_cmd::Promote& command, DispatchContext& context);
orv::Status handle(const mem_cmd::PromoteMicro& command, DispatchContext& context);
orv::Status handle(const mem_cmd::Compact& command, DispatchContext& context);
// The qualifier matters: where lifecycle.h is included as well, plain `Config` in this namespace
// is the top-level command, and the line would redeclare that command's handler instead.
orv::Status handle(const mem_cmd::Config& command, DispatchContext& context);
orv::Status handle(const mem_cmd::Janitor& command, DispatchContext& context);
orv::Status handle(const mem_cmd::TestExtract& command, DispatchContext& context);
orv::Status handle(const mem_cmd::Flush& command, DispatchContext& context);
orv::Status handle(const mem_cmd::CaptureIde& command, DispatchContext& context);
orv::Status handle(const mem_cmd::Reject& command, DispatchContext& context);
orv::Status handle(const mem_cmd::Store& command, DispatchContext& context);
orv::Status handle(const mem_cmd::Correct& command, DispatchContext& context);
orv::Status handle(const mem_cmd::Forget& command, DispatchContext& context);
// The parameter is const while `fields` is not, so a handler can read the members but cannot run a
// visitor over the value without copying it first. This holds for the other overloads too.
orv::Status handle(const mem_cmd::Context& command, DispatchContext& context);
orv::Status handle(const mem_cmd::Search& command, DispatchContext& context);
orv::Status handle(const mem_cmd::Prompt& command, DispatchContext& context);
orv::Status handle(const mem_cmd::Setup& command, DispatchContext& context);
// Receives the group, not the nested choice: the command picked below it is inside
// `command.command`. The same goes for the overloads taking `Dedup`, `Contradictions`, `Vault` and
// `Library`.
orv::Status handle(const mem_cmd::Entities& command, DispatchContext& context);
orv::Status handle(const mem_cmd::Dedup& command, DispatchContext& context);
orv::Status handle(const mem_cmd::Contradictions& command, DispatchContext& context);
orv::Status handle(const mem_cmd::Get& command, DispatchContext& context);
orv::Status handle(const mem_cmd::Pin& command, DispatchContext& context);
orv::Status handle(const mem_cmd::Render& command, DispatchContext& context);
orv::Status handle(const mem_cmd::Edit& command, DispatchContext& context);
orv::Status handle(const mem_cmd::Unpin& command, DispatchContext& context);
orv::Status handle(const mem_cmd::Refs& command, DispatchContext& context);
orv::Status handle(const mem_cmd::Unarchive& command, DispatchContext& context);
orv::Status handle(const mem_cmd::PageLink& command, DispatchContext& context);
orv::Status handle(const mem_cmd::PageMatch& command, DispatchContext& context);
orv::Status handle(const mem_cmd::ReindexRefs& command, DispatchContext& context);
orv::Status handle(const mem_cmd::BackfillTags& command, DispatchContext& context);
orv::Status handle(const mem_cmd::BenchExtract& command, DispatchContext& context);
orv::Status handle(const mem_cmd::BackfillEventTime& command, DispatchContext& context);
orv::Status handle(const mem_cmd::Keygen& command, DispatchContext& context);
orv::Status handle(const mem_cmd::Reembed& command, DispatchContext& context);
orv::Status handle(const mem_cmd::Reextract& command, DispatchContext& context);
orv::Status handle(const mem_cmd::Digest& command, DispatchContext& context);
orv::Status handle(const mem_cmd::Hygiene& command, DispatchContext& context);
orv::Status handle(const mem_cmd::Scan& command, DispatchContext& context);
orv::Status handle(const mem_cmd::ClassifyHidden& command, DispatchContext& context);
orv::Status handle(const mem_cmd::Profile& command, DispatchContext& context);
orv::Status handle(const mem_cmd::Similar& command, DispatchContext& context);
orv::Status handle(const mem_cmd::InjectBench& command, DispatchContext& context);
orv::Status handle(const mem_cmd::RetrievalBench& command, DispatchContext& context);
orv::Status handle(const mem_cmd::Health& command, DispatchContext& context);
orv::Status handle(const mem_cmd::CircleApply& command, DispatchContext& context);
orv::Status handle(const mem_cmd::CircleFacts& command, DispatchContext& context);
orv::Status handle(const mem_cmd::CircleDrop& command, DispatchContext& context);
orv::Status handle(const mem_cmd::ImportUndo& command, DispatchContext& context);
orv::Status handle(const mem_cmd::ExtractImport& command, DispatchContext& context);
orv::Status handle(const mem_cmd::Import& command, DispatchContext& context);
orv::Status handle(const mem_cmd::Export& command, DispatchContext& context);
orv::Status handle(const mem_cmd::Vault& command, DispatchContext& context);
orv::Status handle(const mem_cmd::Rules& command, DispatchContext& context);
orv::Status handle(const mem_cmd::CloudNotebook& command, DispatchContext& context);
orv::Status handle(const mem_cmd::PrincipalApply& command, DispatchContext& context);
orv::Status handle(const mem_cmd::PrincipalFacts& command, DispatchContext& context);
orv::Status handle(const mem_cmd::PrincipalDelete& command, DispatchContext& context);
orv::Status handle(const mem_cmd::FillPlan& command, DispatchContext& context);
orv::Status handle(const mem_cmd::Library& command, DispatchContext& context);
orv::Status handle(const mem_cmd::Queues& command, DispatchContext& context);
orv::Status handle(const mem_cmd::Use& command, DispatchContext& context);
orv::Status handle(const mem_cmd::UseShare& command, DispatchContext& context);
orv::Status handle(const mem_cmd::RecallBench& command, DispatchContext& context);

// The chosen sub-command path below `mem`, words joined by a space:
// "search", "contradictions scan", "library add". Empty when nothing was
// chosen (a value that did not come from a parse).
std::string mem_path(const Mem& m);

}  // namespace orv::cli::cmd
