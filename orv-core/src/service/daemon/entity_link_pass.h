// The daemon's incremental entity linking run: links the chunks added since
// the previous run to the entities already known, batch by batch, keeping
// its progress as a row-id watermark under "entities_link_rowid" in the
// metadata table of the core file, so a restarted daemon resumes where the
// last run stopped.
//
// Thread-safety: each batch holds the memory handle's lock for its own
// duration; the watermark is read and written through connections of its
// own. Runs of one daemon do not overlap (the task awaits each run).
#pragma once

#include <filesystem>

namespace orv::db {
class Database;
}

namespace orv::daemon {

// One run: at most 100 batches of 5000 chunks, the watermark stored after
// every batch that moved it. A failing batch prints "[entities-link]
// non-fatal: …" and ends the run; the next run repeats it. A run that added
// mentions prints "[entities-link] <chunks> new chunk(s) → <mentions>
// mention(s)"; one that added none prints nothing. Never fails.
void entity_link_pass(const std::filesystem::path& core_db, db::Database& memory);

}  // namespace orv::daemon
