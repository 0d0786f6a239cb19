// Fetching a model's missing files from the model hub into the cache layout
// of model_hub/hub_cache.h.
//
// A file is fetched from <endpoint>/<repo>/resolve/<revision>/<file>
// (redirects followed, http and https only, TLS certificates and host names
// verified) into a temporary file in blobs/, checked against the size the
// hub announces (X-Linked-Size, else Content-Length) and, when the hub
// names a SHA-256 as its ETag (X-Linked-Etag, else ETag), against that
// hash; only then is it renamed to its blob name and linked from the
// snapshot of the commit the hub names (X-Repo-Commit; the revision itself
// when the hub names none). An interrupted or refused download leaves no
// file that a reader takes for the model. Only the data files the caller
// names are fetched; nothing fetched is made executable or run.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "util/error.h"

namespace orv::model_hub {

struct FetchSettings {
  std::string endpoint;            // the hub, without a trailing "/"
  bool show_progress = true;       // progress lines on standard error
  long connect_timeout_secs = 30;  // to open the connection
  long stall_secs = 60;            // a transfer below 1 byte/s this long fails
};

// The snapshot folder of `repo` at `revision` that holds every file of
// `files`, fetching those missing. Fails naming the file and the cause;
// files fetched before a failure stay in the cache.
Result<std::filesystem::path> ensure_files(const std::filesystem::path& cache_dir, std::string_view repo,
                                           std::string_view revision, std::span<const std::string> files,
                                           const FetchSettings& settings);

// Lowercase hexadecimal SHA-256 of a file's content.
Result<std::string> sha256_file(const std::filesystem::path& path);

}  // namespace orv::model_hub
