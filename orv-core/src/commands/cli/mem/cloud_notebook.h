// The cloud notebook's mirror: the snapshot the gateway pulls from the phone
// becomes `memory/imports/cloud/notebook.md` below the workspace, rewritten
// whole (so a fact forgotten on the phone leaves this machine too) and
// indexed under scope import:cloud. Nothing else in memory is touched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "records/cloud_fact.h"
#include "util/error.h"

namespace orv::db {
class Database;
}
namespace orv::memory::sync {
struct Embedder;
}

namespace orv::cli::mem {

// The snapshot on standard input: the notebook switched off on the phone
// (mirror no facts) and its facts.
struct CloudSnapshot {
  static constexpr std::string_view kName = "CloudSnapshot";
  static constexpr bool kStrictArray = true;
  bool off = false;
  std::vector<records::CloudFact> facts;
  void fields(auto& f) {
    f("off", off);
    f("facts", facts);
  }
  friend bool operator==(const CloudSnapshot&, const CloudSnapshot&) = default;
};

// The mirror file, relative to the workspace, and its heading line.
inline constexpr std::string_view kNotebookKey = "memory/imports/cloud/notebook.md";
inline constexpr std::string_view kNotebookHeading = "## From your texts (cloud notebook, import:cloud)";

struct NotebookText {
  std::string text;          // the heading, a blank line, then "- {tag}{text}\n\n" per fact
  std::uint64_t facts = 0;   // facts written
  std::uint64_t skipped = 0; // facts left out as too short
};

// The file's text for `snapshot` (none of its facts when it is off): facts
// oldest first ("at", then "id"), each sanitised, its white space made
// single blanks, every leading "- " taken off, cut to 300 characters and its
// meta separators defused; one shorter than 3 bytes once trimmed is skipped.
// "name", "place" and "family" facts get "[IDENTITY] ", "prefs" "[PREF] ".
NotebookText notebook_text(const CloudSnapshot& snapshot);

struct CloudNotebookOutcome {
  std::uint64_t facts = 0;
  std::uint64_t skipped = 0;
  std::uint64_t chunks_indexed = 0;
  bool unchanged = false;
  friend bool operator==(const CloudNotebookOutcome&, const CloudNotebookOutcome&) = default;
};

// Mirrors `snapshot` below `workspace`. Unchanged (nothing written, nothing
// indexed) when the file already holds the text and its watermark in
// memory.db matches, or when there is no file and no fact to write; a file
// that holds the text under another watermark is indexed again. Otherwise
// the file is replaced atomically and indexed, and the word-for-word repeats
// of its facts elsewhere are absorbed (a failure of that is only a
// "[cloud notebook] non-fatal: …" line on `err`). Errors: the folder, write,
// index or embedding failure; a failed write leaves the old file.
// `embedder`: the process's models when null.
Result<CloudNotebookOutcome> cloud_notebook(db::Database& memory, const std::filesystem::path& workspace,
                                            const CloudSnapshot& snapshot, std::ostream& err,
                                            const memory::sync::Embedder* embedder = nullptr);

}  // namespace orv::cli::mem
