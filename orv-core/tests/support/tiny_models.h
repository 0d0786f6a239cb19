// The tiny models laid out as the embedding runner's catalogue and the hub
// cache hold them (the files themselves: support/tiny_model_files.h).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "embed_runner/embed_runner.h"
#include "support/tiny_model_files.h"

namespace orv::testing {

// Lays files out in the hub cache layout under `cache_dir`, as a download
// would: each source copied to blobs/<its SHA-256>, linked from
// snapshots/<commit>/<name>, and refs/<revision> naming the commit.
// `files` maps the name in the repository to the source file. Returns the
// snapshot folder.
inline constexpr std::string_view kTinyCommit = "c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00";
std::filesystem::path place_in_hub_cache(const std::filesystem::path& cache_dir, std::string_view repo,
                                         const std::map<std::string, std::filesystem::path>& files,
                                         std::string_view revision = "main", std::string_view commit = kTinyCommit);

// The tiny model `name` laid out by place_in_hub_cache as the cache holds
// the catalogue model `model`: its repository, revision and file names. A
// file of the catalogue that the tiny model lacks (external weights) is an
// empty one, made in `cache_dir`. Returns the snapshot folder.
std::filesystem::path place_catalog_model(const std::filesystem::path& cache_dir,
                                          embed_runner::CatalogModel model, std::string_view name);

// The tiny model `name` copied into `cache_dir` as a snapshot folder named
// after `model`'s revision, with the catalogue's file names (no refs, no
// blobs); a file the tiny model lacks is an empty one.
void copy_as_catalog_model(const std::filesystem::path& cache_dir, embed_runner::CatalogModel model,
                           std::string_view name);

}  // namespace orv::testing
