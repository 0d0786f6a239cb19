// Reading the hub cache layout.
#include "model_hub/hub_cache.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include <cctype>

namespace orv::model_hub {
namespace fs = std::filesystem;

// Finds complete snapshots in the cache and checks repository and file names before they become
// paths. find_snapshot tries the commit in the ref, then a folder named after the revision, then
// the remaining snapshots, and accepts a folder if holds_all finds each requested file present.
// Presence is decided by is_present_file, which follows links and rejects stubs. Nothing here
// writes to the cache, and unreadable entries count as absent rather than raising an error.
std::string repo_folder_name(std::string_view repo) {
  std::string out = "models--";
  for (char ch : repo) {
    if (ch == '/')
      out += "--";
    else
      out += ch;
  }
  return out;
}

bool is_link_stub(const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at the entry itself, so a real link is never taken for a stub.
  const auto st = fs::symlink_status(path, ec);
  if (ec || st.type() != fs::file_type::regular) return false;
  const auto size = fs::file_size(path, ec);
  // The size is tested before reading, so a large model file is not loaded into memory just to be
  // ruled out.
  if (ec || size > 512) return false;
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string_view t = text;
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  constexpr std::string_view kPrefix = "../../blobs/";
  // The prefix is 12 characters long, so at least one hash digit has to follow it; without this
  // test, all_of would accept an empty rest.
  if (t.size() <= 12 || !t.starts_with(kPrefix)) return false;
  return std::all_of(t.begin() + kPrefix.size(), t.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

bool is_present_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;  // a dangling link is no file
  return !is_link_stub(path);
}

namespace {

bool holds_all(const fs::path& snapshot, std::span<const std::string> files) {
  // True for an empty list, so find_snapshot then accepts its first candidate without looking at
  // the disk.
  return std::all_of(files.begin(), files.end(), [&](const std::string& f) { return is_present_file(snapshot / f); });
}

std::optional<std::string> read_ref(const fs::path& repo_dir, std::string_view revision) {
  std::ifstream in(repo_dir / "refs" / std::string(revision));
  if (!in) return std::nullopt;
  std::string commit;
  std::getline(in, commit);
  while (!commit.empty() && std::isspace(static_cast<unsigned char>(commit.back()))) commit.pop_back();
  if (commit.empty() || commit.find('/') != std::string::npos || commit == "..") return std::nullopt;
  return commit;
}

}  // namespace

std::optional<fs::path> find_snapshot(const fs::path& cache_dir, std::string_view repo, std::string_view revision,
                                      std::span<const std::string> files) {
  const fs::path repo_dir = cache_dir / repo_folder_name(repo);
  const fs::path snapshots = repo_dir / "snapshots";
  if (auto commit = read_ref(repo_dir, revision)) {
    if (holds_all(snapshots / *commit, files)) return snapshots / *commit;
  }
  if (!revision.empty() && holds_all(snapshots / std::string(revision), files)) return snapshots / std::string(revision);

  std::error_code ec;
  std::optional<fs::path> best;
  fs::file_time_type best_time{};
  for (fs::directory_iterator it(snapshots, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory(ec) || !holds_all(it->path(), files)) continue;
    const auto t = fs::last_write_time(it->path(), ec);
    // The next increment resets ec, so a folder whose time cannot be read is passed over without
    // ending the scan.
    if (ec) continue;
    if (!best || t > best_time) {
      best = it->path();
      best_time = t;
    }
  }
  return best;
}

Status check_repo(std::string_view repo) {
  const auto slash = repo.find('/');
  auto part_ok = [](std::string_view p) {
    return !p.empty() && p != "." && p != ".." && std::all_of(p.begin(), p.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    });
  };
  // The split is at the first slash, so "a/b/c" leaves "b/c" as the name, and its slash is
  // refused.
  if (slash == std::string_view::npos || !part_ok(repo.substr(0, slash)) || !part_ok(repo.substr(slash + 1)))
    return fail("model repository \"" + std::string(repo) + "\" is not of the form org/name");
  return {};
}

Status check_data_file(std::string_view file) {
  const std::string text(file);
  const fs::path p(text);
  bool inside = !text.empty() && p.is_relative() && text.find('\\') == std::string::npos;
  // A trailing slash shows up as an empty last part, so "onnx/" is refused as well.
  for (const auto& part : p) inside = inside && part != ".." && part != "." && !part.empty();
  if (!inside) return fail("model file \"" + text + "\" is not a plain path inside the repository");
  static constexpr std::string_view kData[] = {".onnx", ".onnx_data", ".json", ".txt", ".model"};
  const std::string ext = p.extension().string();
  // The comparison is case-sensitive and sees the last extension alone: "model.ONNX" and
  // "config.json.sh" both fail.
  if (std::find(std::begin(kData), std::end(kData), ext) == std::end(kData))
    return fail("model file \"" + text + "\" is not a data file this runner fetches");
  return {};
}

}  // namespace orv::model_hub
