// Downloading model files with libcurl into the hub cache layout.
#include "model_hub/fetch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <system_error>

#include "model_hub/hub_cache.h"
#include "net/http_client.h"
#include "util/atomic_write.h"
#include "util/sha256.h"

namespace orv::model_hub {
namespace fs = std::filesystem;
namespace {

// Fills the hub cache with the files a caller names, and hashes files on disk. ensure_files checks
// its arguments, returns early when find_snapshot has a complete snapshot, and otherwise runs
// download and then place for each file not yet present. During a request the HTTP callbacks fill
// one Transfer with headers, byte count and running hash, and download compares these once the
// request has ended. The order matters: a blob gets its final name after the checks, a snapshot
// entry after its blob, and a new ref after the first entry it leads to.
std::string lower(std::string s) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 127 may be.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool is_hex(std::string_view s, std::size_t len) {
  return s.size() == len && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Filter for hub-supplied names that become one path component: with neither "." nor "/" allowed,
// ".." and nested paths are refused. Empty names and names over 128 characters fail too.
bool is_safe_name(std::string_view s) {
  return !s.empty() && s.size() <= 128 && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}

// An ETag value without its weak mark and quotes.
std::string etag_value(std::string v) {
  // For example, W/"abc" becomes "abc" with its quotes and then abc. A single quote character is
  // left alone, since front and back would be the same character.
  if (v.starts_with("W/")) v.erase(0, 2);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

// The headers of the responses of one transfer, redirects included: the
// hub's own headers stand on its redirect, the content's on the last one.
struct Headers {
  std::optional<std::string> commit, linked_etag, linked_size;  // first seen in the chain
  std::optional<std::string> etag, content_length;              // of the last response
};

struct Transfer {
  std::FILE* out = nullptr;
  util::Sha256 sha;
  std::uint64_t written = 0;
  Headers headers;
  bool write_failed = false;
  // progress
  bool show = false;
  std::string label;
  std::chrono::steady_clock::time_point last_line{};
  bool printed = false;
};

// Called at the end of each response's headers, a redirect's included.
void take_head(Transfer& t, const net::HttpHead& head) {
  // These two describe one response, so each new one starts without them. Otherwise the
  // Content-Length of a redirect's own short body could be held against the size of the file.
  t.headers.etag.reset();
  t.headers.content_length.reset();
  for (const auto& [raw_name, value] : head.headers) {
    const std::string name = lower(raw_name);
    auto first = [&](std::optional<std::string>& slot) {
      // The first value stays, so a later host in the redirect chain cannot replace what the hub
      // said.
      if (!slot) slot = value;
    };
    if (name == "x-repo-commit") first(t.headers.commit);
    else if (name == "x-linked-etag") first(t.headers.linked_etag);
    else if (name == "x-linked-size") first(t.headers.linked_size);
    else if (name == "etag") t.headers.etag = value;
    else if (name == "content-length") t.headers.content_length = value;
  }
}

bool take_data(Transfer& t, std::string_view data) {
  // A short write is recorded in write_failed, which lets download report a disk error instead of
  // a network one.
  if (std::fwrite(data.data(), 1, data.size(), t.out) != data.size()) {
    t.write_failed = true;
    return false;
  }
  t.sha.update(data.data(), data.size());
  t.written += data.size();
  return true;
}

void show_progress(Transfer& t, std::int64_t total, std::int64_t now) {
  // Nothing is printed before the first byte, so printed stays false and download adds no stray
  // line break for a request that brought no data.
  if (!t.show || now == 0) return;
  const auto clock = std::chrono::steady_clock::now();
  // The first line appears at once; later ones are at least 500 ms apart.
  if (t.printed && clock - t.last_line < std::chrono::milliseconds(500)) return;
  t.last_line = clock;
  t.printed = true;
  if (total > 0)
    std::fprintf(stderr, "\r[model-hub] %s: %.1f of %.1f MB", t.label.c_str(), now / 1e6, total / 1e6);
  else
    std::fprintf(stderr, "\r[model-hub] %s: %.1f MB", t.label.c_str(), now / 1e6);
}

std::optional<std::uint64_t> parse_size(const std::optional<std::string>& v) {
  // The digit check has to come before std::stoull, which would accept leading blanks and signs
  // and turn "-1" into a huge unsigned value.
  if (!v || v->empty() || !std::all_of(v->begin(), v->end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // A number too large for the type makes std::stoull throw; the size then counts as unknown.
  try {
    return std::stoull(*v);
  } catch (...) {
    return std::nullopt;
  }
}

std::string temp_name() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  // The name takes 7 + 16 + 11 = 34 characters and a terminating zero, which fits in 40.
  char buf[40];
  std::snprintf(buf, sizeof buf, ".fetch-%016llx.incomplete", static_cast<unsigned long long>(rng()));
  return buf;
}

struct Fetched {
  std::string blob;    // name in blobs/
  std::string commit;  // snapshot folder name
};

// Downloads one file into blobs/ and names the blob; nothing under
// snapshots/ changes.
Result<Fetched> download(const std::string& url, const fs::path& blobs, std::string_view revision,
                         const std::string& label, const FetchSettings& settings) {
  std::error_code ec;
  fs::create_directories(blobs, ec);
  if (ec) return fail("create " + blobs.string() + ": " + ec.message());
  // The temporary file sits in blobs/ itself, so the later rename stays within one directory and
  // never has to copy data.
  const fs::path temp = blobs / temp_name();
  // O_EXCL makes the open fail if the name exists, so two downloads cannot write into the same
  // temporary file.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return fail("create " + temp.string() + ": " + std::error_code(errno, std::generic_category()).message());
  Transfer t;
  t.out = ::fdopen(fd, "wb");
  t.show = settings.show_progress;
  t.label = label;
  // Cleanup for the failure paths. Clearing t.out prevents a second fclose, so drop also works
  // after the stream has been closed below.
  auto drop = [&] {
    if (t.out) std::fclose(t.out);
    t.out = nullptr;
    std::error_code ignored;
    fs::remove(temp, ignored);
  };

  net::HttpClient client;
  if (!client.usable() || !t.out) {
    drop();
    return fail("cannot start a download");
  }
  net::HttpRequest request;
  request.url = url;
  request.on_head = [&t](const net::HttpHead& head) { take_head(t, head); };
  request.on_body = [&t](std::string_view chunk, const net::HttpHead&) { return take_data(t, chunk); };
  request.on_progress = [&t](std::int64_t total, std::int64_t now) {
    show_progress(t, total, now);
    return true;
  };
  net::HttpPolicy policy;
  policy.connect_timeout = std::chrono::seconds(settings.connect_timeout_secs);
  policy.stall_limit = std::chrono::seconds(settings.stall_secs);
  policy.max_redirects = 10;
  policy.fail_on_error_status = true;
  policy.user_agent = "orv-model-hub/1";
  const net::HttpResponse got = client.send(request, policy);
  if (t.printed) std::fputc('\n', stderr);
  if (!got.ok()) {
    drop();
    // A refused chunk also ends in a failed response, so the local write error is tested before
    // the network causes.
    if (t.write_failed) return fail("write " + temp.string() + " failed");
    if (got.failure == net::HttpFailure::TimedOut)
      return fail("download of " + url + " stalled (no data for " + std::to_string(settings.stall_secs) + "s)");
    return fail("download of " + url + " failed: " + got.message);
  }
  // fflush hands the buffered bytes to the kernel and fsync pushes them to the disk, before the
  // rename gives them a name that readers trust.
  if (std::fflush(t.out) != 0 || ::fsync(::fileno(t.out)) != 0) {
    drop();
    return fail("write " + temp.string() + " failed");
  }
  std::fclose(t.out);
  t.out = nullptr;

  // The linked size wins because Content-Length belongs to the last response. If the chosen value
  // is absent or not a number, the size comparison is skipped.
  const auto size = parse_size(t.headers.linked_size ? t.headers.linked_size : t.headers.content_length);
  if (size && *size != t.written) {
    drop();
    return fail("download of " + url + " gave " + std::to_string(t.written) + " bytes, the hub announced " +
                std::to_string(*size));
  }
  const std::string hash = t.sha.hex();
  // Lowercased to match the form of sha.hex(), since is_hex also accepts capitals.
  const std::string etag = lower(etag_value(t.headers.linked_etag ? *t.headers.linked_etag : t.headers.etag.value_or("")));
  // An ETag of exactly 64 hex digits is taken as a SHA-256. One of another form, say 40 digits, is
  // not compared, but may still name the blob.
  if (is_hex(etag, 64) && etag != hash) {
    drop();
    return fail("download of " + url + " has SHA-256 " + hash + ", the hub announced " + etag);
  }
  Fetched f;
  f.blob = is_safe_name(etag) ? etag : hash;
  f.commit = t.headers.commit && is_safe_name(*t.headers.commit) ? *t.headers.commit : std::string(revision);
  fs::rename(temp, blobs / f.blob, ec);
  if (ec) {
    drop();
    return fail("rename " + temp.string() + ": " + ec.message());
  }
  return f;
}

// Points snapshots/<commit>/<file> at the blob: a relative link where the
// file system has links, else a copy; either replaces the old entry at once.
Status place(const fs::path& repo_dir, const Fetched& f, const std::string& file) {
  const fs::path target = repo_dir / "snapshots" / f.commit / file;
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail("create " + target.parent_path().string() + ": " + ec.message());
  fs::path up = "..";
  up /= "..";
  const fs::path rel(file);
  // Two steps up lead from snapshots/<commit>/ to the repository folder, and each folder within
  // the file name adds one: "tokenizer.json" gives "../..", "onnx/model.onnx" gives "../../..".
  for (auto depth = std::distance(rel.begin(), rel.end()); depth > 1; --depth) up /= "..";
  // The temporary entry stands beside the target, so its relative link resolves the same before
  // and after the rename.
  const fs::path temp = target.parent_path() / temp_name();
  fs::create_symlink(up / "blobs" / f.blob, temp, ec);
  if (ec) {
    fs::copy_file(repo_dir / "blobs" / f.blob, temp, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      return fail("copy into " + target.string() + ": " + ec.message());
    }
  }
  fs::rename(temp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail("rename into " + target.string() + ": " + ec.message());
  }
  return {};
}

std::optional<std::string> read_ref(const fs::path& repo_dir, std::string_view revision) {
  std::ifstream in(repo_dir / "refs" / std::string(revision));
  std::string commit;
  // A missing ref, an empty line or a name that is_safe_name refuses gives no commit; ensure_files
  // then takes it from the first download.
  if (!in || !std::getline(in, commit) || !is_safe_name(commit)) return std::nullopt;
  return commit;
}

}  // namespace

Result<std::string> sha256_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("read " + path.string());
  util::Sha256 sha;
  char buf[1 << 16];
  while (in) {
    in.read(buf, sizeof buf);
    // The last read usually comes up short and sets the fail state, yet its gcount() bytes still
    // belong to the hash. An empty file gives the hash of no bytes.
    sha.update(buf, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return fail("read " + path.string());
  return sha.hex();
}

Result<fs::path> ensure_files(const fs::path& cache_dir, std::string_view repo, std::string_view revision,
                              std::span<const std::string> files, const FetchSettings& settings) {
  if (auto s = check_repo(repo); !s) return std::unexpected(s.error());
  // The revision becomes a single component under refs/ and snapshots/ and part of the URL. Dots
  // are allowed for names such as "v1.0", so "." and ".." are excluded separately.
  const bool revision_ok = !revision.empty() && revision != "." && revision != ".." && revision.size() <= 128 &&
                           std::all_of(revision.begin(), revision.end(), [](char c) {
                             return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
                           });
  if (!revision_ok)
    return fail("model revision \"" + std::string(revision) + "\" is not a plain name");
  for (const std::string& f : files)
    if (auto s = check_data_file(f); !s) return std::unexpected(s.error());
  if (auto found = find_snapshot(cache_dir, repo, revision, files)) return *found;

  const fs::path repo_dir = cache_dir / repo_folder_name(repo);
  // Files already in the revision's snapshot are kept; the rest are fetched
  // into the snapshot of the commit the hub names.
  std::optional<std::string> commit = read_ref(repo_dir, revision);
  for (const std::string& file : files) {
    if (commit && is_present_file(repo_dir / "snapshots" / *commit / file)) continue;
    const std::string url = settings.endpoint + "/" + std::string(repo) + "/resolve/" + std::string(revision) + "/" + file;
    auto got = download(url, repo_dir / "blobs", revision, std::string(repo) + "/" + file, settings);
    if (!got) return std::unexpected(got.error().context("fetch " + file + " of " + std::string(repo)));
    if (commit) got->commit = *commit;  // one snapshot per call, even if the hub moved on meanwhile
    if (auto s = place(repo_dir, *got, file); !s) return std::unexpected(s.error());
    if (!commit) {
      commit = got->commit;
      // When the hub names no commit, the snapshot bears the revision's own name, and
      // find_snapshot reaches it without a ref.
      if (*commit != revision) {
        std::error_code ec;
        fs::create_directories(repo_dir / "refs", ec);
        if (auto s = util::write_file_atomically(repo_dir / "refs" / std::string(revision), *commit); !s)
          return std::unexpected(s.error());
      }
    }
  }
  // commit is set here: an empty list of files already matched in find_snapshot, and without a ref
  // the first file is always downloaded, which sets it.
  return repo_dir / "snapshots" / *commit;
}

}  // namespace orv::model_hub
