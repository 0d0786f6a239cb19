// `mem library`: the command-line front of the document library in
// memory.db — adding files, folders, text and web documents, carding,
// listing, matching, syncing, showing and removing sources. The library's
// own operations do the work; this walks folders, calls them one document at
// a time and prints what each did as it goes.
//
// Blocks on the database, the disk, the network (add-url) and the LLM
// (cards); keeps no state.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "cli/commands/mem_groups.h"
#include "util/error.h"

namespace orv::memory::library {
struct SourceRow;
}

namespace orv::cli::mem {

// The library files `path` stands for: the file itself, or the files of a
// folder whose kind the library knows (the whole tree with `recursive`,
// each folder entered once even through links), by name within a folder.
std::vector<std::filesystem::path> library_files(const std::filesystem::path& path, bool recursive);

// One source of `mem library list`: "  [{id}] {name} ({kind}) — {chunks}
// chunks" with its state marks in "  ⟨…⟩", then its path on a line of its
// own after seven blanks; each line ended.
std::string source_lines(const memory::library::SourceRow& row);

// Runs the sub-command on memory.db at `memory_db` (opened read-write;
// its failure is the error) for the project at `project_root`. `in` is
// read by `add-text --text-file -`.
Status library(const std::filesystem::path& memory_db, const std::filesystem::path& project_root,
               const cmd::MemLibraryCommand& command, std::istream& in, std::ostream& out);

}  // namespace orv::cli::mem
