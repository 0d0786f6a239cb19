// A loopback HTTP server standing in for the skills catalogue and the code
// host it points at: the catalogue index, raw skill files under a
// raw-content prefix, markdown pages for URL imports, redirects, failure
// statuses and an oversized body. Point the commands at it with
// `env()` (ORV_SKILLS_CATALOG_URL, ORV_SKILLS_GITHUB_URL, ORV_SKILLS_RAW_URL).
// Every request target is kept as sent. Tests only.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "support/registry_standin.h"

namespace orv::testing {

class SkillsHttpStandin : public RegistryStandin {
 public:
  // Path of the catalogue index below `base()`.
  static constexpr const char* kIndexPath = "/skills/index.json";
  // Prefix of the stand-in's web addresses of repositories ("<prefix>/o/r").
  static constexpr const char* kWebPrefix = "/github";
  // Prefix of raw files: "<prefix>/<owner>/<repo>/<ref>/<path>".
  static constexpr const char* kRawPrefix = "/raw";
  // What a text file of the code host is sent as.
  static constexpr const char* kText = "text/plain; charset=utf-8";

  // The values for ORV_SKILLS_CATALOG_URL, ORV_SKILLS_GITHUB_URL and
  // ORV_SKILLS_RAW_URL.
  std::string catalog_url() const { return base() + kIndexPath; }
  std::string github_url() const { return base() + kWebPrefix; }
  std::string raw_url() const { return base() + kRawPrefix; }
  // The repository address an index entry's "source"."url" names.
  std::string repo_url(const std::string& owner_repo) const { return github_url() + "/" + owner_repo; }
  // The three settings as name/value pairs (for ScopedEnv or a child's
  // environment).
  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"ORV_SKILLS_CATALOG_URL", catalog_url()},
            {"ORV_SKILLS_GITHUB_URL", github_url()},
            {"ORV_SKILLS_RAW_URL", raw_url()}};
  }

  // The catalogue index document, served as JSON.
  void serve_index(std::string json) { serve(kIndexPath, Reply{.body = std::move(json)}); }
  // A raw file of repository `owner_repo` ("o/r") at `ref`: the address
  // "<raw_url()>/<owner_repo>/<ref>/<file>".
  void serve_raw(const std::string& owner_repo, const std::string& ref, const std::string& file,
                 std::string body) {
    serve(raw_path(owner_repo, ref, file), Reply{.body = std::move(body), .content_type = kText});
  }
  static std::string raw_path(const std::string& owner_repo, const std::string& ref,
                              const std::string& file) {
    return std::string(kRawPrefix) + "/" + owner_repo + "/" + ref + "/" + file;
  }
  // A markdown page for URL imports; answers its full address.
  std::string serve_markdown(const std::string& path, std::string body) {
    serve(path, Reply{.body = std::move(body), .content_type = "text/markdown; charset=utf-8"});
    return base() + path;
  }
  // A redirect (302 unless told otherwise) from `path` to `location`
  // (absolute or relative, sent as given); answers the full address.
  std::string redirect(const std::string& path, std::string location, int status = 302) {
    serve(path, Reply{.status = status, .body = {}, .content_type = kText, .location = std::move(location)});
    return base() + path;
  }
  // A failure status (404, 500, ...) with a short body; answers the address.
  std::string fail(const std::string& path, int status) {
    serve(path, Reply{.status = status, .body = "failure " + std::to_string(status), .content_type = kText});
    return base() + path;
  }
  // A body of `bytes` bytes of "x" (16 MiB and one byte unless told
  // otherwise); answers the address.
  std::string oversized(const std::string& path, std::size_t bytes = (std::size_t{16} << 20) + 1) {
    serve(path, Reply{.body = std::string(bytes, 'x'), .content_type = kText});
    return base() + path;
  }

  // How many requests named `path` (query left out).
  std::size_t hits(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& t : targets())
      if (t.substr(0, t.find('?')) == path) ++n;
    return n;
  }
};

}  // namespace orv::testing
