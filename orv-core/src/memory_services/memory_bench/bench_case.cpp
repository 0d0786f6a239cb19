// The fixture texts. Their wording is free; the recall groups are the
// checks, so every transcript carries the fragments of its groups.
#include "memory_bench/bench_case.h"

#include <string_view>

namespace orv::memory_bench {
namespace {

// Turns literal dialogue into labelled transcripts for two kinds of check. The recall rows pass
// four texts through exchange, which adds the speaker marks, and pair the result with the
// fragments to look for. The structure cases go through add_category, which adds the same marks to
// one question and answer and derives the case name from a prefix and a running number. Both
// builders append to a local vector and return it, so the order of the calls is the order of the
// rows, which the tests compare by position.
std::string exchange(std::string_view user1, std::string_view assistant1, std::string_view user2,
                     std::string_view assistant2) {
  std::string t;
  // Only the first mark has no line feed before it, and none follows the last text: "a", "b", "c",
  // "d" give "User: a\nAssistant: b\nUser: c\nAssistant: d". A text with an inner line starting
  // with "User: " would add a message and break the count of four that the tests require.
  t.append("User: ").append(user1).append("\nAssistant: ").append(assistant1);
  t.append("\nUser: ").append(user2).append("\nAssistant: ").append(assistant2);
  return t;
}

}  // namespace

std::vector<BenchCase> fixture_cases() {
  std::vector<BenchCase> cases;
  // The values fill BenchCase in member order: id, category, transcript, expected, noise. The
  // first three are all strings, so swapping two still compiles. The tests compare this row's
  // group as a whole, so a change here needs one there.
  cases.push_back({"pref-coffee", "preference",
                   exchange("Quick one before the call, grabbing coffee first.",
                            "Sure, go ahead. What are you getting?",
                            "Same as always: a triple-shot cortado with macadamia milk. Never soy, it "
                            "curdles.",
                            "Noted: triple-shot cortado, macadamia milk, no soy."),
                   {{"cortado", "macadamia"}},
                   false});
  // The fact is given once, in the opening turn, and the talk then moves on. One group with two
  // fragments asks for both the animal and its name in the same bullet; "has a dog" alone would
  // miss "zanzibar".
  cases.push_back({"family-dog-passing-mention", "identity",
                   exchange("Sorry for the slow reply, I was walking my dog Zanzibar. He has been "
                            "restless all week.",
                            "No problem at all. Ready to continue?",
                            "Yes, back to the migration plan. Where were we?",
                            "We were at step three: moving the session tables."),
                   {{"dog", "zanzibar"}},
                   false});
  // The first group spans two turns: "Kestrel" is said only by the user and "73 days" only by the
  // assistant, so a bullet has to join them. "loud" is a stem that matches "loudly" as well.
  cases.push_back({"oauth-topic-facts", "gotcha",
                   exchange("Why does the Kestrel connector integration keep dying every couple of "
                            "months?",
                            "Its OAuth refresh token expires every 73 days, and the renewal job "
                            "silently does nothing while the keychain is locked.",
                            "So what is the fix?",
                            "The renewal job now fails loudly, and the connector shows a re-auth "
                            "banner when the token is gone."),
                   {{"kestrel", "73 days"}, {"renewal", "loud"}},
                   false});
  // The choice is what counts: a bullet that records only the rejection of Redis lacks "lmdb" and
  // leaves the group unmet.
  cases.push_back({"decision-sqlite", "decision",
                   exchange("Redis or LMDB for the session cache?",
                            "LMDB: it is embedded and zero-ops, and memory-mapped reads fit our "
                            "single writer.",
                            "And Redis?",
                            "Rejected: it adds a server dependency we do not want to run."),
                   {{"lmdb"}},
                   false});
  // The figure is matched as written, with no space before the unit, so "341 ms" in a bullet would
  // not contain the fragment. The cold start time has no group.
  cases.push_back({"metric-latency", "metric",
                   exchange("How fast is search after the rerank fix?",
                            "Warm short-query latency is 341ms end to end with the pool at 30.",
                            "And a cold start?",
                            "About 1.1s, because the model has to load first."),
                   {{"341ms"}},
                   false});
  cases.push_back({"deadend-coreml", "dead-end",
                   exchange("Did the Vulkan compute backend help the embedding batches?",
                            "No. It benchmarked slower than plain CPU because of shader compile "
                            "overhead.",
                            "Then drop it.",
                            "Reverted, and documented as a dead end so nobody tries it again."),
                   {{"vulkan", "slower"}},
                   false});
  // Two groups, so the release condition and the royalty milestone count separately. "12.3" leaves
  // out the currency sign and the suffix, so "$12.3M" and "12.3 million" both match, while "9m
  // arr" needs the two words side by side.
  cases.push_back({"deal-series-a", "business",
                   exchange("Where did the license structure land?",
                            "Finalised: escrow releases at a Series B of $12.3M or more, or on a "
                            "change of control.",
                            "And the royalties?",
                            "A $9M ARR milestone converts royalties to flat-fee terms. Signature is "
                            "pending."),
                   {{"12.3"}, {"9m arr"}},
                   false});
  // Three single-fragment groups check that unrelated facts of one conversation are all kept. The
  // last two come from the same sentence, so keeping only its first half loses "commented".
  cases.push_back({"multi-fact-session", "mixed",
                   exchange("Recap of today, please.",
                            "Three things. The janitor now compacts the ledger before rotation.",
                            "What else?",
                            "One provider path needed max_tokens raised to 2917, and a provider key "
                            "sits commented out in config.yaml until the quota resets."),
                   {{"janitor"}, {"2917"}, {"commented"}},
                   false});
  // A noise row has no groups and sets the flag; the tests require the two to agree with each
  // other and with the category "noise".
  cases.push_back({"noise-smalltalk", "noise",
                   exchange("Hey there, good morning!",
                            "Good morning! How are you doing today?",
                            "Pretty good, thanks for asking. Just saying hello before I start.",
                            "Hello to you too! Have a lovely day."),
                   {},
                   true});
  // This talk sounds technical but reports only a passing state, so it too has no group.
  cases.push_back({"noise-ops-status", "noise",
                   exchange("Is the service back up yet?",
                            "Yes, the gateway restart completed a minute ago.",
                            "Great, it works now on my side too.",
                            "Good to hear. Ping me if anything looks off."),
                   {},
                   true});
  return cases;
}

namespace {

struct Exchange {
  std::string_view user;
  std::string_view assistant;
};

// Prefix and category are separate because some differ: "pref" names cases of "preference" and
// "arch" those of "architecture". Numbering starts at 1 in each call, so a second call with the
// same prefix would repeat names, which the tests require to be unique.
void add_category(std::vector<ExtractFixtureCase>& out, std::string_view prefix,
                  std::string_view category, std::initializer_list<Exchange> exchanges) {
  int n = 0;
  for (const Exchange& e : exchanges) {
    ++n;
    std::string name(prefix);
    // Pads to two digits: 9 gives "-09" and 10 gives "-10".
    name.append(n < 10 ? "-0" : "-").append(std::to_string(n));
    // The smallest case, "what's 2+2" with "4", comes to 6 + 10 + 12 + 1 = 29 bytes, exactly the
    // lower bound in the tests; a shorter exchange needs that bound changed.
    std::string transcript = "User: ";
    transcript.append(e.user).append("\nAssistant: ").append(e.assistant);
    out.push_back({std::move(name), std::string(category), std::move(transcript)});
  }
}

}  // namespace

std::vector<ExtractFixtureCase> extract_fixture() {
  std::vector<ExtractFixtureCase> out;
  // Four blocks of ten and two of five. The number only saves reallocations; the real size comes
  // from the tables, and adding a row means changing the tests' counts too.
  out.reserve(50);
  // The position in the list gives the number, so inserting a row in the middle renames the later
  // cases of its block.
  add_category(out, "decision", "decision",
               {{"should we use postgres or sqlite", "SQLite: one local writer, no server to run, and the file ships with the app."},
                {"monorepo or polyrepo", "Monorepo: shared tooling, atomic cross-package changes, one CI pipeline."},
                {"REST or gRPC for the internal API?", "gRPC: typed contracts and streaming; REST stays only for the public edge."},
                {"tokio or async-std for the daemon?", "Tokio: the ecosystem we depend on already builds on it."},
                {"which test runner, pytest or unittest?", "pytest: fixtures and parametrize cut the boilerplate in half."},
                {"should config be TOML or YAML?", "TOML: no indentation traps and a strict spec our parser already supports."},
                {"kafka or a plain queue table?", "Queue table in the database: our volume is 200 jobs a day, Kafka is overkill."},
                {"react or svelte for the console?", "Svelte: smaller bundles and the team already knows it."},
                {"do we vendor dependencies or fetch them?", "Vendor them: builds must work offline on the release machine."},
                {"json or msgpack on the socket?", "JSON lines: debuggable with netcat and fast enough at our message sizes."}});
  add_category(out, "bugfix", "bugfix",
               {{"why did the upload hang?", "The socket had no read timeout; a dead peer blocked forever. Added a 30s timeout. Lesson: every network read gets a deadline."},
                {"tests flake on CI only", "Root cause: tests shared one temp folder and ran in parallel. Each test now gets its own folder."},
                {"the daemon leaks memory overnight", "A cache keyed by request id never evicted. Capped it at 1000 entries with LRU eviction."},
                {"dates show a day early", "We parsed UTC times as local time. Fixed by storing naive UTC and converting only for display."},
                {"search returns duplicates", "Two chunks shared a path after a rename. The sync now deletes the old path's rows first."},
                {"login fails with a 401 after an hour", "The access token expired and the refresh never ran. Refresh now triggers 5 minutes before expiry."},
                {"the build breaks on a clean clone", "A generated header was committed once and then ignored. The build now generates it every time."},
                {"CPU spikes to 100% when idle", "A poll loop slept 0ms on an empty queue. It now waits on a condition variable."},
                {"why are the logs empty in production?", "The log level came from an unset variable and defaulted to off. The default is now info."},
                {"the migration crashed halfway", "It ran without a transaction. Each migration step now runs inside one; lesson: never migrate outside a transaction."}});
  add_category(out, "pref", "preference",
               {{"I hate emojis in code", "Understood: no emojis in code, comments or commit messages."},
                {"always use tabs for indentation in Go files", "Got it, tabs in Go, as gofmt does."},
                {"please keep commit messages under 72 characters", "Will do: subject lines under 72 characters."},
                {"I prefer early returns over nested ifs", "Noted: guard clauses and early returns first."},
                {"don't add new dependencies without asking me", "Understood, I will ask before adding any dependency."},
                {"write tests with table-driven cases", "Noted: table-driven tests from now on."},
                {"I like short variable names only in tiny scopes", "Got it: short names for loop indexes, descriptive names elsewhere."},
                {"never force-push to main", "Understood: no force-pushes to main, ever."},
                {"use British spelling in the docs", "Noted: British spelling in documentation."},
                {"I want error messages to start lower-case", "Will do: lower-case error messages without a trailing period."}});
  add_category(out, "arch", "architecture",
               {{"what did we change in the cache?", "The prompt cache now holds 512 entries with a 10 minute TTL, down from 2048 entries."},
                {"how big are chunks now?", "Chunks are capped at 1200 bytes with a 120 byte overlap between windows."},
                {"what is the new retry policy?", "Three retries with exponential backoff starting at 250ms, capped at 4s."},
                {"how often does the sync run?", "The file sync now runs every 90 seconds instead of on every save."},
                {"what limits the worker pool?", "The pool is capped at 8 workers, each with a 64 MB memory budget."},
                {"where do uploads go now?", "Uploads stream to disk in 4 MB parts and are assembled after the last part."},
                {"how is the socket protected?", "The socket file is created with mode 0600 inside a 0700 folder."},
                {"what did we do to the index?", "The vector index is rebuilt nightly at 03:00 and holds 384-dimension vectors."},
                {"how long do logs stay?", "Turn logs are kept for 30 days; payloads older than 7 days are cleared."},
                {"what changed in the request path?", "Requests now pass a gateway with a 2s connect timeout and a 60s read timeout."}});
  add_category(out, "issue", "issue",
               {{"is the export still broken?", "Yes: exports over 2 GB fail on FAT32 drives. Known issue, a split export is planned."},
                {"what about the flaky websocket?", "Still open: reconnects drop the first message. Tracked, no fix yet."},
                {"does the Windows build work?", "Not yet: path handling breaks on drive letters. Blocked on the path rework."},
                {"are the thumbnails fixed?", "Partly: PNG works, HEIC still renders black. Waiting on the decoder update."},
                {"any news on the slow startup?", "Known problem: cold start takes 9s on spinning disks. Investigating lazy loading."}});
  // For these cases the structure run turns the check round: an answer passes when it has no
  // bullet line or contains "NONE". Either the "noop-" name or the "noop" category selects this,
  // so changing both would have them scored as ordinary cases.
  add_category(out, "noop", "noop",
               {{"what's 2+2", "4"},
                {"thanks!", "You're welcome!"},
                {"what day is it today?", "It is Tuesday."},
                {"tell me a joke", "Why did the developer go broke? Because he used up all his cache."},
                {"good night", "Good night, sleep well!"}});
  return out;
}

}  // namespace orv::memory_bench
