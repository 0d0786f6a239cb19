// Reading and seeding the inject golden file; see inject_golden.h.
#include "memory_bench/inject_golden.h"

#include <system_error>

#include "config/json_record.h"
#include "memory_bench/error_text.h"
#include "util/atomic_write.h"
#include "util/file.h"
#include "util/json_instances.h"
#include "util/text.h"

namespace orv::memory_bench {

namespace fs = std::filesystem;
using records::InjectGolden;
using records::MustInject;
using records::MustNotLeak;
using records::SilentEntry;

// Moves the golden record between disk and memory. Loading reads the bytes, checks their encoding
// and then parses them, wrapping the cause of a failure in a message that tells an unreadable file
// from a malformed one. Seeding goes the other way: it serialises the starter record and creates
// the file only where nothing exists. Both directions go through config::json_record, so a seeded
// file can be loaded again.
Result<InjectGolden> load_inject_golden(const fs::path& path) {
  auto text = util::read_file(path);
  // Bad encoding is turned into an error in `text` itself, so the next line wraps it exactly like
  // a failed read.
  if (text && !util::is_valid_utf8(*text)) text = fail("stream did not contain valid UTF-8");
  if (!text) return fail(text.error().context(read_golden_file(path)));
  auto golden = config::json_record::read_text<InjectGolden>(*text);
  if (!golden) return fail(golden.error().context("inject-golden file is not valid JSON"));
  return *std::move(golden);
}

InjectGolden starter_inject_golden() {
  InjectGolden golden;  // floor 0.76, gap 0.15, max_items 4, recall_bar 0.9
  golden.must_inject = {
      MustInject{"what's my dog's name", {"EDIT-ME: your pet's name"}},
      MustInject{"do I have children", {"EDIT-ME: a word from a family fact"}},
      MustInject{"am I married", {"EDIT-ME: a word from the answer"}},
      MustInject{"what's my name", {"EDIT-ME: your name"}},
      MustInject{"where do I live", {"EDIT-ME: your city"}},
      MustInject{"how do I take my coffee", {"EDIT-ME: a word from a preference"}},
      MustInject{"am I married with kids? what is my dog's name? how do I take my coffee?",
                 {"EDIT-ME: family word", "EDIT-ME: pet name", "EDIT-ME: coffee word"}},
  };
  golden.must_be_silent = {SilentEntry{"what's my blood type"}, SilentEntry{"what's my favorite movie"},
                           SilentEntry{"what's my shoe size"}};
  golden.must_not_leak = {MustNotLeak{"tell me about myself", {"EDIT-ME: forbidden fragment"}}};
  return golden;
}

Result<bool> inject_golden_template(const fs::path& path) {
  // Passing `ec` keeps the filesystem calls from throwing. If the existence check itself errors it
  // answers false, and the write then decides the outcome.
  std::error_code ec;
  if (fs::exists(path, ec)) return false;
  // A folder that cannot be made shows up as the write's failure below.
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  const std::string bytes = config::json_record::to_json(starter_inject_golden()).dump(2);
  return util::create_file_atomically(path, bytes);
}

}  // namespace orv::memory_bench
