// The sub-commands of the groups nested in `mem`: library, contradictions,
// dedup, entities and vault. The `mem` tree creates each group command and
// sets its own texts and rules; these builders only append the verbs.
#include "cli/tree/mem_groups.h"

#include "cli/parser/command.h"

namespace orv::cli {

namespace {

// Describes the command lines of five `mem` groups as data: each builder in the unnamed namespace
// creates one Command, gives it help text and arguments and returns it by value, and no verb is
// run here. The five exported functions at the end receive a group's Command, append its finished
// verbs and return it, so a caller has to go on with the returned value. The builders share no
// state and can be called in any order. Argument ids are bare strings the compiler cannot check,
// so renaming one also affects whatever looks the parsed value up by that id.
Arg json_flag() { return Arg::flag("json"); }

// --- mem library -------------------------------------------------------------

Command library_add() {
  Command c("add");
  c.about("Ingest a document (or every supported document in a directory)");
  // Not marked repeated, so one run takes one path; several files go in through their directory.
  c.arg(Arg::positional("path").required().help("File or directory path"));
  c.arg(Arg::flag("watch").help("Re-sync this source when the file changes (P3 wires the scheduler job)"));
  c.arg(Arg::flag("inject").help(
      "Opt this source into the memory inject sweep. OFF by default (D-1): inject budget is for things the model "
      "cannot otherwise know about you; a document is something it can be SHOWN on demand"));
  c.arg(Arg::flag("recursive").help("Recurse into subdirectories when PATH is a directory"));
  c.arg(Arg::flag("no_cards").help(
      "Skip card generation. Cards cost ONE LLM call per document, so a 40-file directory add is 40 calls — this "
      "is the escape hatch when you want the text indexed now and the cards later (`mem library card`)"));
  // The cap limits cards, not documents. By these help texts a 40-file directory at the default of
  // 25 is ingested whole, with 25 cards made and 15 documents left un-carded for `mem library
  // card`.
  c.arg(Arg::option("max_cards")
            .type(ValueType::Usize)
            .default_value("25")
            .help("Cap cards generated in this run. Ingest is never blocked by the cap — documents past it land "
                  "un-carded and are visible as such in `list`"));
  return c;
}

// Follows up on adds that were capped or run with `no_cards`. There is no required argument:
// leaving out `--id` widens the run to the un-carded sources, still held to 25 calls by default,
// so 60 of them need three runs (25, 25, 10).
Command library_card() {
  Command c("card");
  c.about("Generate (or regenerate) cards for sources that have none");
  c.arg(Arg::option("id").type(ValueType::I64).help("Only this source id. Omit to card every un-carded source"));
  c.arg(Arg::flag("force").help("Re-card sources that already have one"));
  c.arg(Arg::option("max").type(ValueType::Usize).default_value("25").help("Cap LLM calls this run"));
  return c;
}

// The I64 ids that `remove` and `show` require, and that `card` and `sync` accept through `--id`,
// are read from this listing.
Command library_list() {
  Command c("list");
  c.about("List registered sources, with their broken / truncated / un-carded state");
  c.arg(json_flag());
  return c;
}

// The id is required and not repeated, so a call without one cannot mean "remove everything". That
// differs from `card` and `sync`, where a missing id widens the run.
Command library_remove() {
  Command c("remove");
  c.about("Remove ONE source: its chunks, its watermark, its row. Nothing else");
  c.arg(Arg::positional("id").required().type(ValueType::I64).help("Source id from `mem library list`"));
  return c;
}

// Title, URL and text file are required options, not positionals, so each is given by name and the
// title and URL cannot be swapped by order. No path or fetch is involved, hence no `watch` or
// `recursive` flag.
Command library_add_text() {
  Command c("add-text");
  c.about(
      "Ingest already-extracted text (§3.7.1 Lane B) — for pages localhost cannot fetch because they need the "
      "operator's session (Google Docs, Notion)");
  c.arg(Arg::option("title").required().help("Document title"));
  c.arg(Arg::option("url").required().help("Source URL, kept as provenance"));
  c.arg(Arg::option("text_file").required().help("File containing the extracted text; `-` reads stdin"));
  // This flag and the next use the same ids as in `add`, where their help texts stand.
  c.arg(Arg::flag("inject"));
  c.arg(Arg::flag("no_cards"));
  return c;
}

// The query is one positional that is not repeated, so a question of several words has to be
// quoted in the shell to arrive as a single argument.
Command library_match() {
  Command c("match");
  c.about(
      "Rank document CARDS against a question (§3.6 tier 1). Backs C-lite's page-aware matching and any client "
      "that wants \"which document is relevant\"");
  c.arg(Arg::positional("query").required().help("The question, or a page title"));
  c.arg(Arg::option("top_k").type(ValueType::Usize).default_value("3"));
  c.arg(json_flag());
  return c;
}

// Has no `watch` flag because a remote source is taken once, and no `max_cards` because a single
// document costs at most one card call, which `no_cards` already turns off.
Command library_add_url() {
  Command c("add-url");
  c.about(
      "Ingest a public URL — the gateway fetches and extracts it, so the browser extension never needs page access "
      "(§3.7.1 Lane A). One-shot: watching a remote source is P6");
  c.arg(Arg::positional("url").required().help(
      "http(s) URL of a document (pdf, docx, pptx, xlsx, csv, epub, md, txt)"));
  c.arg(Arg::flag("inject").help("Opt into the memory inject sweep (off by default, D-1)"));
  c.arg(Arg::flag("no_cards").help("Skip card generation (one LLM call)"));
  return c;
}

// `--id` and `--force` lift different limits. `--id` reaches a source that is not watched or not
// yet due, while `--force` lifts the interval and the skip of broken sources but, by its help, not
// the watch condition.
Command library_sync() {
  Command c("sync");
  c.about(
      "Re-check watched sources: re-index changed files, re-card them, and mark unreadable ones broken (once — a "
      "broken source is never re-queued)");
  c.arg(Arg::option("id").type(ValueType::I64).help("Only this source id, ignoring watch + interval"));
  c.arg(Arg::flag("force").help("Ignore the interval and the already-broken skip"));
  c.arg(Arg::flag("no_cards").help(
      "Skip card regeneration (a re-indexed document loses its card, so this leaves it visibly un-carded rather "
      "than spending an LLM call)"));
  c.arg(json_flag());
  return c;
}

// `card` and `body` are independent flags and nothing declared here excludes giving both. The
// command's help offers the card, the body or both, so each flag narrows the output.
Command library_show() {
  Command c("show");
  c.about("Show one source — its card, its body, or both. Backs the Library viewer");
  c.arg(Arg::positional("id").required().type(ValueType::I64).help("Source id from `mem library list`"));
  c.arg(Arg::flag("card").help("Only the routing card"));
  c.arg(Arg::flag("body").help("Only the document body"));
  c.arg(Arg::option("section").help("Return only body parts matching this (same filter `qc_doc_read` uses)"));
  // Usize leaves no room for a negative limit. With the default, a body of 250000 characters is
  // cut to its first 200000.
  c.arg(Arg::option("max_chars")
            .type(ValueType::Usize)
            .default_value("200000")
            .help("Truncate the body at this many characters"));
  c.arg(json_flag());
  return c;
}

// --- mem contradictions --------------------------------------------------------

Command contradictions_scan() {
  Command c("scan");
  c.about(
      "Pair import:% chunks with nearest first-party chunks (embedding cosine), LLM-judge same-slot/different-value "
      "conflicts, queue confirmed ones. Idempotent: judged pairs (either verdict) are never re-judged");
  // Only fresh LLM calls count against the cap. If 30 pairs come up and 10 were judged in earlier
  // runs, 20 calls are needed and the default of 25 covers them.
  c.arg(Arg::option("max_judgements")
            .type(ValueType::Usize)
            .default_value("25")
            .help("Cap on LLM judge calls this run (already-judged pairs are free)"));
  // This gate comes before the judge: a pair at 0.55 is dropped without a call, one at 0.65 can go
  // on to be judged. Lowering it makes more pairs compete for the same `max_judgements`.
  c.arg(Arg::option("min_cosine")
            .type(ValueType::F64)
            .default_value("0.6")
            .help("Minimum embedding cosine to consider a pair same-topic"));
  // Widens what is compared but leaves `max_judgements` at its own default, so a deliberate
  // re-scan usually needs both options set.
  c.arg(Arg::flag("full").help(
      "Ignore the incremental watermark and compare every pair again. The first run of a lane is full anyway; after "
      "that this is a deliberate re-scan and needs its own budget — the full cross product is what the 300 s task "
      "timeout was killing"));
  c.arg(Arg::flag("documents").help(
      "PLAN-DOCUMENT-LIBRARY §3.8 — compare DOCUMENTS against the operator's own facts and decisions instead of "
      "imports against everything. This is the lane that catches \"the contract says X, you decided Y\""));
  c.arg(Arg::flag("json").help("Emit JSON report"));
  return c;
}

// Second stage for rows that arrive as `candidate`: the verdict moves each one to `open` or
// dismisses it. Since judging runs oldest first, a backlog of 60 drains in three default runs of
// 25, 25 and 10.
Command contradictions_judge() {
  Command c("judge");
  c.about(
      "PLAN-CONFLICTS-SIGNAL-NOT-NUMBERS P0 — LLM-judge the `candidate` rows `fact_groups` proposed, promoting "
      "confirmed ones to `open` and dismissing the rest. `open` means \"a judge said so\"; this is what says so");
  c.arg(Arg::option("max_judgements")
            .type(ValueType::Usize)
            .default_value("25")
            .help("Cap on LLM judge calls this run. Candidates are judged oldest-first, so a capped run drains the "
                  "backlog rather than re-reading its head"));
  c.arg(Arg::flag("json").help("Emit JSON report"));
  return c;
}

// Supplies the queue entry ids that `resolve` takes. Without `--all` the resolved and no-conflict
// entries stay out of view.
Command contradictions_list() {
  Command c("list");
  c.about("List open contradictions (--all includes resolved/no-conflict entries)");
  c.arg(Arg::flag("all"));
  c.arg(json_flag());
  return c;
}

Command contradictions_resolve() {
  Command c("resolve");
  c.about(
      "Resolve: --keep native supersedes the import chunk; --keep import supersedes the first-party chunk (both "
      "reversible); --keep dismiss clears a false-positive entry, touching no chunk");
  c.arg(Arg::positional("id").required().type(ValueType::I64).help("Queue entry id (from `list`)"));
  // Required and without a default, because each answer has a different effect: the value names
  // the side that survives, so `import` supersedes the first-party chunk, and `dismiss` supersedes
  // neither. The accepted words appear only in help text here, so a new one must also be handled
  // where the verb runs.
  c.arg(Arg::option("keep").required().help("Which side wins: 'import', 'native', or 'dismiss' (not a conflict)"));
  c.arg(json_flag());
  return c;
}

// --- mem dedup -----------------------------------------------------------------

Command dedup_scan() {
  Command c("scan");
  c.about(
      "Cluster near-duplicate chunks (embedding cosine AND lexical-overlap gates), elect a canonical per group "
      "(pinned > provenance > prose-over-artifact > richer > recency), demote the rest at retrieval. Idempotent; "
      "human resolutions preserved");
  // Far stricter than the 0.6 of `contradictions scan`: there a pair need only share a topic, here
  // the chunks should say nearly the same thing.
  c.arg(Arg::option("min_cosine")
            .type(ValueType::F64)
            .default_value("0.88")
            .help("Minimum embedding cosine for a candidate pair"));
  // Both gates must pass. Jaccard is shared tokens over the union, so two chunks of 10 distinct
  // tokens sharing 6 score 6/14, about 0.43, and pass, while sharing 5 gives 5/15, about 0.33, and
  // the pair is rejected however high its cosine.
  c.arg(Arg::option("min_overlap")
            .type(ValueType::F64)
            .default_value("0.4")
            .help("Minimum token-Jaccard overlap (blocks same-topic/different-fact collapses)"));
  c.arg(json_flag());
  return c;
}

Command dedup_repair() {
  Command c("repair");
  c.long_about(
      "COHERENCE F51(b) — restore facts hidden only for arriving second.\n\n"
      "`reconcile`'s duplicate arm was first-writer-wins, so a later, RICHER phrasing was hidden behind an earlier, "
      "vaguer one — and because retrieval hard-filters `invalid_at IS NULL`, the vaguer copy is what got injected. "
      "Previews by default; `--apply` writes. Reversible via `mem dedup clear --chunk <id>`.");
  // Writing is opt-in: leaving the flag out gives the preview, so a mistyped or partial call
  // changes nothing. Keep that polarity if the flag is ever renamed.
  c.arg(Arg::flag("apply").help("Write the swap. Without this, prints what would change and exits"));
  // Counted as the hidden fact's surplus over the visible one. With 10 content tokens visible, a
  // hidden fact of 12 gains 2 and stays hidden, while one of 13 gains 3 and earns the swap.
  c.arg(Arg::option("min_gain")
            .type(ValueType::U64)
            .default_value("3")
            .help("Minimum extra content tokens the hidden fact must carry to earn the swap. Below this it is a "
                  "rephrasing, not a richer fact"));
  c.arg(json_flag());
  return c;
}

Command dedup_list() {
  Command c("list");
  c.about("Show fact groups (canonical + demoted members), largest first");
  // Groups come largest first, so the limit cuts off the smallest ones.
  c.arg(Arg::option("limit").type(ValueType::U64).default_value("20"));
  c.arg(json_flag());
  return c;
}

Command dedup_clear() {
  Command c("clear");
  c.about(
      "Reverse demotions: `--chunk <id>` ungroups one chunk/group; no flag clears every near-dup group (human "
      "resolutions are kept either way)");
  // Leaving this out selects the wide form, clearing every near-dup group. Chunk ids are declared
  // without a ValueType here and in the vault verbs, unlike the I64 ids of sources, queue entries
  // and entities.
  c.arg(Arg::option("chunk"));
  c.arg(json_flag());
  return c;
}

// --- mem entities --------------------------------------------------------------

Command entities_scan() {
  Command c("scan");
  c.about(
      "Extract entity candidates (orgs, @handles, name bigrams), collapse aliases (deterministic merges + a capped "
      "LLM pass over co-occurring pairs), rebuild the alias/mention tables. Prior merges are preserved");
  c.arg(Arg::flag("no_llm").help("Skip the LLM alias pass (deterministic merges only)"));
  // Bounds only the LLM pass. The deterministic merges are not counted, and with `no_llm` the
  // value has nothing to limit.
  c.arg(Arg::option("max_llm_pairs")
            .type(ValueType::Usize)
            .default_value("40")
            .help("Cap on co-occurring pairs sent to the LLM judge in one scan"));
  c.arg(json_flag());
  return c;
}

// Because a 'none' verdict is recorded too, repeated runs move on to new pairs: 24 eligible pairs
// take three default runs of 10, 10 and 4. A pair seen together in a single memory falls below the
// default `min_shared` of 2.
Command entities_relations() {
  Command c("relations");
  c.about(
      "Judge how co-mentioned names are actually related (PLAN P5) — one capped LLM batch. Verdicts are recorded "
      "whatever they are ('none' included), so re-running never re-spends a call on a judged pair");
  c.arg(Arg::option("min_shared")
            .type(ValueType::I64)
            .default_value("2")
            .help("Only consider pairs sharing at least this many memories"));
  c.arg(Arg::option("limit").type(ValueType::Usize).default_value("10").help("Cap on pairs judged in this run"));
  c.arg(json_flag());
  return c;
}

Command entities_list() {
  Command c("list");
  c.about("Entities with their aliases and mention counts, most-mentioned first");
  c.arg(Arg::option("limit").type(ValueType::Usize).default_value("20"));
  // Changes both order and contents: an entity of a kind without a page drops out even if its raw
  // count is the highest.
  c.arg(Arg::flag("ranked").help(
      "PLAN-PEOPLE-PAGES P1 — order by recency-weighted mentions (the ranker's own step function) instead of raw "
      "count, and restrict to the kinds that get a page (person, org, project)"));
  c.arg(Arg::option("kinds").default_value("").help(
      "With --ranked: comma-separated kinds (default person,org,project)"));
  c.arg(json_flag());
  return c;
}

// Takes the numeric entity id; finding an entity by name is the job of `lookup`.
Command entities_page() {
  Command c("page");
  c.about(
      "PLAN-PEOPLE-PAGES P0 — one entity's page: aliases, mentions by host, newest facts (contact details masked), "
      "typed relations, open loops. The same struct the console tab and the daemon socket serve");
  c.arg(Arg::positional("id").required().type(ValueType::I64));
  c.arg(json_flag());
  return c;
}

// Names come in three ways: listed as positionals, mined from `text` in addition to those, or
// replaced by the `top` ranking. None is marked required, since each can stand without the others.
Command entities_lookup() {
  Command c("lookup");
  c.about(
      "PLAN-PEOPLE-PAGES P2 — what `qc_entities_lookup` returns: names → entities → newest facts. Read-only; an "
      "unknown name is reported, never created");
  c.arg(Arg::positional("names").repeated().help("Names to resolve (or one JSON array / newline-separated string)"));
  c.arg(Arg::option("text").help(
      "Free text to mine for names as well (a calendar event list, an e-mail) — attendee displayName/email values "
      "and capitalised names"));
  // Has no default, unlike `top_k`, because giving it switches the mode; a default would make a
  // plain name lookup look like a ranking request.
  c.arg(Arg::option("top").type(ValueType::Usize).help(
      "Instead of names: the N entities the People list ranks highest right now, with their facts (\"who mattered "
      "this week\")"));
  c.arg(Arg::option("kinds").default_value("").help("With --top: comma-separated kinds (default person,org,project)"));
  c.arg(Arg::option("top_k").type(ValueType::Usize).default_value("8"));
  c.arg(json_flag());
  return c;
}

// Offers no selector, so it is all or nothing, unlike `dedup clear` with its `--chunk`.
Command entities_clear() {
  Command c("clear");
  c.about("Drop all entity/alias/mention rows (query expansion turns off until the next scan)");
  c.arg(json_flag());
  return c;
}

// --- mem vault -----------------------------------------------------------------

// A rule list: repeatable, each value split at commas, pieces kept as typed.
Arg vault_list(std::string_view id) { return Arg::option(id).repeated().delimiter(','); }

Command vault_create() {
  Command c("create");
  c.about("Create a vault from rules");
  c.arg(Arg::positional("name").required());
  // `--scopes web,capture:ide` and `--scopes web --scopes capture:ide` yield the same two entries.
  // Pieces are not trimmed, so a quoted "web, capture:ide" gives a second entry that starts with a
  // space.
  c.arg(vault_list("scopes").help("Scope prefixes, comma-separated (e.g. \"web,capture:ide\")"));
  c.arg(vault_list("tags").help("Chunk tags, comma-separated (e.g. \"DECISION,PREF\")"));
  c.arg(Arg::option("project").help("Strict project-id match (global chunks NOT swept in)"));
  // The one axis that widens membership instead of narrowing it: a chunk qualifies through the
  // project id or through a pinned scope, and `hosts` and the other axes then apply on top. With 5
  // chunks stamped and 20 others in a pinned scope, the leg holds 25.
  c.arg(vault_list("pinned_scopes")
            .help("PLAN-PROJECT-VAULTS §4.1 — scopes UNIONed with the project leg, so a project vault can carry "
                  "chunks that were never stamped with its id (which is most of them). Ignored without --project"));
  c.arg(Arg::option("since_days").type(ValueType::I64).help("Only chunks from the last N days"));
  // This flag and the next are off unless given, so leaving them out yields the narrower vault.
  c.arg(Arg::flag("include_imports").help("Allow import:% chunks (default: excluded)"));
  c.arg(Arg::flag("include_profile")
            .help("Carry the reflected pinned profile in `mem context` for this vault (default: off — the profile is "
                  "distilled from ALL memory, so sending it through a vault to external AIs is an explicit "
                  "per-vault opt-in)"));
  c.arg(vault_list("hosts").help(
      "PLAN-MEMORY-ON-EVERY-PAGE P4 — page hosts, comma-separated (e.g. \"example.com,example.org\"): only memories "
      "stamped from these sites (or their subdomains). ANDs with the other axes"));
  c.arg(json_flag());
  return c;
}

// Declares the same ten arguments as `vault_create`, with the same ids. Keep the two in step: a
// rule added only there could be set at creation but not replaced here.
Command vault_update() {
  Command c("update");
  c.about("Replace a vault's rules (overrides are kept)");
  c.arg(Arg::positional("name").required());
  c.arg(vault_list("scopes"));
  c.arg(vault_list("tags"));
  c.arg(Arg::option("project"));
  c.arg(vault_list("pinned_scopes").help("Scopes UNIONed with the project leg (§4.1). Ignored without --project"));
  c.arg(Arg::option("since_days").type(ValueType::I64));
  c.arg(Arg::flag("include_imports"));
  c.arg(Arg::flag("include_profile").help("Carry the reflected pinned profile in `mem context` for this vault"));
  c.arg(vault_list("hosts").help("Page hosts, comma-separated (see `create --hosts`)"));
  c.arg(json_flag());
  return c;
}

// The function carries a suffix because `vault_list` is already the helper that builds rule-list
// arguments; the verb typed by the user is still `list`.
Command vault_list_verb() {
  Command c("list");
  c.about("List vaults");
  c.arg(json_flag());
  return c;
}

// show, delete and preview: one vault by name.
Command vault_named(std::string_view name, std::string_view about) {
  // The callers pass string literals, which live as long as the program. Keep to that, because a
  // string_view does not own its text.
  Command c(name);
  c.about(about);
  c.arg(Arg::positional("name").required());
  c.arg(json_flag());
  return c;
}

// include, exclude and clear-override: one chunk in one vault.
Command vault_chunk(std::string_view name, std::string_view about) {
  Command c(name);
  c.about(about);
  // Positionals are filled in the order they are declared, so the vault name comes first and the
  // chunk id second.
  c.arg(Arg::positional("name").required());
  c.arg(Arg::positional("chunk_id").required());
  c.arg(json_flag());
  return c;
}

}  // namespace

// The chain's result is discarded and `c` is returned, which relies on `subcommand` changing `c`
// in place and returning a reference to it. The builders rely on `arg` in the same way. A new
// library verb needs its builder above and one more link here.
Command add_mem_library_verbs(Command c) {
  c.subcommand(library_add())
      .subcommand(library_card())
      .subcommand(library_list())
      .subcommand(library_remove())
      .subcommand(library_add_text())
      .subcommand(library_match())
      .subcommand(library_add_url())
      .subcommand(library_sync())
      .subcommand(library_show());
  return c;
}

// Listed in the order an entry passes through them: scanned, judged, listed, resolved.
Command add_mem_contradictions_verbs(Command c) {
  c.subcommand(contradictions_scan())
      .subcommand(contradictions_judge())
      .subcommand(contradictions_list())
      .subcommand(contradictions_resolve());
  return c;
}

// Names such as `list`, `scan` and `clear` recur in other groups without clashing, because each
// set is attached to its own group's Command.
Command add_mem_dedup_verbs(Command c) {
  c.subcommand(dedup_scan()).subcommand(dedup_repair()).subcommand(dedup_list()).subcommand(dedup_clear());
  return c;
}

Command add_mem_entities_verbs(Command c) {
  c.subcommand(entities_scan())
      .subcommand(entities_relations())
      .subcommand(entities_list())
      .subcommand(entities_page())
      .subcommand(entities_lookup())
      .subcommand(entities_clear());
  return c;
}

// Six of the nine verbs come from the two shared builders and differ only in name and help. One
// that needs a further argument should get its own builder, since a change to a shared one reaches
// all its verbs.
Command add_mem_vault_verbs(Command c) {
  c.subcommand(vault_create())
      .subcommand(vault_update())
      .subcommand(vault_list_verb())
      .subcommand(vault_named("show", "Show one vault's rules + overrides"))
      .subcommand(vault_named("delete", "Delete a vault (memory itself is untouched)"))
      .subcommand(vault_named("preview", "Resolve membership: totals by scope/tag + the exact chunk-id list"))
      .subcommand(vault_chunk("include", "Force one chunk into the vault regardless of rules"))
      .subcommand(vault_chunk("exclude", "Force one chunk out of the vault regardless of rules"))
      .subcommand(vault_chunk("clear-override", "Clear a per-chunk override (rules decide again)"));
  return c;
}

}  // namespace orv::cli
