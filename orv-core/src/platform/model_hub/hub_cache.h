// The model hub's cache layout, read and written by orv:
//
//   <cache>/models--<org>--<name>/
//     refs/<revision>             the commit a revision (branch, tag) points at
//     snapshots/<commit>/<file>   the repository's files, normally links to …
//     blobs/<hash>                … their contents, named by their hash
//
// Readers accept snapshot files that are plain files (a cache copied
// without its links). A snapshot file that is a link stub (a small text file
// holding "../../blobs/<hash>", a link unpacked by a tool that cannot make
// links) or a dangling link does not count as present. All functions are
// safe to call from any thread; concurrent writers of one file are not
// coordinated beyond each write being atomic.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::model_hub {

// "models--" followed by the repository with "/" written as "--".
std::string repo_folder_name(std::string_view repo);

// Whether `path` (links followed) is a regular file that is not a link stub.
bool is_present_file(const std::filesystem::path& path);
// Whether `path` itself is a plain file that reads as a link stub.
bool is_link_stub(const std::filesystem::path& path);

// The snapshot folder of `revision` that holds every file of `files`: the
// commit refs/<revision> names, else a snapshot named `revision`, else the
// most recently changed snapshot holding them all.
std::optional<std::filesystem::path> find_snapshot(const std::filesystem::path& cache_dir, std::string_view repo,
                                                   std::string_view revision, std::span<const std::string> files);

// A repository id the hub accepts ("org/name", letters, digits, "-", "_",
// "."), and a file name that stays inside the snapshot and is a data file
// (.onnx, .onnx_data, .json, .txt, .model): nothing fetched is a program.
Status check_repo(std::string_view repo);
Status check_data_file(std::string_view file);

}  // namespace orv::model_hub
