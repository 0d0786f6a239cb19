// Web documents into the library: the URL lane downloads a public document
// over http(s) into the library cache (`.orv/library-cache` of the project)
// and ingests it; the page-text lane files text a client already took from
// a page as a markdown file there. Both stamp the source with its page.
//
// Every hop of a download (the first URL and each redirect, at most 5) is
// checked before it is asked: the host's text, every address its name
// resolves to, and the address the connection actually reached. Private,
// loopback and link-local addresses are refused unless
// ORV_LIBRARY_ALLOW_PRIVATE is exactly "1". Downloads stop past
// ORV_LIBRARY_MAX_SOURCE_BYTES.
//
// The lanes block the calling thread (network and disk); they share no
// state beyond the test seam below and are safe on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "memory/library_ingest.h"
#include "util/error.h"

namespace orv::db {
class Database;
}

namespace orv::memory::library {

// The parts of an absolute URL the lanes look at, as libcurl's parser gives
// them (so that what is checked is what is asked). `host` keeps the
// brackets of an IPv6 address; `path` is "/" at least.
struct WebUrl {
  std::string text;  // as given
  std::string scheme;
  std::string host;  // empty when the URL has none
  int port = 0;  // the scheme's default when none is written
  std::string path;
};

// `text` parsed as an absolute URL, or libcurl's reason it is not one.
Result<WebUrl> parse_web_url(std::string_view text);

// `url` with its user information ("user:secret@") left out, otherwise
// exactly as given; for messages and stored names.
std::string without_user_info(std::string_view url);

// File stem of a URL: host ("url" without one) and path, every character
// but an ASCII letter, digit, "-" or "." made "_", outer "_" trimmed, the
// first 80 characters, "url" when nothing is left.
std::string url_slug(const WebUrl& url);

// The lower-cased extension of the URL's last path segment when it names a
// document kind ("markdown", "pdf", ...); none otherwise.
std::optional<std::string> url_doc_ext(const WebUrl& url);

// The kind text of a download: the URL's extension when it has one, else
// the content type's (its part before ";", trimmed, lower-cased); none for
// anything else, an HTML page among them.
std::optional<std::string> kind_for_download(std::optional<std::string_view> url_ext, std::string_view content_type);

// The library cache of a project folder: <project_root>/.orv/library-cache.
std::filesystem::path library_cache_dir(const std::filesystem::path& project_root);

// Whether the guard refuses a host by its text alone: "localhost", names
// ending in ".localhost" or ".internal", and literal addresses (brackets
// stripped) that `is_private_address` refuses. Lower-cases first.
bool is_private_host_text(std::string_view host);

// Whether an address in text form is private, loopback or link-local:
// IPv4 0.0.0.0, 255.255.255.255, 10/8, 127/8, 172.16/12, 192.168/16,
// 169.254/16, 100.64/10; IPv6 ::, ::1, fc00::/7, fe80::/10; an IPv4-mapped
// IPv6 address by its IPv4 part. False for a text that is no address.
bool is_private_address(std::string_view address);

// Downloads `url` into the library cache and ingests it (never watched).
// The source's display name is the URL (without user information), its
// kind the URL's own extension or the content type's kind.
Result<IngestOutcome> add_url(db::Database& memory_db, const std::filesystem::path& project_root,
                              std::string_view url, bool inject_opt_in, const IngestSeams& seams = {});

// Files page text (at least 200 bytes once trimmed) as a markdown document
// of the library cache and ingests it; the display name is the trimmed
// title, or the URL when the title is blank.
Result<IngestOutcome> add_text(db::Database& memory_db, const std::filesystem::path& project_root,
                               std::string_view title, std::string_view url, std::string_view text,
                               bool inject_opt_in, const IngestSeams& seams = {});

// Test seam: while alive, a URL whose host text is `host` and whose port is
// `port` passes the host-text and name checks, and a connection to exactly
// that address and port passes the connected-address check; so a loopback
// server can stand in for a public one (its redirects and other origins are
// still judged). Not for production code.
class ScopedPublicOriginForTesting {
 public:
  ScopedPublicOriginForTesting(std::string host, int port);
  ~ScopedPublicOriginForTesting();
  ScopedPublicOriginForTesting(const ScopedPublicOriginForTesting&) = delete;
  ScopedPublicOriginForTesting& operator=(const ScopedPublicOriginForTesting&) = delete;

 private:
  std::string host_;
  int port_;
};

}  // namespace orv::memory::library
