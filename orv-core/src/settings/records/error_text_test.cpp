// The exact wording of this module's context messages.
#include "records/error_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace orv::records {
namespace {

// Calls the six message builders with one path and compares the whole returned string, so a
// changed word or space fails. The same path serves for directory and file arguments, as the
// builders only format it.
TEST(BackupErrorText, MessageTexts) {
  const std::filesystem::path p = "/p/f";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {cannot_read_manifest(p), "cannot read manifest.json in /p/f"},
      {invalid_manifest(p), "invalid manifest.json in /p/f"},
      {stage_restore(p), "failed to stage restore of /p/f"},
      {stage_restore_binary(p), "failed to stage restore of binary /p/f"},
      {rename_into_place(p), "failed to rename /p/f into place"},
      {read_for_sha256(p), "failed to read for SHA256: /p/f"},
  };
  // EXPECT_EQ carries on after a mismatch, so one run reports each wrong message.
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace orv::records
