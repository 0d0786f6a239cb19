// The `mem` command: every memory sub-command with its arguments and help,
// in the order the help of `mem` lists them, and the nested groups whose
// own sub-commands come from their builders.
//
// Longer than a source file should be: the 66 sub-commands carry long help
// texts that belong together in one declared order; splitting them would
// only scatter that order over several files.
#include "cli/commands/mem.h"

#include <string>

#include "cli/parser/command.h"
#include "cli/tree/groups.h"
#include "cli/tree/mem_groups.h"

namespace orv::cli {

// Describes the `mem` command line to the parser and turns a parsed `Mem` value back into the
// words that selected it. Small builder functions return finished Commands by value, add_mem_verbs
// attaches them in a fixed order, and mem_command does this for a caller that already holds the
// Command. Nested groups start as a bare named Command, get their verbs from an included builder,
// and then have their texts overwritten here. Nothing runs a sub-command: the declarations hold
// names, value types, defaults, relations between arguments and help. After parsing, mem_path
// follows the chosen values down through append_path. The builders share no state, so they can be
// called in any order, but the order of attachment counts.
Command add_mem_verbs(Command mem);

namespace {

// ---- queues … search ----

Command queues() {
  // The string is the word a user or hook types after `mem`, so changing it breaks callers. The
  // C++ function name is local to this tree and may differ, as capture_ide() and export_() do.
  Command c("queues");
  c.arg(Arg::flag("json").help("Print JSON only"));
  c.about(
      "The two queues the use ledger produces: facts that are load-bearing in the prompt and never load-bearing in "
      "an answer, and facts the person has corrected more than once (PLAN-LOOPS P2). Both ASK; neither deletes");
  return c;
}

Command use() {
  Command c("use");
  // The help of `get` and `similar` gives the shape of a chunk id as `path:line:hash8`. No value
  // type is set here, so nothing in this declaration checks that shape; an id that matches no
  // chunk is a matter for the code that looks it up.
  c.arg(Arg::positional("chunk_id").required().help("The chunk id"));
  c.arg(Arg::flag("json").help("Print JSON only"));
  c.about(
      "What happened to one fact after it was injected — injected / cited / corrected, and on which hosts "
      "(PLAN-LOOPS-THAT-READ-THE-RECEIPTS P1)");
  return c;
}

Command library() {
  // The name is fixed before the builder sees the Command, so the builder only adds verbs and
  // cannot be relied on for naming. The nested groups further down are made the same way.
  Command c = add_mem_library_verbs(Command("library"));
  c.subcommand_required();
  // Both texts set: they replace whatever the builder may have put there.
  c.about("PLAN-DOCUMENT-LIBRARY (0.6.23) — documents as first-class memory");
  // This group keeps a long text of its own, which is why it does not go through nested(): that
  // helper overwrites the long text. The opening line is the same as the short text above, so a
  // change to one needs the same change in the other.
  c.long_about(
      "PLAN-DOCUMENT-LIBRARY (0.6.23) — documents as first-class memory.\n\n"
      "Ingest the formats people actually keep context in (pdf, docx, pptx, xlsx, csv, epub, md, txt), not just "
      "`*.md`. A separate noun from `mem scan` (D-2): scan is one-shot, a library source is managed and surgically "
      "removable.");
  return c;
}

Command prompt() {
  Command c("prompt");
  c.arg(Arg::flag("stdin").help("Read hook JSON from stdin"));
  // Argument ids are written with underscores, while the help texts spell the typed form with
  // dashes, as in `chunk_id` and `--chunk-id`. Calls that relate arguments, such as conflicts_with
  // and required_unless, take the underscore id.
  c.arg(Arg::flag("with_memories").help("Output relevant memories as JSON context"));
  c.about("Buffer a prompt and optionally return relevant memories (UserPromptSubmit hook)");
  return c;
}

Command flush() {
  Command c("flush");
  // The default is named only in the help. With no default_value call the option is simply absent
  // when not typed, and the code that runs the command has to pick the most recent session itself.
  // The same holds wherever a help text names a default that the declaration does not set.
  c.arg(Arg::option("session_id").help("Session ID (default: most recent)"));
  c.arg(Arg::flag("stdin").help("Read hook JSON from stdin (transcript_path)"));
  c.about("Flush conversation to memory (SessionEnd hook, manual)");
  return c;
}

Command setup() {
  Command c("setup");
  c.arg(Arg::option("workspace"));
  c.arg(Arg::flag("global").help("Write hooks to ~/.claude/ (global) instead of .claude/ (project)"));
  c.arg(Arg::flag("vscode").help("Install Claude Code extension for VS Code"));
  c.about("Create workspace, seed templates, or configure Claude Code hooks");
  return c;
}

Command render() {
  Command c("render");
  c.arg(Arg::option("project").help("Render for this gateway project id (default: global)"));
  // Left without a declared default, so the runner can tell "no budget given" from any number. The
  // `budget` of `export` differs on both counts: it falls back to 40000 and counts characters,
  // where this one counts bytes.
  c.arg(Arg::option("budget").type(ValueType::Usize).help("Byte budget"));
  c.arg(Arg::flag("write").help("Write the GLOBAL rendering to .orv/workspace/MEMORY.md"));
  c.arg(Arg::flag("json").help("Emit JSON {markdown, counts} instead of markdown"));
  c.about(
      "PLAN-DYNAMIC-MEMORY-MD — render MEMORY.md from memory.db (pinned → project → global). Prints the markdown; "
      "`--write` also refreshes the global snapshot at .orv/workspace/MEMORY.md");
  return c;
}

Command extract_gateway() {
  Command c("extract-gateway");
  // Defaults are passed as text and read through the declared value type, so "1" has to be valid
  // for U32. The help repeats the figure by hand, so both must be changed together.
  c.arg(Arg::option("batches")
            .type(ValueType::U32)
            .default_value("1")
            .help("Number of cycles to run (each pulls up to 200 messages). Default 1"));
  // Sleeps fall between cycles, not after the last one. By the figures in these help texts,
  // `--batches 25` pulls at most 25 × 200 = 5000 messages and pauses 24 times, which at 30 seconds
  // each adds 720 seconds, or 12 minutes, to the run.
  c.arg(Arg::option("sleep_secs")
            .type(ValueType::U64)
            .default_value("30")
            .help("Sleep between cycles when batches > 1, in seconds. Default 30"));
  c.about(
      "Run the gateway memory extractor — reads new gateway_messages rows since the watermark, batches by "
      "conversation, runs LLM extraction, writes bullets to today's daily log + indexes into memory.db. Default "
      "`--batches 1` (single cycle). Use `--batches 25` for backfill after upgrade so the historical gateway turns "
      "get processed");
  return c;
}

Command janitor() {
  Command c("janitor");
  // This flag is the only input the parser knows about. The ORV_JANITOR_DRY_RUN variable mentioned
  // in the help is not declared as an argument, so how the two combine is settled where the
  // command runs, not here.
  c.arg(Arg::flag("force_live").help("Skip the auto dry-run progression and force a live run (DESTRUCTIVE)"));
  c.about(
      "Run the memory janitor (autoDream consolidation pass — orient → signal → consolidate → prune). Respects "
      "ORV_JANITOR_DRY_RUN env var.");
  return c;
}

Command refs() {
  Command c("refs");
  c.arg(Arg::positional("query").required().help(
      "Anchor or substring to look up (e.g. \"§B3a\", \"PLAN-RELEASE\", \"chunker\")"));
  c.arg(Arg::flag("json").help("Output as JSON instead of table"));
  c.about("Show memory references matching an anchor/path (§B3a, PLAN-X.md, src/foo, etc.)");
  return c;
}

// Partner of `refs`: that command reads references, and this one rebuilds the table they are kept
// in. It takes no anchor or path to narrow the work, so a run covers every chunk.
Command reindex_refs() {
  Command c("reindex-refs");
  c.arg(Arg::flag("json").help("Output as JSON instead of summary line"));
  c.about(
      "Re-extract and resolve cross-document references for every existing memory chunk, repopulating the "
      "memory_refs table. Use after upgrading the resolver so refs that were written with target=null get resolved "
      "against the current workspace state");
  return c;
}

// One command with several modes, chosen by which options are present: structure only by default,
// comparison with `--reference`, golden facts with `--recall`, provider parity with `--recall
// --backends`, and prompt profiles with `--profiles`. The help says which option wins when two are
// given, but no conflict is declared, so such combinations parse and the precedence must be kept
// by the code that runs the benchmark.
Command bench_extract() {
  Command c("bench-extract");
  // The default is the literal word `default`, not an absent value. The runner therefore receives
  // a string in every case and has to recognise this word alongside the provider names.
  c.arg(Arg::option("backend").default_value("default").help(
      "Provider to bench — anthropic, ollama, openai, google, groq, deepseek, xai, mistral, claude, or "
      "\"default\""));
  c.arg(Arg::option("reference").help(
      "Reference provider for cosine-compare mode (typically \"anthropic\" or \"claude\"). Omit for "
      "structure-only"));
  c.arg(Arg::flag("recall").help(
      "P4 recall mode: golden transcripts with expected facts. Measures \"did extraction capture what a careful "
      "human would?\" instead of structural validity. Ignores --reference"));
  c.arg(Arg::option("backends").help(
      "P4 v1.1 parity mode (with `--recall`): comma-separated provider list (e.g. \"claude,anthropic,ollama\"). "
      "Runs the golden set per provider and prints the parity table; the bar is every provider within 20 points of "
      "the best. Overrides --backend"));
  c.arg(Arg::flag("json").help("Output as JSON instead of table"));
  // The cost is a product: two profiles over ten transcripts make 2 × 10 = 20 model calls.
  // Transcripts added through `--transcripts` raise the second factor, so each added one costs a
  // call for every profile listed.
  c.arg(Arg::option("profiles").help(
      "PLAN-MEMORIES-ARE-FACTS-NOT-WORK-LOGS P2 — A/B extraction prompt profiles (comma list, e.g. "
      "\"standard,facts-plus\") over one fixed transcript set through the production extraction path. Prints "
      "bullets by kind, output size and the G2 verdict. Makes one model call per transcript per profile"));
  c.arg(Arg::option("transcripts").help(
      "With `--profiles`: add a local JSONL file of real transcripts, one object per line with keys name, source, "
      "coding and messages (a list). Personal data — keep the file under .orv/, never in the repo"));
  // Two thresholds act together in comparison mode. With the 50 prompts of the fixture, 80% means
  // that at least 40 must each reach a cosine of 0.85. A high average does not help: 39 perfect
  // scores and 11 at 0.84 still fail.
  c.about(
      "Run memory-extraction quality benchmark against the 50-prompt fixture. Without --reference: structure-only "
      "mode (bullet counts, Why:/How presence). With --reference: runs both providers, compares cosine similarity "
      "of their outputs, passes when ≥80% of prompts score ≥0.85 cosine. Gating test before flipping the extractor "
      "default to a local LM");
  return c;
}

Command backfill_tags() {
  Command c("backfill-tags");
  // The polarity is the reverse of most writing commands here. This one only reports until
  // `--apply` is given, whereas `reembed`, `import` and `forget` write unless `--dry-run` is
  // given. Check which form a command uses before copying an invocation from another.
  c.arg(Arg::flag("apply").help("Apply changes (otherwise dry-run + print counts)"));
  c.about(
      "PLAN-RESEARCH-MEMORY-TAG §0.7 — backfill `chunk_tag` on existing rows by re-parsing the leading `[TAG]` "
      "prefix from each chunk's text. Defaults to dry-run; pass --apply to actually write");
  return c;
}

Command recall_bench() {
  Command c("recall-bench");
  c.arg(Arg::flag("json").help("JSON report"));
  c.about("ANN vs exact cosine overlap on canned queries (Stage 2 recall harness). Needs embed + ORT");
  return c;
}

Command search() {
  Command c("search");
  c.arg(Arg::positional("query").required().help("Search query (free text)"));
  // The type keeps out text that is not a number, but the 1-50 range is not part of the
  // declaration, so code that uses the value cannot take the range as checked by the parser. Each
  // command declares its own default for this id: 10 here, 8 in `context` and 6 in `similar`.
  c.arg(Arg::option("top_k").type(ValueType::Usize).default_value("10").help("Max results to return (1-50, default 10)"));
  c.arg(Arg::option("project").help(
      "Active project id (PLAN-PROJECT-SCOPED-MEMORY) — excludes other projects' chunks; global (NULL-project) "
      "chunks always surface"));
  c.arg(Arg::option("vault").help(
      "PLAN-MEMORY-FOLLOWS-YOU — restrict results to a vault's live membership (memory::vaults resolution; filter "
      "applies post-rerank)"));
  c.arg(Arg::flag("include_archived").help(
      "Also search notes the janitor archived at the runaway ceiling (PLAN-MEMORIES-ARE-FACTS-NOT-WORK-LOGS). "
      "Archived notes never reach automatic recall; this is the explicit way to find them"));
  // Both ends of a note's life count. A note that became true on 2026-01-10 and was replaced on
  // 2026-03-01 is found with `--as-of 2026-02-01`, but not with 2026-01-05 or 2026-03-05. Times
  // are UTC, so a local evening may already belong to the next day.
  c.arg(Arg::option("as_of").help(
      "What was true then: only notes that had become true by this date and had not yet been replaced "
      "(`YYYY-MM-DD` or `YYYY-MM-DD HH:MM:SS`, UTC)"));
  // Three forms share one plain text option, and no list of choices is declared. Whatever resolves
  // the value must tell the two fixed words from the `principal:circle:` prefix and its id.
  c.arg(Arg::option("principal").help(
      "PLAN-DISCLOSURE-TIERS P0 / PLAN-SHARED-ORV C2 — who the results are for: `self` (default), `guest`, or "
      "`principal:circle:<id>`. A circle sees only its own chunks, never the owner's (`disclosure::resolve`)"));
  c.arg(Arg::option("host").help(
      "The host (hosts.toml id) the results are going to; its `disclose` tier applies. Absent = this computer's own "
      "terminal (everything)"));
  c.arg(Arg::flag("json").help("Output raw daemon JSON instead of human-readable rows"));
  c.about(
      "Search memory.db chunks via the hybrid FTS5+vector pipeline (routes through the daemon's `{\"cmd\":"
      "\"search\"}` endpoint, the same path `BrainLoader` uses internally). Distinct from orv-recall's "
      "`search_conversation`, which only covers gateway chat turns");
  return c;
}

// ---- page-match … health ----

Command page_match() {
  Command c("page-match");
  c.arg(Arg::positional("url").required().help("The page URL (any form — it is normalized before matching)"));
  // The limit applies to each tier separately. With the default of 10 and the two tiers described
  // below, one call can return up to 20 rows, so a caller sizing a list should not take this
  // number as the total.
  c.arg(Arg::option("top_k").type(ValueType::Usize).default_value("10").help("Max rows per tier"));
  c.arg(Arg::flag("json"));
  c.long_about(
      "PLAN-MEMORY-ON-EVERY-PAGE P0 — \"what do I know about THIS page?\"\n\n"
      "Two exact tiers, no query and no reranker: T1 = the memories stamped with this page, T2 = the memories from "
      "anywhere else on the same site. Provenance is a fact, so this asks a membership question, not a relevance "
      "one.");
  return c;
}

Command context() {
  Command c("context");
  c.arg(Arg::positional("query").required().help("Topic/query to search the vault for"));
  c.arg(Arg::option("vault").help(
      "The vault whose memory may be disclosed (e.g. \"portable\"). Optional since disclosure P0: with --host and "
      "no vault, the host's tier decides; a vault named here is the owner's explicit choice and wins"));
  c.arg(Arg::option("top_k").type(ValueType::Usize).default_value("8").help("Max bullets in the block"));
  c.arg(Arg::flag("json").help("Emit JSON {context, vault, chunk_ids} instead of the raw block"));
  // Widens the search, not the disclosure. A consumer of the result has to look at `in_vault` on
  // each item before passing it on, because items from outside the vault now appear in the same
  // answer.
  c.arg(Arg::flag("all_memory").help(
      "Search all memory, not just the vault; items outside the vault are marked `in_vault=false` so the picker can "
      "flag them \"private\". The disclosure block still defaults to the in-vault subset"));
  // allow_hyphen_value lets a value that begins with `-` be read as the host. Without it, `--host
  // -x` would be taken as the option without a value, followed by another flag.
  c.arg(Arg::option("host").allow_hyphen_value().help(
      "PLAN-DISCLOSURE-TIERS P0 — the host (a `hosts.toml` id) this block is going to. The vault named above still "
      "wins for the owner (in P0 an upgrade changes no behaviour); the host is carried for the resolver and the "
      "log"));
  c.arg(Arg::option("principal").help(
      "`self` (default), `guest`, or `principal:circle:<id>`. A circle principal ignores the vault and returns only "
      "that circle's chunks"));
  c.about(
      "PLAN-MEMORY-FOLLOWS-YOU — emit a marker-fenced context block from a vault-scoped search, ready to inject into "
      "a third-party AI surface. The vault is REQUIRED: this is the designated disclosure path, and nothing outside "
      "the named vault is ever included");
  return c;
}

Command profile() {
  Command c("profile");
  c.arg(Arg::flag("regenerate").help("Run a fresh reflection pass and store the result before showing it"));
  c.arg(Arg::flag("json").help("Emit JSON {profile, updated_at, fact_count} instead of text"));
  c.about(
      "PLAN-TEMPORAL-MEMORY (0.6.17) Tier 2 — the reflected pinned profile: the ~15–25 durable facts that define "
      "you, distilled from your memory. `--regenerate` runs a fresh reflection pass (needs an LLM extraction "
      "provider); otherwise shows the stored profile");
  return c;
}

Command keygen() {
  Command c("keygen");
  // With the default cap of 30 facts per cycle, `--batches 50` covers at most 50 × 30 = 1500 facts
  // in 50 model calls. Raising ORV_KEYGEN_MAX_PER_CYCLE changes the first figure and leaves the
  // number of calls alone.
  c.arg(Arg::option("batches")
            .type(ValueType::U32)
            .default_value("1")
            .help("Number of cycles to run (each keys up to the per-cycle cap). Default 1"));
  // Changes which facts are worked on, not only how: the targets come from the regression list
  // instead of the unkeyed backlog, and they already have keys that are made anew.
  c.arg(Arg::flag("regen_misses").help(
      "Step-5 key-quality pass — REGENERATE keys (discriminating prompt) for every still-failing target in "
      ".orv/health-regressions.json"));
  c.about(
      "PLAN-RETRIEVAL-ROBUSTNESS (0.6.18) lever #1 — generate \"questions this fact answers\" retrieval keys for "
      "unkeyed facts. Each cycle keys up to ORV_KEYGEN_MAX_PER_CYCLE (default 30) facts via one LLM call. Use "
      "`--batches N` to drain the backlog (e.g. `mem keygen --batches 50`)");
  return c;
}

Command extract_status() {
  Command c("extract-status");
  c.arg(Arg::flag("json").help("Output as JSON"));
  c.about(
      "PLAN-EXTRACTION-ROBUSTNESS P1a — extraction ledger status: outcome counts by state, cumulative facts written, "
      "and recent failures with their error chains. The honest answer to \"is extraction working?\"");
  return c;
}

Command reembed() {
  Command c("reembed");
  c.arg(Arg::option("batch_size").type(ValueType::Usize).default_value("256").help("Rows per batch (default 256)"));
  // The large default stands for "until done". At 256 rows per batch it allows 256 × 100000 =
  // 25,600,000 rows, so a run normally ends because no rows remain. A small value makes a bounded
  // run that a later call can continue.
  c.arg(Arg::option("batches")
            .type(ValueType::Usize)
            .default_value("100000")
            .help("Max batches this run (default: run to completion)"));
  c.arg(Arg::flag("dry_run").help("Report what would change (counts + sample diffs) without touching rows"));
  // Undoes the text cleaning only. It relies on the originals kept in `legacy_text`, and a model
  // change made with `--swap-model` leaves the text alone, so that one is reversed by running the
  // swap again with the variable unset, not by this flag.
  c.arg(Arg::flag("revert").help("Restore original text from legacy_text and clear the shadow column"));
  c.arg(Arg::flag("swap_model").help(
      "Lever #2 — migrate every chunk and question-key vector to the embedder selected by ORV_MEMORY_EMBED_MODEL "
      "(text untouched). Resumable; run with that variable unset to migrate back to the base model"));
  c.about(
      "P3b (PLAN-EXTRACTION-ROBUSTNESS §3.3.2) — strip the embedded `## Gateway extraction` / `- scope:… | [TAG]` "
      "boilerplate out of historical chunk text and re-embed the clean facts. Originals shadow into `legacy_text` "
      "(`--revert` restores them). Resumable — rerun until remaining=0. Chunk ids are stable (they hash the raw "
      "markdown), so question keys / pins / archival survive");
  return c;
}

Command reextract() {
  Command c("reextract");
  // At up to 200 rows per batch, the default covers at most 3 × 200 = 600 gateway rows in one run.
  // Progress is kept in a watermark separate from that of `extract-gateway`, so repeated runs move
  // through the history without disturbing the live extractor.
  c.arg(Arg::option("batches")
            .type(ValueType::U32)
            .default_value("3")
            .help("Row batches this run (each ≤200 gateway rows → LLM calls). Default 3"));
  c.arg(Arg::flag("status").help("Show the drain's watermark/backlog and exit without extracting"));
  c.about(
      "P3c (PLAN-EXTRACTION-ROBUSTNESS) — re-extract ALL historical gateway/ capture conversations with the fixed "
      "(neutral-cwd) extractor on a separate watermark. Recovers the facts the contaminated extractor deduped away "
      "(\"already documented in MEMORY.md\" — the pet-name gap). Bounded per run (`--batches`), resumable, "
      "duplicates absorbed by Jaccard + reconcile. Ledger source: 'history'");
  return c;
}

Command hygiene() {
  Command c("hygiene");
  // The switches of this command shape the report and nothing else. None of them repairs or hides
  // a fact, so there is no dry-run flag to look for.
  c.arg(Arg::flag("json").help("Print JSON"));
  c.arg(Arg::flag("examples").help("Show a couple of offending facts per rule"));
  c.arg(Arg::flag("by_scope").help(
      "Break the rate down by scope family (`capture:ide`, `web`, `import:chatgpt`…), so a surface that writes "
      "worse facts than the others is visible"));
  c.about(
      "COHERENCE F25 — does a stored fact STAND ALONE for a stranger? The extraction prompt states the rule; nothing "
      "verified it. Reports the rate of personal facts carrying structure they should not: a markdown heading, an "
      "internal `scope:` token, an extractor `[TAG]`, or conversational deixis. A ranking number, not a tidiness "
      "one — F25 measured a polluted twin outranking its own clean fact 0.736 to 0.294");
  return c;
}

Command digest() {
  Command c("digest");
  c.arg(Arg::flag("week").help("Summarize a week (the only period enabled; monthly waits for four useful weeks)"));
  // Any of the seven days selects the same week and so the same output file. Two calls with
  // different dates can therefore meet: the second finds the summary of the first and needs
  // `--force` to rewrite it.
  c.arg(Arg::option("date").help("Any day inside the week to summarize, YYYY-MM-DD (default: the last full week)"));
  c.arg(Arg::flag("dry_run").help("Show what would be summarized without calling the model or writing"));
  c.arg(Arg::flag("force").help("Rewrite a week that already has a summary"));
  c.arg(Arg::flag("json").help("Print JSON"));
  c.about(
      "PLAN-MEMORIES-ARE-FACTS-NOT-WORK-LOGS P5 (§4.11) — write the weekly summary: a few `[DIGEST]` notes for one "
      "week, each citing the notes or work logs it came from, into `memory/digests/<week-end>-week.md`. Built only "
      "from notes allowed on every surface (never IDENTITY/PREF, never block-listed or scope-denied); originals are "
      "never changed. One model call");
  return c;
}

Command classify_hidden() {
  Command c("classify-hidden");
  c.arg(Arg::flag("dry_run").help("Count per class without writing"));
  // Reversal is a flag on the same command here, as in `forget` and, under the name `--revert`, in
  // `reembed`. Other writes are reversed by a command of their own: `import-undo`, `unarchive` and
  // `unpin`.
  c.arg(Arg::flag("undo").help("Clear the classes and dates this command wrote"));
  c.arg(Arg::flag("json").help("Print JSON"));
  c.about(
      "PLAN-MEMORIES-ARE-FACTS-NOT-WORK-LOGS P1 (§4.10) — give every hidden note the class its supersession reason "
      "implies (duplicate / replaced / wrong), so recall can see duplicates and replaced values again while wrong "
      "notes stay hidden. Additive: never changes `invalid_at`; `--undo` clears exactly what it wrote");
  return c;
}

Command use_share() {
  Command c("use-share");
  // A bound such as "-3d" is a value, refused by the window's own message.
  c.arg(Arg::option("since").default_value("7d").allow_hyphen_value().help(
      "Start of the window: `7d`, `48h`, or a naive-UTC `YYYY-MM-DD[ HH:MM:SS]`"));
  // The end is exclusive so that windows can be laid side by side. From 2026-08-01 until
  // 2026-08-08 covers seven days, and the next window can start at 2026-08-08 without counting any
  // use twice.
  c.arg(Arg::option("until").allow_hyphen_value().help(
      "End of the window (exclusive), same forms as --since (default: now)"));
  // One option holding a comma-separated list, such as `lane,tag`, and not a repeatable one like
  // `--glob` of `scan`. The runner receives a single string and has to split it and check each
  // word.
  c.arg(Arg::option("by").default_value("lane").help("Group by any of lane, tag, scope (comma-separated)"));
  c.arg(Arg::flag("json").help("Print JSON"));
  c.about(
      "PLAN-MEMORIES-ARE-FACTS-NOT-WORK-LOGS §4.7 — what reaches the AI. Reads the chunk-use ledger "
      "(`memory_chunk_use` joined to `memory_chunks`) and reports, per lane (and optionally tag / scope family), how "
      "many notes were handed over and what share were status notes (DONE + PLANNED, then + ISSUE / METRIC / "
      "RESEARCH). The command form of the plan's §2.3 table");
  return c;
}

Command health() {
  Command c("health");
  c.arg(Arg::option("facts").type(ValueType::Usize).default_value("20").help(
      "How many facts to sample PER RUN (default 20)"));
  // `--facts` counts per run, so the defaults sample 2 × 20 = 40 facts. Within a run of 20, one
  // fact moves the score by 5 points, which is why a single draw swings so far. Raising either
  // option adds questions to generate and searches to run.
  c.arg(Arg::option("runs").type(ValueType::Usize).default_value("2").help(
      "Independent sampling runs aggregated into one score (default 2). One random draw of 20 facts dominates a "
      "single run's score (the same vault measured 37% and 94% minutes apart on 2026-07-18 on the draw alone); two "
      "or more runs make the number reflect the vault, not the dice"));
  c.arg(Arg::option("top_k").type(ValueType::Usize).default_value("10").help(
      "Results fetched per query (default 10)"));
  c.arg(Arg::flag("json").help("Output as JSON"));
  c.about(
      "PLAN-RETRIEVAL-ROBUSTNESS §5 tier 3 — vault self-test. Samples random facts, generates FRESH natural "
      "questions (near-dupes of the stored index keys are dropped — never grade the index against itself), runs "
      "them through the real search pipeline, and reports a memory health score: the fraction that retrieve their "
      "fact above the injection floor");
  return c;
}

// ---- retrieval-bench … circle-facts ----

Command retrieval_bench() {
  Command c("retrieval-bench");
  c.arg(Arg::flag("init").help("Seed the golden file with the documented regression cases (no-op if it exists)"));
  // The same id appears in `inject-bench` with another default path. The two golden files hold
  // different kinds of cases and are not interchangeable. Neither path is declared as a
  // default_value, so the runner supplies it.
  c.arg(Arg::option("golden").help("Golden file path (default: .orv/retrieval-golden.json)"));
  c.arg(Arg::option("top_k").type(ValueType::Usize).default_value("10").help(
      "Results fetched per query (default 10)"));
  c.arg(Arg::flag("json").help("Output as JSON"));
  // The figures quoted in the help show why a moving corpus spoils a comparison. From 0.8283 to
  // 0.8687 is a spread of 0.0404, and over four queries that puts one query near 0.01, so a
  // ranking change worth one or two queries would be lost in the drift.
  c.arg(Arg::option("db").long_help(
      "Grade against a FIXED corpus instead of the live vault.\n\n"
      "The golden set is fixed but the vault is not: on 2026-08-31 ~800 chunks were written in the two hours the "
      "suite graded a ranking change, and identical code scored 0.8283 to 0.8687 across invocations — a spread of "
      "four queries against a five-query gap to the bar. The suite's own `reproducible: true` only ever meant the "
      "passes inside one invocation agreed, which they do because the corpus barely moves in 200 seconds. Point "
      "`--db` at a snapshot (`cp memory.db /tmp/frozen.db`) and an A/B becomes possible: same questions, same "
      "corpus, one variable."));
  // Taking the worst pass means that more passes can only lower the verdict or leave it. For the
  // four runs quoted in the help the result is 93.33, although one run reached 95.56. With the
  // default of 1 there is nothing to compare and no disagreement to report.
  c.arg(Arg::option("passes").type(ValueType::Usize).default_value("1").long_help(
      "COHERENCE F35 — run the suite N times and report what disagreed.\n\n"
      "The suite's queries are fixed, yet four consecutive runs of an unchanged suite read 93.33, 93.33, 93.33 and "
      "95.56 against a frozen corpus. With more than one pass the verdict is the WORST pass, and every query that "
      "changed its mind is named — a gate that reports the best of N draws gets greener the more often it is run."));
  c.arg(Arg::flag("local").long_help(
      "Run the pipeline IN-PROCESS instead of over the daemon socket.\n\n"
      "The socket path measures whatever executable the daemon was started with, not the one just built, so a "
      "ranking change looks like a no-op until the services are restarted (a daemon once sat stale for 38 hours). "
      "This mode grades a code change without restarting anything, at the price of a slower first query (the "
      "embedding model loads cold in-process).\n\n"
      "COHERENCE F36 — the only difference from the socket path is which process executes the request. Until "
      "2026-08-21 this mode used the injection precision head while the socket used the browse policy, and graded "
      "the suite 15 points lower (80.00% vs 95.56%), with targets absent rather than ranked low. Both paths now "
      "issue the identical continuity recall request, so a number from either is comparable against the §8 bar."));
  // Filtering comes after the top-k cut, so it shortens the list and never refills it. If 3 of 10
  // results carry the prefix, grading sees those 3, and a matching note at rank 11 stays out. A
  // larger `--top-k` gives the filter more to keep.
  c.arg(Arg::option("scope").help(
      "PLAN-MEMORIES-ARE-FACTS-NOT-WORK-LOGS §4.7 — grade against notes from one surface only: results whose scope "
      "does not start with this prefix (`capture:ide:`, `web`, `import:chatgpt`) are dropped before grading. A "
      "post-filter of the same top-k, so it answers \"does this surface's memory still rank?\", not what a scoped "
      "search would return"));
  // The measures answer different questions. For three queries whose facts come back at ranks 1, 2
  // and 4, recall@1 is 1/3, recall@5 is 3/3 and MRR is (1 + 0.5 + 0.25) / 3 = 0.583. The share
  // above the injection floor depends on scores, so a fact at rank 1 can still miss it.
  c.about(
      "PLAN-RETRIEVAL-ROBUSTNESS §5 — golden-query retrieval harness. Runs natural paraphrase queries through the "
      "REAL search pipeline and reports recall@1/5, MRR, and the fraction that clear the injection floor (§8 bar: "
      "≥90%). Golden file is local-only (.orv/retrieval-golden.json)");
  // The first paragraph repeats the short text word for word and then adds the comparison with
  // `mem health`. There is no shared constant, so an edit to the 90% bar or the file path has to
  // be made in both places.
  c.long_about(
      "PLAN-RETRIEVAL-ROBUSTNESS §5 — golden-query retrieval harness. Runs natural paraphrase queries through the "
      "REAL search pipeline and reports recall@1/5, MRR, and the fraction that clear the injection floor (§8 bar: "
      "≥90%). Golden file is local-only (.orv/retrieval-golden.json).\n\n"
      "`mem health` is no substitute: it draws a random fact sample on every run (a measured spread of 74–93% on "
      "identical code, 2026-08-10), so it cannot grade a ranking change. This harness runs a fixed set and is "
      "deterministic.");
  return c;
}

Command inject_bench() {
  Command c("inject-bench");
  c.arg(Arg::flag("init").help("Seed the golden file with starter cases (no-op if it exists)"));
  c.arg(Arg::option("golden").help("Golden file path (default: .orv/inject-golden.json)"));
  c.arg(Arg::flag("json").help("Output as JSON"));
  c.arg(Arg::option("db").help(
      "PLAN-MEMORIES-ARE-FACTS-NOT-WORK-LOGS §4.7 — grade a FIXED corpus. Every search the selection issues runs "
      "in-process against this `memory.db`, opened read-only, instead of over the daemon socket, so an A/B is the "
      "same questions on the same notes. Without it the bench grades the live vault through whatever executable the "
      "daemon is running"));
  // Not the same operation as `--scope` in `retrieval-bench`. Here the prefix limits what the
  // selection may choose from, so it changes what gets injected, while there it only drops
  // finished results before they are graded.
  c.arg(Arg::option("scope").help(
      "Only candidates whose scope starts with this prefix may be selected (`capture:ide:`, `web`, …). The profile "
      "blend is skipped under a scope: it has no scope to match"));
  // The three kinds of case pull against each other on purpose. A selection that injects nothing
  // passes must_be_silent and must_not_leak but fails every must_inject case, and one that injects
  // everything does the opposite, so neither extreme can pass the whole set.
  c.about(
      "PLAN-INJECT-QUALITY — grade the REAL external-LLM inject path: does the right personal fact get injected "
      "(must_inject), do unknown queries inject nothing (must_be_silent), and do sensitive facts never travel "
      "(must_not_leak). Runs the same all-memory search + selection the extension applies. Golden file: "
      ".orv/inject-golden.json. The release gate");
  return c;
}

Command rules() {
  Command c("rules");
  // Marked required because the output is a file that another tool reads: the disclosure has to be
  // tied to one named selection, and no host or tier option is offered here to decide it instead.
  c.arg(Arg::option("vault").required().help("Vault whose memory may be disclosed (e.g. \"portable\")"));
  c.arg(Arg::option("format").default_value("markdown").help("Target format: cursor | windsurf | copilot | markdown"));
  c.arg(Arg::option("out").type(ValueType::Path).help(
      "Output file (created if missing; only the fenced block is replaced if it exists). Omit to print to stdout"));
  c.about(
      "PLAN-MEMORY-FOLLOWS-YOU Lane C — render a vault's digest into another tool's native rules file "
      "(.cursor/rules, .windsurfrules, copilot instructions) inside a marker fence, so regeneration replaces only "
      "our block. Claude Code needs none of this (the SessionStart hook injects)");
  return c;
}

Command import() {
  Command c("import");
  // The two positionals of this command are told apart by place alone, so the source kind has to
  // stay declared before the path.
  c.arg(Arg::positional("source").required().help(
      "Source kind: obsidian | openclaw | hermes | letta | pack | claude | chatgpt"));
  // Not marked required although the file and directory sources need it, because `--stdin-json`
  // supplies the input another way. The runner therefore has to handle an absent path for the
  // other sources.
  c.arg(Arg::positional("path").type(ValueType::Path).help(
      "Path to the vault dir / root dir / .af file / pack .zip / export .zip. Optional (and ignored) when "
      "--stdin-json is set"));
  c.arg(Arg::flag("dry_run").help("Preview counts without writing anything to disk or the DB"));
  c.arg(Arg::flag("digest").help("Obsidian only: run the extraction LLM over notes instead of copying them verbatim"));
  // The choice affects when facts appear, not whether the conversation is imported. After
  // `background` or `skip` the messages are stored without distilled facts, and `extract-import
  // --job <id>` can do that work later in the foreground.
  c.arg(Arg::option("extract").default_value("background").help(
      "Conversation imports (claude/chatgpt): when to distil memory — background (daemon drain, default) | now "
      "(foreground) | skip"));
  c.arg(Arg::flag("stdin_json").help(
      "PLAN-UNIVERSAL-MEMORY Phase 4 — read ONE conversation's JSON from stdin (the browser-capture path the Console "
      "shells to) instead of `path`. Only for claude/chatgpt. `path` is ignored"));
  c.arg(Arg::option("url").help(
      "PLAN-MEMORY-ON-EVERY-PAGE P4 — with --stdin-json: the page the conversation was saved from. Recorded as "
      "gateway_conversations.source_url so the import extractor stamps its facts with the page (and `ref:`)"));
  c.about(
      "PLAN-UNIVERSAL-MEMORY Phase 1 — import already-distilled memory (Lane B) from another tool into memory.db "
      "under `memory/imports/<source>/…` (scope `import:<source>`, never auto-promoted). Sources: obsidian (vault "
      "dir), openclaw|hermes (workspace root, or a .zip of one), letta (.af file), pack (orv pack .zip)");
  return c;
}

Command scan() {
  Command c("scan");
  c.arg(Arg::positional("dir").type(ValueType::Path).required().help("Directory to scan"));
  // repeated() collects one value per occurrence, so `--glob '*.md' --glob '*.txt'` yields two
  // patterns. The `*.md` default is not declared, which means the runner sees an empty list and
  // has to put the pattern in itself.
  c.arg(Arg::option("glob").repeated().help("Include globs (repeatable). Default: *.md"));
  c.arg(Arg::option("exclude").repeated().help("Exclude globs (repeatable), gitignore-style"));
  c.arg(Arg::flag("remove").help("Un-index this root instead of scanning it"));
  c.arg(Arg::flag("missing").long_help(
      "Report scanned documents whose FILE IS GONE, and do nothing else.\n\n"
      "`scan:` chunks are exempt from the sync purge, so a file deleted inside a still-registered root keeps "
      "answering searches forever. This report is read-only; `--prune-missing` acts on it."));
  // The steps go from reporting to removing. If `docs/a.md` is gone but `docs/` still exists,
  // `--missing` lists it and `--prune-missing` un-indexes it. If `docs/` is gone as well, pruning
  // skips the document until `--force` is added.
  c.arg(Arg::flag("prune_missing").long_help(
      "Un-index the documents --missing reports as deleted.\n\n"
      "Documents whose directory is also gone are skipped: an unplugged drive looks exactly like a deleted file."));
  c.arg(Arg::flag("force").long_help(
      "With --prune-missing, also remove sources whose DIRECTORY is gone.\n\n"
      "From the path alone a deleted subtree and an unplugged drive are identical, so only the operator can say "
      "which it is. Never the default."));
  c.about(
      "PLAN-UNIVERSAL-MEMORY Phase 1 — index a directory tree into memory.db (gitignore-aware, md-first) under "
      "`scan:<abs-root>/<rel>` keys. Incremental: unchanged files are hash-skipped. Use --remove to un-index a "
      "previously scanned root");
  return c;
}

Command backfill_event_time() {
  Command c("backfill-event-time");
  c.arg(Arg::flag("dry_run").help("Show what would change without writing"));
  // Without this flag only chunks with no `valid_at` are filled, so a second run finds little to
  // do. With it the existing dates are derived again, which matters after files were renamed or
  // moved to paths that carry a different date.
  c.arg(Arg::flag("force").help("Re-derive even for chunks that already have a valid_at"));
  // For example, a row imported in 2026-05 from `extracted-2025-11.md` keeps its 2026-05
  // `created_at` and gets an event time in 2025-11. A path without a date falls back to the file's
  // modification time, which says when the file last changed and not when the fact held.
  c.long_about(
      "Backfill `valid_at` (real-world event time) for chunks that predate it.\n\n"
      "`created_at` is when a row was written (for an import, the import date; for a re-synced daily log, the last "
      "sync), which does not answer when a fact was true. The dates were never lost, only never read back: import "
      "buckets are named `extracted-YYYY-MM.md` and daily logs `YYYY-MM-DD.md`. This re-derives them (the date in "
      "the path, else the file's modification time) with the same event-time routine the writer uses — no "
      "re-import, no LLM call. Idempotent.");
  return c;
}

Command import_undo() {
  Command c("import-undo");
  // The id names a job, but the effect is wider. Given `obsidian-1a2b3c4d`, the notes of every
  // Obsidian import go, including those brought in by other jobs, so anything still wanted from
  // that source has to be imported again.
  c.arg(Arg::positional("job_id").required().help(
      "Import job id (see the tail of an import's output, e.g. obsidian-1a2b3c4d)"));
  c.about(
      "PLAN-UNIVERSAL-MEMORY Phase 1 — undo an import job (COARSE in v1: removes ALL imports from that job's "
      "source; per-job undo lands in Phase 5)");
  return c;
}

Command extract_import() {
  Command c("extract-import");
  c.arg(Arg::option("job").required().help("Import job id (e.g. claude-1a2b3c4d)"));
  // At up to 200 messages per batch, the default covers 25 × 200 = 5000 messages in one run. The
  // watermark belongs to the job, so calling again with the same id goes on where the last run
  // stopped.
  c.arg(Arg::option("batches")
            .type(ValueType::U32)
            .default_value("25")
            .help("Max batches to process this run (each ≤200 msgs). Default 25"));
  c.about(
      "PLAN-UNIVERSAL-MEMORY Phase 2 — foreground-drain memory extraction for a conversation import job (mirrors "
      "ExtractGateway; use for `--extract=background` jobs, or backfill). Reads import:<source>:% on the job's own "
      "watermark");
  return c;
}

Command store() {
  Command c("store");
  // A single positional, so a fact of several words has to arrive as one argument and needs
  // quoting in a shell. Unquoted, the second word would be a further positional that this command
  // does not declare.
  c.arg(Arg::positional("text").required().help("The fact to remember (free text)"));
  c.arg(Arg::option("tag").help("Optional canonical tag (e.g. DECISION, PREF, DONE)"));
  c.arg(Arg::option("project").help("Optional project id to scope the memory to"));
  c.arg(Arg::option("url").help(
      "PLAN-MEMORY-ON-EVERY-PAGE P2 — the page this fact is ABOUT / was noted on. Normalized to a page key and "
      "written as an inline `page:` token (exactly as the extractor does), so the fact lands with "
      "source_url/source_host and shows under \"From this page\" the next time you are on that page"));
  c.arg(Arg::flag("json").help("Emit JSON result instead of a human line"));
  c.about(
      "PLAN-UNIVERSAL-MEMORY Phase 6 — store a fact into memory from an external caller (the orv-memory MCP server "
      "/ any LLM tool). Lands under scope `import:mcp` (provenance-tagged, sanitized, never auto-promoted to "
      "MEMORY.md)");
  return c;
}

Command cloud_notebook() {
  Command c("cloud-notebook");
  // Present so that the call states where its input comes from, although there is no other mode.
  // It is an ordinary flag and not marked required, here as in `circle-apply`, `principal-apply`
  // and `fill-plan`, so a call without it still gets past the parser and the runner has to deal
  // with it.
  c.arg(Arg::flag("stdin_json").help("Read the snapshot JSON from stdin (the only mode)"));
  // The input has to be the complete notebook. Because the file is rewritten each time, a fact
  // left out of the snapshot counts as forgotten and disappears here. `circle-apply` below works
  // the other way: it takes changes and adds them to a ledger, so a batch there may be partial.
  c.about(
      "PLAN-CLOUD-NOTEBOOK-AND-MEMORY-SYNC N2 — `mem cloud-notebook --stdin-json`: mirror the cloud notebook (the "
      "opened `{off, facts}` box the gateway pulls from the relay) into `memory/imports/cloud/notebook.md`, scope "
      "`import:cloud`. A full rewrite each time, so facts forgotten on the phone leave this Mac too; native memory "
      "is never touched");
  return c;
}

Command circle_apply() {
  Command c("circle-apply");
  c.arg(Arg::flag("stdin_json").help("Read the batch JSON from stdin (the only mode)"));
  c.about(
      "PLAN-SHARED-ORV C1 — `mem circle-apply --stdin-json`: apply a batch of opened circle deltas (`{circle_id, "
      "name, members, deltas}`, what circle-sync opened with the circle key) onto this Mac's copy of the circle's "
      "store: `memory/imports/circle/<id>/store.md`, principal `principal:circle:<id>`. Rendered from a ledger, so "
      "two Macs converge from any delta order. Prints `{ok, hwm, ...}`; the Mac acks `hwm`");
  return c;
}

// First of three commands on member data. This one writes and takes the principal inside the JSON
// on stdin, while `principal-facts` and `principal-delete` read and remove, and take it as a
// required `--principal` option.
Command principal_apply() {
  Command c("principal-apply");
  c.arg(Arg::flag("stdin_json"));
  // Has no effect on the output. It is accepted so that a caller can pass `--json` to all three
  // principal commands alike, and removing it would make such calls fail in the parser.
  c.arg(Arg::flag("json").help("Accepted for the contract; the output is always JSON"));
  c.about(
      "Brand hubs (contract 11 §2) — `mem principal-apply --stdin-json`: write facts under ONE member or brand "
      "principal. stdin: `{principal, source: seed:…|turn:…|knowledge:…, replace_source, facts:[{text,tag}]}`. "
      "Refuses owner, guest and circle principals. Prints `{ok, written, replaced}`");
  return c;
}

Command principal_facts() {
  Command c("principal-facts");
  c.arg(Arg::option("principal").required());
  c.arg(Arg::flag("json"));
  c.about(
      "Brand hubs — `mem principal-facts --principal <member P> --json`: every fact that member holds (its whole "
      "profile), unranked. Prints `{ok, principal, facts:[{source,text}]}`. Member principals only");
  return c;
}

Command principal_delete() {
  Command c("principal-delete");
  // The principal is the only selector, so the command removes all of its rows or none. There is
  // no dry-run flag; running `principal-facts` with the same value first shows what would go.
  c.arg(Arg::option("principal").required());
  c.arg(Arg::flag("json"));
  c.about(
      "Brand hubs (contract 11 §2) — `mem principal-delete --principal <P>`: every row of one MEMBER principal (a "
      "texted DELETE). Refuses every other principal. Prints `{ok, deleted}`");
  return c;
}

Command circle_drop() {
  Command c("circle-drop");
  // The id also serves as a directory name, as in `memory/imports/circle/<id>/store.md`. The
  // pattern allows neither a slash nor a dot, so a matching id stays one path component. The
  // pattern is only described in the help, and the declaration itself does not apply it.
  c.arg(Arg::positional("circle_id").required().help("The circle id ([A-Za-z0-9_-]{1,64})"));
  c.about(
      "PLAN-SHARED-ORV C3 — `mem circle-drop <circle_id>`: this Mac left the circle (or was removed). Its chunks "
      "leave memory.db, the ledger and store are deleted, and the circle's rows leave orv-core.db (§4.5 T3: like "
      "leaving a group chat, nothing it can open later). Prints `{ok, removed_chunks}`");
  return c;
}

// Reads the ledger and not the chunks, because only the ledger records who contributed a fact and
// when. `circle-drop` deletes that ledger, so the facts have to be read before leaving a circle.
// There is no `--json` flag: JSON is the only output.
Command circle_facts() {
  Command c("circle-facts");
  c.arg(Arg::positional("circle_id").required().help("The circle id ([A-Za-z0-9_-]{1,64})"));
  c.about(
      "PLAN-SHARED-ORV C3 — `mem circle-facts <circle_id>`: the circle's live facts with contributor and time, "
      "folded from the ledger (the verbs and the Console read this; the store's chunks carry no authorship). JSON");
  return c;
}

// ---- fill-plan … vault ----

Command fill_plan() {
  Command c("fill-plan");
  c.arg(Arg::flag("stdin_json").help("Read the FillRequest JSON from stdin (the only mode)"));
  // Filling runs in two stages, and this flag stops after the first. Fields that learn-back cannot
  // answer then stay without a proposal from the model, in return for a run that makes no model
  // call.
  c.arg(Arg::flag("no_llm").help("Learn-back only — skip the LLM pass"));
  c.about(
      "PLAN-MEMORY-ON-EVERY-PAGE P6 — `mem fill-plan --stdin-json`: read a page's form model from stdin and print "
      "per-field proposals from memory (learn-back first, then one LLM call through the extraction provider). "
      "Read-only");
  return c;
}

Command page_link() {
  Command c("page-link");
  c.arg(Arg::positional("chunk_id").required().help("The memory chunk id (as returned by search / the panel)"));
  // Required here but optional in `store` and `import`: those have a fact or conversation to save
  // even without a page, while linking without a page would have nothing to write.
  c.arg(Arg::option("url").required().help("The page URL (any form — normalized)"));
  c.arg(Arg::flag("json"));
  c.about(
      "PLAN-MEMORY-ON-EVERY-PAGE P2 — `mem page-link <chunk-id> --url <page>`: stamp an EXISTING memory with a "
      "page (\"📎 link to this page\" in the panel). A direct column write; sync's upsert keeps it (COALESCE) as long "
      "as the chunk text is unchanged");
  return c;
}

Command forget() {
  Command c("forget");
  // Matching follows host names and not plain text. Forgetting `example.com` also covers
  // `news.example.com`, but not `notexample.com`, which merely ends in the same letters. The
  // option is required, so a bare `mem forget` cannot be read as "every site".
  c.arg(Arg::option("host").required().help("The site (host) to forget, e.g. `example.com`"));
  c.arg(Arg::flag("dry_run").help("Report what would change without writing"));
  c.arg(Arg::flag("undo").help("Reverse a previous forget for this host (clears invalid_at on its chunks)"));
  c.arg(Arg::flag("json"));
  c.about(
      "PLAN-MEMORY-ON-EVERY-PAGE P4 — `mem forget --host <h>`: hide every memory stamped from a site (exact host or "
      "any subdomain) by setting `invalid_at` — the same soft mechanism `mem correct` uses, so recall/inject/render "
      "skip them but nothing is deleted and `--undo` brings them back. Library documents saved from the host are "
      "COUNTED but not touched (`mem library remove <id>` is the explicit path for those)");
  return c;
}

Command unarchive() {
  Command c("unarchive");
  // Leaving the id out widens the action: a bare `mem unarchive` restores every archived note, not
  // none. `--dry-run` shows the extent first.
  c.arg(Arg::option("id").help("Restore one note by chunk id (default: every archived note)"));
  c.arg(Arg::flag("dry_run").help("Report what would change without writing"));
  c.arg(Arg::flag("json"));
  c.about(
      "PLAN-MEMORIES-ARE-FACTS-NOT-WORK-LOGS P0 — `mem unarchive`: bring notes the janitor archived at the runaway "
      "ceiling back into automatic recall. The janitor never deletes; this is the undo for its only remaining "
      "action");
  return c;
}

Command reject() {
  Command c("reject");
  // The two selectors are alternatives: one of them is needed, and giving both is refused. A
  // snippet may occur in several chunks and then selects all of them, whereas an id selects one,
  // so a short or common snippet deletes more than the line in front of the user.
  c.arg(Arg::positional("snippet").required().required_unless("chunk_id").help(
      "Distinctive text from the flagged line (the review-queue snippet)"));
  c.arg(Arg::option("chunk_id").conflicts_with("snippet").help(
      "Delete exactly this chunk id instead of matching by snippet"));
  c.arg(Arg::flag("json").help("Emit JSON result"));
  c.about(
      "PLAN-UNIVERSAL-MEMORY Phase 5 — reject a sanitizer-flagged import chunk from the review queue: delete the "
      "import/capture-scoped chunk(s) whose text contains `snippet`, or exactly one chunk by `--chunk-id` (the "
      "\"forget this\" action, PLAN-MEMORY-EVERYWHERE-FRONTEND P0). Scoped to `import:%` / `capture:%` so a review "
      "action can never delete native memory");
  return c;
}

Command correct() {
  Command c("correct");
  c.arg(Arg::positional("right").required().help("The corrected fact to remember (one clear sentence)"));
  // Repeating the option adds phrasings, not corrections. One `right` text with two `--wrong`
  // values stores a single new fact and supersedes the chunks matched by either phrase. The
  // 8-character minimum is stated only in the help, so it has to be checked after parsing.
  c.arg(Arg::option("wrong").repeated().required().required_unless("chunk_id").help(
      "Distinctive text from the wrong memory (min 8 chars), unless `--chunk-id`. Repeat it to supersede several "
      "phrasings under ONE stored correction (the move between homes retires every \"lives in the cloud\" wording "
      "at once)"));
  c.arg(Arg::option("chunk_id").conflicts_with("wrong").help(
      "Supersede exactly this chunk id instead of matching by `--wrong`"));
  c.arg(Arg::option("tag").help("Optional canonical tag for the stored correction (e.g. DECISION, PREF)"));
  c.arg(Arg::flag("json").help("Emit JSON result"));
  // The order matters: the right fact is stored first, so the replacement exists before the old
  // chunks are hidden. Unlike `reject`, which deletes and is limited to imported and captured
  // notes, this leaves the losing chunks in place with `invalid_at` set and works on native memory
  // too.
  c.about(
      "Soft-correct a wrong memory: store the right fact, then supersede the wrong chunk(s) via "
      "`fact_groups::record_supersession` (sets `invalid_at` so recall hides losers). Works on **any** scope "
      "(native + import). Import/capture losers also get source-line strip so a later sync cannot resurrect them. "
      "Prefer this over `mem store` alone when the user is fixing a false fact");
  return c;
}

Command pin() {
  // Optional because the command has four forms: pin by id, `--text`, `--import-curated` and
  // `--list`. Only the pair of id and text is declared as conflicting, so a call with none of the
  // four passes the parser and the runner has to answer it.
  Command c("pin");
  c.arg(Arg::positional("chunk_id").help(
      "Chunk id to pin (`path:line:hash`). Omit with --text / --import-curated / --list"));
  c.arg(Arg::option("text").conflicts_with("chunk_id").help(
      "New fact text to pin (creates a `pinned:` chunk that renders under --section)"));
  // The declared default means this option has a value on every call, even when pinning by id. Its
  // presence therefore says nothing about the chosen form; that has to be decided from `text`.
  c.arg(Arg::option("section").default_value("Notes").help(
      "Section for --text: Identity | Preferences | Decisions | Notes (default Notes)"));
  c.arg(Arg::option("project").help("Pin only for this project id (default: global — every session)"));
  c.arg(Arg::flag("import_curated").help(
      "One-time migration: pin every bullet in the hand-curated zone of the current MEMORY.md (above the "
      "auto-memory sentinel), then re-render"));
  c.arg(Arg::flag("list").help("List pinned facts"));
  c.arg(Arg::flag("json"));
  c.about(
      "Set `memory_chunks.pinned = 1` (same as POST /api/memory/pin). Elevates retrieval via ORV_MEMORY_PIN_BOOST; "
      "blocks some auto-supersede paths. PLAN-DYNAMIC-MEMORY-MD: pinned chunks are also tier 1 of the rendered "
      "MEMORY.md; `--text` pins a NEW fact, `--import-curated` migrates the old hand-written zone, `--list` shows "
      "every pin");
  return c;
}

Command edit() {
  Command c("edit");
  c.arg(Arg::option("project").help("Edit the rendering for this project id (default: the global one)"));
  c.arg(Arg::flag("dry_run").help("Print the ops that WOULD be applied and change nothing"));
  c.about(
      "Edit the rendered MEMORY.md in $EDITOR; on close the DIFF becomes pins (PLAN-CONTEXT-THAT-MAINTAINS-ITSELF "
      "§4.5.3). Terminal parity with the Console's file viewer, and the hatch that still works when the Console is "
      "down. Untouched lines produce no ops — editing a generated file is safe because only what you touched is "
      "adopted");
  return c;
}

Command unpin() {
  Command c("unpin");
  // The outcome depends on the chunk. One that came from a file loses its pin and stays in memory,
  // but one made by `mem pin --text` is gone, and bringing it back means typing the fact again.
  c.arg(Arg::positional("chunk_id").required().help("Chunk id to unpin"));
  c.arg(Arg::flag("json"));
  c.about(
      "Clear pin — same as DELETE /api/memory/pin. A `pinned:` chunk created by `mem pin --text` is deleted "
      "outright (it has no file behind it)");
  return c;
}

// A nested group as the `mem` tree carries it: a sub-command is required,
// and the about set here replaces any the builder put there.
Command nested(Command built, std::string_view about) {
  // The builder has already finished by now, since its result is the argument, so whatever is set
  // from here on is the last word.
  built.subcommand_required();
  built.about(about);
  // The long text has to be replaced together with the short one, or a long text set by the
  // builder would survive beside an about that no longer matches it. A group that wants its own
  // long text sets it directly, as library() does.
  built.long_about("");
  return built;
}

Command contradictions() {
  // Read from the inside out: a Command with only its name goes to the builder, comes back with
  // its verbs, and nested() then makes a verb mandatory and sets the text shown in the `mem` tree.
  // `dedup`, `entities` and `vault` follow the same three steps.
  return nested(add_mem_contradictions_verbs(Command("contradictions")),
                "PLAN-UNIVERSAL-MEMORY-V2 #3-lite — cross-source contradiction review queue: scan pairs imported "
                "chunks against first-party memory (embedding-paired, LLM-judged, same-slot/different-value only); "
                "list/resolve manage the queue");
}

Command dedup() {
  return nested(add_mem_dedup_verbs(Command("dedup")),
                "PLAN-UNIVERSAL-MEMORY-V2 Phase B — near-duplicate clustering + supersession (fact groups). "
                "Demoted at retrieval, never deleted");
}

Command entities() {
  return nested(add_mem_entities_verbs(Command("entities")),
                "PLAN-UNIVERSAL-MEMORY-V2 Phase B #4 — entity alias collapse; queries mentioning one alias also "
                "retrieve chunks that use another");
}

Command capture_ide() {
  Command c("capture-ide");
  c.arg(Arg::option("source").default_value("cursor").help(
      "Which store to read: cursor | claude-code | hermes | codex | openclaw | auto | all"));
  // Compares the transcript file's modification time, not the time of each turn. With the default
  // of 48, a file last changed 50 hours ago is skipped whole, while one changed an hour ago is
  // read even if its session began last week. Zero has to be treated as "no filter", not as
  // "nothing is recent enough".
  c.arg(Arg::option("since_hours").type(ValueType::U64).default_value("48").help(
      "Claude Code only — skip transcript files not modified within this many hours (avoids re-dumping hundreds of "
      "historical dev sessions). 0 = no time filter. Ignored for Cursor"));
  // The cap is counted per store, so reading several stores multiplies it: the five named stores
  // at the default of 500 can bring in 5 × 500 = 2500 turns in one run.
  c.arg(Arg::option("max_turns").type(ValueType::Usize).default_value("500").help(
      "Cap turns ingested per store per run"));
  c.arg(Arg::flag("extract").help("Run extraction immediately after capture (else the daemon drains it)"));
  // Replaces the capture instead of adding to it: the command stamps the conversations and exits.
  // Only rows whose `project_id` is NULL are touched, so repeated runs do not overwrite a project
  // already set. `--dry-run` is described for this mode alone and does not preview a normal
  // capture.
  c.arg(Arg::flag("backfill_projects").help(
      "PLAN-DYNAMIC-MEMORY-MD W9 — one-time backfill: stamp `project_id` on every existing `ide:claude-code:*` "
      "conversation from its transcript's `cwd` (evidence-based; NULL-only; chunks are not re-tagged). Then exit"));
  c.arg(Arg::flag("dry_run").help("With --backfill-projects: report only, write nothing"));
  c.arg(Arg::flag("json"));
  c.about(
      "PLAN-UNIVERSAL-MEMORY-V2 Phase C W1c — capture IDE assistant sessions (Cursor, Claude Code) from local "
      "session files into `capture:ide:<app>`");
  return c;
}

Command get() {
  Command c("get");
  // One argument serves two kinds of lookup, so the result size varies: an id names one chunk,
  // while a path or prefix such as `memory/` can match many. A caller expecting a single fact
  // should pass the id.
  c.arg(Arg::positional("key").required().help("A chunk id (`path:line:hash8`) or a file path / path-prefix"));
  c.arg(Arg::flag("json").help("Emit JSON instead of plain text"));
  c.about(
      "PLAN-UNIVERSAL-MEMORY Phase 6 — read memory back by chunk id or path (exact path or a `memory/…` / `scan:…` "
      "prefix). For the orv-memory MCP server");
  return c;
}

Command similar() {
  Command c("similar");
  c.arg(Arg::option("chunk").required().help("The source chunk id (`path:line:hash8`) to find neighbors of"));
  // An upper limit that works together with the cosine floor. If nine chunks score above the
  // floor, six come back; if three do, only those three, with no weaker ones added to fill the
  // list.
  c.arg(Arg::option("top_k").type(ValueType::Usize).default_value("6").help("Max neighbors to return"));
  // Example with the ranges quoted in the help: raising the floor to 0.70 drops imported notes
  // that score 0.65 to 0.69, although they are related, and removes no native ones at 0.84 and
  // above. The ranges belong to one embedding model, so a change of model means measuring the
  // floor again.
  c.arg(Arg::option("min_cos").type(ValueType::F64).default_value("0.65").help(
      "Minimum cosine (the τ noise-floor) — drop neighbors below this. The default 0.65 is calibrated on the live "
      "corpus with the BGE-small embedding model: genuinely related imports and captures score 0.65–0.73, native "
      "memory 0.84+. A higher floor leaves imported memory islanded; sparsity comes from `top_k` plus mutual top-K "
      "at the graph layer, not from a high floor"));
  c.arg(Arg::flag("same_scope_only").help(
      "Only return neighbors of the same provenance class (yours/captured/imported)"));
  c.arg(Arg::flag("include_same_file").help(
      "Include neighbors in the same source file (default: excluded as trivially similar)"));
  c.arg(Arg::option("project").help(
      "Active project id — with the project hard-filter on, excludes other projects (global/NULL chunks always "
      "allowed)"));
  c.arg(Arg::flag("json").help("Emit JSON array instead of human-readable rows"));
  c.about(
      "PLAN-MEMORY-GRAPH-SIMILARITY-EDGES P0 — top-K embedding-similarity neighbors of a stored chunk (read-only). "
      "Powers the Brain graph's live \"similar\" overlay and is a standalone \"more like this\" probe. Reuses the "
      "recall cosine pipeline");
  return c;
}

// The trailing underscore is needed because `export` is a reserved word in C++; the command name
// in the string has none. `import` can be used as a function name above because it has a special
// meaning only in certain positions.
Command export_() {
  Command c("export");
  c.arg(Arg::option("format").default_value("pack").help("Output format: pack (.zip) | claude-paste (markdown)"));
  c.arg(Arg::option("out").type(ValueType::Path).help(
      "Output path (pack: .zip file; claude-paste: .md file, or stdout if omitted)"));
  c.arg(Arg::option("project").help("Restrict lossless chunks to one project id (global/NULL chunks always kept)"));
  // The default makes a budget present on every call, also for the `pack` format, where it does
  // not apply. Code that reads it should look at the format first and not infer the format from
  // the budget.
  c.arg(Arg::option("budget").type(ValueType::Usize).default_value("40000").help(
      "claude-paste char budget (default 40000)"));
  c.arg(Arg::flag("include_imports").help("Also export imported (`import:*`) memory (default: exclude)"));
  c.arg(Arg::option("vault").help(
      "PLAN-MEMORY-VAULTS — export exactly one named vault's members (pack format only)"));
  c.about(
      "PLAN-UNIVERSAL-MEMORY Phase 3 — export memory as a portable pack (.zip) to hand to another install/person, "
      "or as a markdown digest to paste into another LLM's memory box. Default-excludes imported (`import:*`) "
      "memory");
  return c;
}

Command vault() {
  return nested(add_mem_vault_verbs(Command("vault")),
                "PLAN-MEMORY-VAULTS V1 — named, rule-based memory selections for segmented sharing (\"share the "
                "family vault, not the bank vault\"). A vault = live rules (scopes/tags/project/since-days) + "
                "per-chunk include/exclude overrides. Export one with `mem export --vault <name>`");
}

// Serves the six sub-commands that take no arguments, so only a name and a short text vary. The
// callers pass string literals, which last for the whole program, so the views remain valid
// whatever the Command keeps of them. A command that gains an argument needs a builder of its own.
Command plain(std::string_view name, std::string_view about) {
  Command c(name);
  c.about(about);
  return c;
}

// The chosen name of a nested group's value, and of any group below it.
template <class V>
void append_path(const V& value, std::string& out) {
  // The space goes in front of each later name, so the result has no leading or trailing blank.
  // With names `contradictions` and `list`, the first call leaves `contradictions` and the
  // recursive one makes it `contradictions list`.
  if (!out.empty()) out += ' ';
  out += V::kName;
  // Decided at compile time for each value type. A type whose `command` member has an index() is
  // taken as a group and searched further, and any other type ends the path. The branch must stay
  // `if constexpr`, because a leaf without such a member would not compile with a plain `if`.
  if constexpr (requires { value.command.index(); }) {
    // Checked before visiting because a group may hold no chosen sub-command, in which case the
    // path ends with the group's own name. The lambda is generic and compiled for each
    // alternative, so every type that can appear there needs a kName.
    if (!value.command.empty()) value.command.visit([&](const auto& sub) { append_path(sub, out); });
  }
}

}  // namespace

// The only place where the builders are attached, so a new one does nothing until it is added
// here, at the position where it should be listed. The four chains follow the sections above and
// add 21 + 12 + 16 + 17 = 66 sub-commands. subcommand() changes `mem` in place: the value of each
// chain is dropped, and the last line still returns the full tree.
Command add_mem_verbs(Command mem) {
  mem.subcommand(queues())
      .subcommand(use())
      .subcommand(library())
      .subcommand(prompt())
      .subcommand(flush())
      .subcommand(setup())
      .subcommand(plain("promote", "Promote high-value items from last 7 days to MEMORY.md"))
      .subcommand(plain("promote-micro",
                        "Micro-promote: LLM-curate new items from today's daily log to MEMORY.md (runs frequently)"))
      .subcommand(plain("compact", "Compact MEMORY.md (dedupe + weighted rank + cap)"))
      .subcommand(render())
      .subcommand(extract_gateway())
      .subcommand(plain("archive", "Archive daily memory files older than 30 days"))
      .subcommand(janitor())
      .subcommand(plain("config",
                        "Show memory config (extraction provider, flush every N) — for verifying .env / memory.toml"))
      .subcommand(plain("test-extract",
                        "Run extraction on transcript from stdin (JSONL); print bullets only. Use to verify LLM "
                        "extraction e2e"))
      .subcommand(refs())
      .subcommand(reindex_refs())
      .subcommand(bench_extract())
      .subcommand(backfill_tags())
      .subcommand(recall_bench())
      .subcommand(search());
  mem.subcommand(page_match())
      .subcommand(context())
      .subcommand(profile())
      .subcommand(keygen())
      .subcommand(extract_status())
      .subcommand(reembed())
      .subcommand(reextract())
      .subcommand(hygiene())
      .subcommand(digest())
      .subcommand(classify_hidden())
      .subcommand(use_share())
      .subcommand(health());
  mem.subcommand(retrieval_bench())
      .subcommand(inject_bench())
      .subcommand(rules())
      .subcommand(import())
      .subcommand(scan())
      .subcommand(backfill_event_time())
      .subcommand(import_undo())
      .subcommand(extract_import())
      .subcommand(store())
      .subcommand(cloud_notebook())
      .subcommand(circle_apply())
      .subcommand(principal_apply())
      .subcommand(principal_facts())
      .subcommand(principal_delete())
      .subcommand(circle_drop())
      .subcommand(circle_facts());
  mem.subcommand(fill_plan())
      .subcommand(page_link())
      .subcommand(forget())
      .subcommand(unarchive())
      .subcommand(reject())
      .subcommand(correct())
      .subcommand(pin())
      .subcommand(edit())
      .subcommand(unpin())
      .subcommand(contradictions())
      .subcommand(dedup())
      .subcommand(entities())
      .subcommand(capture_ide())
      .subcommand(get())
      .subcommand(similar())
      .subcommand(export_())
      .subcommand(vault());
  return mem;
}

void mem_command(Command& c) {
  // `c` is moved into the by-value parameter, and the finished tree is assigned back to it.
  // Between the two steps the caller's object is in a moved-from state, so nothing else in this
  // statement may read it.
  c = add_mem_verbs(std::move(c));
  // Set here and not in add_mem_verbs, so code that calls that function directly gets the
  // sub-commands without the demand that one be given, and can decide that for itself.
  c.subcommand_required();
}

}  // namespace orv::cli

namespace orv::cli::cmd {

// Gives the chosen words without the leading `mem`, since the walk starts at the sub-command:
// `search` for a plain one, `contradictions list` for a nested one with those names. If no
// sub-command was chosen the result is an empty string, which callers should expect.
std::string mem_path(const Mem& m) {
  std::string out;
  if (!m.command.empty()) m.command.visit([&](const auto& sub) { append_path(sub, out); });
  return out;
}

}  // namespace orv::cli::cmd
