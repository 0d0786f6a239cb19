// The `mem export` form names and default pack paths.
#include "cli/mem/export.h"

#include <gtest/gtest.h>

namespace orv::cli::mem {
namespace {

TEST(ExportForm, NamesAreTrimmedAndLowerCased) {
  struct Case {
    std::string format;
    std::optional<ExportForm> form;
  };
  // The rejected inputs are near misses: an empty text, a space where the dash belongs, and a
  // longer word that merely starts with a known name.
  const std::vector<Case> cases = {
      {"pack", ExportForm::Pack},
      {" ZIP ", ExportForm::Pack},
      {"Claude-Paste", ExportForm::ClaudePaste},
      {"claude", ExportForm::ClaudePaste},
      {"\tPaste\n", ExportForm::ClaudePaste},
      {"", std::nullopt},
      {"claude paste", std::nullopt},
      {"packs", std::nullopt},
  };
  for (const Case& c : cases) {
    // Names the input in a failure message, since all cases share the same assertions.
    SCOPED_TRACE(c.format);
    auto form = export_form(c.format);
    if (c.form) {
      // ASSERT ends the test here on failure, so the next line does not dereference a result that
      // holds no form.
      ASSERT_TRUE(form) << form.error().chain();
      EXPECT_EQ(*form, *c.form);
    } else {
      ASSERT_FALSE(form);
    }
  }
  EXPECT_EQ(export_form(" Markdown ").error().chain(),
            "unknown export format 'markdown' \u2014 expected: pack | claude-paste");
}

TEST(ExportForm, DefaultPackNames) {
  EXPECT_EQ(default_pack_path("/ws", std::nullopt), "/ws/orv-memory-pack.zip");
  // Two spaces in a row must become two dashes.
  EXPECT_EQ(default_pack_path("/ws", "My  Family Notes"), "/ws/orv-vault-My--Family-Notes.zip");
  EXPECT_EQ(default_pack_path("/ws", "work"), "/ws/orv-vault-work.zip");
}

}  // namespace
}  // namespace orv::cli::mem
