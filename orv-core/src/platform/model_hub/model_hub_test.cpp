// The hub cache layout and downloads from a hub served on loopback.
#include <gtest/gtest.h>

#include <fstream>

#include "model_hub/fetch.h"
#include "model_hub/hub_cache.h"
#include "support/loopback_hub.h"
#include "support/temp_dir.h"
#include "util/file.h"

namespace orv::model_hub {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackHub;
using Fault = LoopbackHub::Fault;

// Exercises the cache functions and downloads against temporary directories and a hub on loopback.
// The fetch tests add files to a LoopbackHub, call ensure_files, and then compare the folders,
// links and request counts with what the layout demands. The cache tests build snapshots by hand
// and query find_snapshot and is_link_stub directly. Each test, and each table case that needs a
// clean start, makes its own TempDir, so no result depends on an earlier one.
const std::string kRepo = "tiny-org/tiny-model";

// Hashes through links, so for a snapshot entry this is the hash of the blob's content. A failure
// is recorded as a test failure and yields an empty string, which lets the caller go on.
std::string sha(const fs::path& p) {
  auto h = sha256_file(p);
  EXPECT_TRUE(h) << h.error().chain();
  return h.value_or("");
}

FetchSettings quiet(const LoopbackHub& hub) { return {.endpoint = hub.endpoint(), .show_progress = false}; }

// Paths below dir, folders included, sorted because directory iteration has no fixed order. A
// missing directory gives an empty list, which the tests use to show that nothing was created.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(fs::relative(it->path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ModelHubFetch, FilesLandInTheHubLayoutAndAreNotFetchedAgain) {
  testing::TempDir cache;
  LoopbackHub hub;  // redirects as the real hub does for large files
  // 100000 bytes exceed the 65536-byte buffer of sha256_file, so hashing this file takes more than
  // one read.
  hub.add(kRepo, "onnx/model.onnx", std::string(100000, 'm'));
  hub.add(kRepo, "tokenizer.json", R"({"model": {}})");
  const std::vector<std::string> files{"onnx/model.onnx", "tokenizer.json"};

  auto snap = ensure_files(cache.path(), kRepo, "main", files, quiet(hub));
  ASSERT_TRUE(snap) << snap.error().chain();
  const fs::path repo_dir = cache.path() / "models--tiny-org--tiny-model";
  EXPECT_EQ(*snap, repo_dir / "snapshots" / hub.commit());
  // The ref has to hold the commit exactly, without a line break.
  EXPECT_EQ(util::read_file(repo_dir / "refs" / "main").value_or("?"), hub.commit());

  const fs::path onnx = *snap / "onnx/model.onnx", tok = *snap / "tokenizer.json";
  // An assertion that stops the test, as the read_symlink checks below make sense for a link
  // alone.
  ASSERT_TRUE(fs::is_symlink(onnx));
  const std::string onnx_sha = sha(onnx), tok_sha = sha(tok);
  // Links relative to their own folder, so the cache can move.
  EXPECT_EQ(fs::read_symlink(onnx), fs::path("../../../blobs") / onnx_sha);
  EXPECT_EQ(fs::read_symlink(tok), fs::path("../../blobs") / tok_sha);
  // Compared inside EXPECT_TRUE so that a mismatch does not print 100000 characters.
  EXPECT_TRUE(util::read_file(onnx).value_or("?") == std::string(100000, 'm'));
  // Blobs are named by the hub's linked ETag (its SHA-256), and no
  // temporary file is left.
  std::vector<std::string> blobs{onnx_sha, tok_sha};
  std::sort(blobs.begin(), blobs.end());
  EXPECT_EQ(entries(repo_dir / "blobs"), blobs);
  EXPECT_EQ(find_snapshot(cache.path(), kRepo, "main", files), *snap);

  // The second call should be answered by find_snapshot from disk, so the hub's request count must
  // not move.
  const int before = hub.requests();
  auto again = ensure_files(cache.path(), kRepo, "main", files, quiet(hub));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *snap);
  EXPECT_EQ(hub.requests(), before);
}

TEST(ModelHubFetch, OnlyTheMissingFileIsFetched) {
  testing::TempDir cache;
  LoopbackHub hub(LoopbackHub::Mode::Direct);
  hub.add(kRepo, "config.json", "{}");
  hub.add(kRepo, "tokenizer.json", "{\"v\": 1}");
  const std::vector<std::string> one{"config.json"}, both{"config.json", "tokenizer.json"};
  ASSERT_TRUE(ensure_files(cache.path(), kRepo, "main", one, quiet(hub)));
  // In this mode one file costs one request, which makes the counts 1 and 2 exact evidence of what
  // was fetched.
  EXPECT_EQ(hub.requests(), 1);
  // config.json alone no longer satisfies find_snapshot, so ensure_files reads the ref written by
  // the first call, skips the file already there and adds the other to the same snapshot.
  auto snap = ensure_files(cache.path(), kRepo, "main", both, quiet(hub));
  ASSERT_TRUE(snap) << snap.error().chain();
  EXPECT_EQ(hub.requests(), 2);
  EXPECT_EQ(util::read_file(*snap / "tokenizer.json").value_or("?"), "{\"v\": 1}");
}

TEST(ModelHubFetch, HubWithoutItsHeaders) {
  // No commit, no ETag, no linked size: the snapshot takes the revision's
  // name, the blob its content's SHA-256, and no ref is written.
  testing::TempDir cache;
  LoopbackHub hub(LoopbackHub::Mode::Bare);
  // The content is fixed, so the blob name expected below can be written out as a constant.
  hub.add(kRepo, "tokenizer.json", "{}");
  const std::vector<std::string> files{"tokenizer.json"};
  auto snap = ensure_files(cache.path(), kRepo, "main", files, quiet(hub));
  ASSERT_TRUE(snap) << snap.error().chain();
  const fs::path repo_dir = cache.path() / "models--tiny-org--tiny-model";
  EXPECT_EQ(*snap, repo_dir / "snapshots" / "main");
  EXPECT_EQ(entries(repo_dir / "blobs"),
            std::vector<std::string>{"44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a"});
  // The commit fell back to "main", equal to the revision, and in that case ensure_files does not
  // create refs/.
  EXPECT_FALSE(fs::exists(repo_dir / "refs"));
  EXPECT_EQ(find_snapshot(cache.path(), kRepo, "main", files), *snap);
}

// Whatever goes wrong mid-download, nothing a reader would take for the
// file is left: no snapshot entry, no blob, no temporary file.
TEST(ModelHubFetch, FailedDownloadsLeaveNothingThatLoads) {
  // Each error is a fragment searched for in the whole error chain, as the full text also holds
  // the hub's address or a temporary name. Size and hash faults run in both modes to cover the
  // linked headers as well as the plain ones.
  const struct {
    Fault fault;
    LoopbackHub::Mode mode;
    std::string error;
  } cases[] = {
      {Fault::CutHalfWay, LoopbackHub::Mode::Redirect, "failed: "},
      {Fault::CutHalfWay, LoopbackHub::Mode::Direct, "failed: "},
      {Fault::WrongSize, LoopbackHub::Mode::Redirect, " gave 5000 bytes, the hub announced 5001"},
      {Fault::WrongSize, LoopbackHub::Mode::Direct, " gave 5000 bytes, the hub announced 5001"},
      {Fault::WrongHash, LoopbackHub::Mode::Redirect, ", the hub announced "},
      {Fault::WrongHash, LoopbackHub::Mode::Direct, ", the hub announced "},
      {Fault::Stall, LoopbackHub::Mode::Direct, " stalled (no data for 1s)"},
      {Fault::NotFound, LoopbackHub::Mode::Direct, "404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    SCOPED_TRACE(static_cast<int>(c.mode));
    testing::TempDir cache;
    LoopbackHub hub(c.mode);
    // The good file comes first in the list, so its blob, snapshot entry and ref exist before the
    // second download fails. The checks below thus look at a partly filled snapshot, not an empty
    // cache.
    hub.add(kRepo, "tokenizer.json", "{}");
    hub.add(kRepo, "onnx/model.onnx", std::string(5000, 'x'), c.fault);
    FetchSettings settings = quiet(hub);
    // Keeps the stall case short; the expected text "no data for 1s" contains this value.
    settings.stall_secs = 1;
    const std::vector<std::string> files{"tokenizer.json", "onnx/model.onnx"};
    auto r = ensure_files(cache.path(), kRepo, "main", files, settings);
    ASSERT_FALSE(r);
    // message() gives the outermost context, which names file and repository, while chain() also
    // carries the cause beneath it.
    EXPECT_EQ(r.error().message(), "fetch onnx/model.onnx of " + kRepo);
    EXPECT_NE(r.error().chain().find(c.error), std::string::npos) << r.error().chain();

    const fs::path repo_dir = cache.path() / "models--tiny-org--tiny-model";
    std::error_code ec;
    EXPECT_FALSE(fs::exists(repo_dir / "snapshots" / hub.commit() / "onnx/model.onnx", ec));
    // The ref leads to a snapshot that holds tokenizer.json but lacks the model, so neither the
    // ref nor the scan over all snapshots may accept it.
    EXPECT_FALSE(find_snapshot(cache.path(), kRepo, "main", files));
    // Only the good file's blob.
    EXPECT_EQ(entries(repo_dir / "blobs").size(), 1u);
  }
}

TEST(ModelHubFetch, RefusesWhatIsNotAPlainDataFile) {
  testing::TempDir cache;
  LoopbackHub hub;
  // Each case breaks a single rule, with the other argument valid, so the message shows which
  // check refused it. "onnx" is a plain path and fails for having no extension.
  const struct {
    std::string repo, file, error;
  } cases[] = {
      {kRepo, "../escape.json", "model file \"../escape.json\" is not a plain path inside the repository"},
      {kRepo, "/etc/passwd.json", "model file \"/etc/passwd.json\" is not a plain path inside the repository"},
      {kRepo, "onnx/./model.onnx", "model file \"onnx/./model.onnx\" is not a plain path inside the repository"},
      {kRepo, "install.sh", "model file \"install.sh\" is not a data file this runner fetches"},
      {kRepo, "modeling.py", "model file \"modeling.py\" is not a data file this runner fetches"},
      {kRepo, "onnx", "model file \"onnx\" is not a data file this runner fetches"},
      {"just-a-name", "config.json", "model repository \"just-a-name\" is not of the form org/name"},
      {"a/b/c", "config.json", "model repository \"a/b/c\" is not of the form org/name"},
      {"../x", "config.json", "model repository \"../x\" is not of the form org/name"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> files{c.file};
    auto r = ensure_files(cache.path(), c.repo, "main", files, quiet(hub));
    ASSERT_FALSE(r) << c.file;
    EXPECT_EQ(r.error().message(), c.error);
  }
  // All names are checked before the first request and before any folder is made, so neither the
  // hub nor the cache may show a trace.
  EXPECT_EQ(hub.requests(), 0);
  EXPECT_TRUE(entries(cache.path()).empty());
}

// Caches written by other tools: plain files instead of links, no refs, a
// link unpacked as a stub, a link whose blob is gone.
TEST(ModelHubCache, FindsCompleteSnapshotsOnly) {
  // 64 hex digits after the prefix, the shape is_link_stub looks for.
  const std::string stub = "../../blobs/" + std::string(64, 'a');
  const struct {
    std::string name;
    bool ref;
    std::string snapshot;  // folder name
    std::string kind;      // "plain", "link", "stub", "dangling"
    bool found;
  } cases[] = {
      {"plain files under a ref", true, "c0ffee", "plain", true},
      {"links under a ref", true, "c0ffee", "link", true},
      {"no ref, snapshot named by the revision", false, "main", "plain", true},
      {"no ref, the only complete snapshot", false, "c0ffee", "plain", true},
      {"link stub", true, "c0ffee", "stub", false},
      {"dangling link", true, "c0ffee", "dangling", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir cache;
    const fs::path repo_dir = cache.path() / "models--tiny-org--tiny-model";
    // The line break at the end must not become part of the commit, or the snapshot folder would
    // not be found.
    if (c.ref) cache.write("models--tiny-org--tiny-model/refs/main", c.snapshot + "\n");
    const fs::path snap = repo_dir / "snapshots" / c.snapshot;
    // config.json is present in each case, so the outcome depends on tokenizer.json alone.
    cache.write("models--tiny-org--tiny-model/snapshots/" + c.snapshot + "/config.json", "{}");
    const fs::path file = snap / "tokenizer.json";
    if (c.kind == "plain") {
      cache.write(fs::relative(file, cache.path()), "{\"tokens\": 1}");
    } else if (c.kind == "stub") {
      cache.write(fs::relative(file, cache.path()), stub);
      // The blob named by the stub does exist, so the refusal comes from the stub itself and not
      // from missing content.
      cache.write("models--tiny-org--tiny-model/blobs/" + std::string(64, 'a'), "{}");
    } else {
      // The "dangling" case creates the same link but leaves out its blob.
      if (c.kind == "link") cache.write("models--tiny-org--tiny-model/blobs/abc", "{}");
      // The target is relative to the link's own folder, so two steps up from snapshots/<name>/
      // reach the repository folder. A link may be created before its target exists.
      fs::create_symlink("../../blobs/abc", file);
    }
    const std::vector<std::string> files{"config.json", "tokenizer.json"};
    auto found = find_snapshot(cache.path(), kRepo, "main", files);
    EXPECT_EQ(found.has_value(), c.found);
    // EXPECT_EQ above does not end the test, so found is tested again before it is dereferenced.
    if (c.found && found) {
      EXPECT_EQ(*found, snap);
    }
  }
}

TEST(ModelHubCache, LinkStubs) {
  testing::TempDir dir;
  // Capital digits, as a stub's hash is accepted in either case.
  const std::string hash(64, 'F');
  // The cases probe the edges: blanks around the text are trimmed, one "g" spoils the hash, and a
  // bare prefix has no hash. The padded one is 12 + 64 + 500 = 576 bytes and fails on size,
  // although trimming would leave a valid stub.
  const struct {
    std::string content;
    bool stub;
  } cases[] = {
      {"../../blobs/" + hash, true},
      {"  ../../blobs/" + hash + "\n", true},
      {"../../blobs/" + std::string(63, 'a') + "g", false},
      {"../../blobs/", false},
      {"../../blobs/" + hash + std::string(500, ' '), false},  // past 512 bytes
      {"{\"vocab\": {}}", false},
  };
  for (const auto& c : cases) {
    const fs::path p = dir.write("f.json", c.content);
    EXPECT_EQ(is_link_stub(p), c.stub) << c.content.substr(0, 40);
    // The path is always a regular file here, so presence is the exact opposite of being a stub.
    EXPECT_EQ(is_present_file(p), !c.stub);
  }
}

// Hyphens already in a name stay single; the slash alone turns into "--".
TEST(ModelHubCache, RepoFolderName) {
  EXPECT_EQ(repo_folder_name("BAAI/bge-reranker-base"), "models--BAAI--bge-reranker-base");
  EXPECT_EQ(repo_folder_name("jinaai/jina-reranker-v1-turbo-en"), "models--jinaai--jina-reranker-v1-turbo-en");
}

}  // namespace
}  // namespace orv::model_hub
