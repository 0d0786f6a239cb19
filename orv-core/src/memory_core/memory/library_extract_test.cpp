/*
 * Pins what callers of the text extraction can observe: the kind a file name leads to, the two
 * size limits, the sections handed back and the exact wording of failures. Each extraction test
 * writes small files into its own temporary directory and calls extract_text on them. Slide decks
 * serve wherever several sections or the child process are needed, since Markdown and plain text
 * never reach the child. The limits come from environment variables and the faults from a
 * process-wide seam, so those settings must be made before the call they are meant for.
 */
#include "memory/library_extract.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/zip_fixture.h"

namespace orv::memory::library {
namespace {

using orv::testing::EnvGuard;
using orv::testing::TempDir;
using orv::testing::write_zip;

// Shared by the fault cases below: however the child dies, the caller sees this one text, with
// only the kind varying.
constexpr const char* kPanicPptx = "extractor panicked on this pptx file — recorded as broken, ingest continues";

TEST(DocKind, FromPathAndLabels) {
  struct Case {
    const char* name;
    std::optional<std::string_view> label;
  };
  // The nullopt rows mark the edges: only the last path component counts (dir.md/notes), only the
  // text after its last dot counts (archive.tar.gz gives gz), and a leading or trailing dot gives
  // no extension.
  const Case cases[] = {
      {"Notes.MD", "md"},       {"a.Markdown", "md"},   {"x.txt", "txt"},       {"x.text", "txt"},
      {"run.LOG", "txt"},       {"data.TSV", "csv"},    {"d.csv", "csv"},       {"report.PDF", "pdf"},
      {"memo.docx", "docx"},    {"deck.pptx", "pptx"},  {"report.xls", "xlsx"}, {"calc.ods", "xlsx"},
      {"m.xlsm", "xlsx"},       {"s.XLSX", "xlsx"},     {"b.epub", "epub"},     {"dir.md/notes", std::nullopt},
      {"book.xlsb", std::nullopt}, {"archive.tar.gz", std::nullopt}, {"README", std::nullopt},
      {".md", std::nullopt},    {"notes.", std::nullopt}, {"x.m\xC3\x84", std::nullopt}, {"x.\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    auto kind = DocKind::from_path(c.name);
    // Has to stop the test on a mismatch, because the label of the case is dereferenced below once
    // a kind was found.
    ASSERT_EQ(kind.has_value(), c.label.has_value()) << c.name;
    if (kind) {
      EXPECT_EQ(kind->label(), *c.label) << c.name;
    }
  }
  EXPECT_EQ(DocKind::from_path("/a.b/c.Md"), DocKind::Markdown);
}

TEST(ExtractText, SourceSizeLimit) {
  TempDir dir;
  EnvGuard env;
  auto ten = dir.write("ten.txt", "0123456789");
  auto eleven = dir.write("eleven.txt", "0123456789A");
  // The limit is inclusive: 10 bytes pass a limit of 10, and 11 bytes fail.
  env.set("ORV_LIBRARY_MAX_SOURCE_BYTES", "10");
  EXPECT_TRUE(extract_text(ten).has_value());
  auto over = extract_text(eleven);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(),
            "file is 11 bytes, over the 10 byte source limit (raise ORV_LIBRARY_MAX_SOURCE_BYTES)");

  // Text that is no number, is negative, is empty or exceeds 64 bits falls back to the default,
  // while "0" is taken as a real limit of zero and a leading plus sign is accepted.
  const std::pair<const char*, std::uint64_t> limits[] = {
      {"abc", 67108864}, {"-1", 67108864}, {"", 67108864}, {"+10", 10}, {"0", 0}, {"99999999999999999999", 67108864}};
  for (const auto& [text, want] : limits) {
    env.set("ORV_LIBRARY_MAX_SOURCE_BYTES", text);
    EXPECT_EQ(max_source_bytes(), want) << text;
  }
  env.set("ORV_LIBRARY_MAX_SOURCE_BYTES", nullptr);
  EXPECT_EQ(max_source_bytes(), 67108864u);
}

TEST(ExtractText, PlainTextAndItsFailures) {
  TempDir dir;
  auto md = dir.write("n.md", "# Title\n\nbody  \n");
  auto doc = extract_text(md);
  ASSERT_TRUE(doc.has_value()) << doc.error().chain();
  EXPECT_EQ(doc->kind, DocKind::Markdown);
  EXPECT_FALSE(doc->truncated);
  // The text comes back untrimmed, including the two spaces after "body" and the last newline.
  EXPECT_EQ(doc->sections, (std::vector<DocSection>{{"# Title\n\nbody  \n", "", std::nullopt}}));

  auto blank = dir.write("blank.txt", "  \n\t\n");
  EXPECT_EQ(extract_text(blank).error().message(),
            "no extractable text (txt) — likely a scanned or image-only document; OCR is P6");

  // 0xC3 opens a two-byte UTF-8 sequence, but "(" is no continuation byte.
  auto bad = dir.write("bad.txt", "ok \xC3( no");
  auto not_utf8 = extract_text(bad);
  ASSERT_FALSE(not_utf8.has_value());
  EXPECT_EQ(not_utf8.error().message(), bad.string() + " is not valid UTF-8 text");
  EXPECT_FALSE(not_utf8.error().causes().empty());

  // README is never created here, so this message also shows that the kind is decided before the
  // file is looked up; otherwise the "cannot stat" error would come first.
  EXPECT_EQ(extract_text(dir.path() / "README").error().message(),
            "unsupported file type: " + (dir.path() / "README").string());
  auto missing = extract_text(dir.path() / "gone.md");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "cannot stat " + (dir.path() / "gone.md").string());
  EXPECT_FALSE(missing.error().causes().empty());
}

// A deck whose slides hold exactly the given texts (no paragraph ends).
std::filesystem::path deck(const TempDir& dir, std::string_view name, const std::vector<std::string>& texts) {
  std::vector<orv::testing::ZipEntry> entries;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The text goes into the XML as it stands, so callers must escape it themselves, as with
    // "&amp;". Slides are numbered from 1, matching the "slide {n}" labels.
    entries.push_back({"ppt/slides/slide" + std::to_string(i + 1) + ".xml",
                       "<p:sld xmlns:a=\"a\" xmlns:p=\"p\"><a:t>" + texts[i] + "</a:t></p:sld>"});
  }
  auto path = dir.path() / name;
  write_zip(path, entries);
  return path;
}

TEST(ExtractText, TextLimitDropsWholeSectionsAfterTheFirst) {
  TempDir dir;
  EnvGuard env;
  env.set("ORV_LIBRARY_MAX_EXTRACTED_CHARS", "10");
  struct Case {
    std::vector<std::string> texts;
    std::size_t kept;
    bool truncated;
  };
  // With a limit of 10 bytes, 4 + 6 fills it exactly, so both sections stay and the further "c" is
  // dropped as the eleventh byte. A first section of 30 bytes stays whole; truncated is set only
  // when something after it was dropped.
  const Case cases[] = {
      {{"aaaa", "bbbbbb", "c"}, 2, true},
      {{std::string(30, 'a'), "bbbbb", "ccccc"}, 1, true},
      {{std::string(30, 'a')}, 1, false},
      {{"aaaa", "bbbbbb"}, 2, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto path = deck(dir, "limit" + std::to_string(n++) + ".pptx", c.texts);
    auto doc = extract_text(path);
    ASSERT_TRUE(doc.has_value()) << doc.error().chain();
    EXPECT_EQ(doc->sections.size(), c.kept) << c.texts.size();
    EXPECT_EQ(doc->truncated, c.truncated) << c.texts.size();
  }
}

TEST(ExtractText, ChildGivesWhatTheExtractorGivesInProcess) {
  TempDir dir;
  // The empty second slide shows that numbering follows the slides, so the third is still "slide
  // 3". The entity, the three-byte character and the final newline check that text crosses the
  // process boundary byte for byte.
  auto path = deck(dir, "same.pptx", {"one", "", "three &amp; \xE2\x82\xAC\n"});
  auto child = extract_text(path);
  auto here = extract_in_process(path, DocKind::Pptx);
  ASSERT_TRUE(child.has_value()) << child.error().chain();
  ASSERT_TRUE(here.has_value());
  EXPECT_EQ(child->sections, here->sections);
  EXPECT_EQ(child->sections.back(), (DocSection{"three & \xE2\x82\xAC\n", "slide 3", 3}));
  EXPECT_EQ(child->kind, DocKind::Pptx);

  // An ordinary error comes back unchanged, causes included.
  auto junk = dir.write("junk.docx", "plain text, no zip");
  auto child_error = extract_text(junk);
  auto here_error = extract_in_process(junk, DocKind::Docx);
  ASSERT_FALSE(child_error.has_value());
  EXPECT_EQ(child_error.error().message(), junk.string() + " is not a readable zip container");
  EXPECT_EQ(child_error.error(), here_error.error());
}

class ExtractBarrier : public ::testing::Test {
 protected:
  // Runs even when an ASSERT leaves the test early; without it the fault or the tight limits would
  // carry over to later tests in this process.
  void TearDown() override { set_extract_child_seam(ChildFault::none); }
};

TEST_F(ExtractBarrier, CrashHangSpinMemoryAndBadReplyAreContained) {
  TempDir dir;
  auto path = deck(dir, "deck.pptx", {"slide text"});
  struct Case {
    ChildFault fault;
    ChildLimits limits;
  };
  // Each row tightens the limit that should end its fault. For spin and memory the wall limit of
  // 20 s lies above the 15 s bound checked below, so passing in time means that the CPU or memory
  // limit stopped the child, not the wall clock. Empty braces keep the default limits.
  const Case cases[] = {
      {ChildFault::crash, {}},
      {ChildFault::garbage, {}},
      {ChildFault::hang, {std::chrono::seconds(60), 2ull << 30, std::chrono::milliseconds(300)}},
      {ChildFault::spin, {std::chrono::seconds(1), 2ull << 30, std::chrono::milliseconds(20'000)}},
      {ChildFault::memory, {std::chrono::seconds(60), 256ull << 20, std::chrono::milliseconds(20'000)}},
  };
  for (const auto& c : cases) {
    set_extract_child_seam(c.fault, c.limits);
    auto started = std::chrono::steady_clock::now();
    auto doc = extract_text(path);
    ASSERT_FALSE(doc.has_value()) << static_cast<int>(c.fault);
    EXPECT_EQ(doc.error().message(), kPanicPptx) << static_cast<int>(c.fault);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15)) << static_cast<int>(c.fault);
  }
  // The same file must extract once the fault is gone, which shows that a dead child leaves
  // nothing behind in this process.
  set_extract_child_seam(ChildFault::none);
  auto next = extract_text(path);
  ASSERT_TRUE(next.has_value()) << next.error().chain();
  EXPECT_EQ(next->sections.front().label, "slide 1");
}

TEST_F(ExtractBarrier, ZipBombDocxIsContainedAndTheNextDocumentExtracts) {
  TempDir dir;
  auto bomb = dir.path() / "bomb.docx";
  write_zip(bomb, {}, "word/document.xml", 512);
  // No fault is injected: the document itself has to run into the limits, here 256 MiB of memory
  // and 30 s of wall time.
  set_extract_child_seam(ChildFault::none, ChildLimits{std::chrono::seconds(60), 256ull << 20,
                                                       std::chrono::milliseconds(30'000)});
  auto doc = extract_text(bomb);
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().message(), "extractor panicked on this docx file — recorded as broken, ingest continues");

  auto fine = dir.path() / "fine.docx";
  // The seam is not reset in between, so an ordinary document also has to fit within these
  // tightened limits.
  write_zip(fine, {{"word/document.xml", "<w:document><w:p><w:t>fine</w:t></w:p></w:document>"}});
  auto next = extract_text(fine);
  ASSERT_TRUE(next.has_value()) << next.error().chain();
  // The paragraph's end adds the two newlines, and the extractor leaves them in place.
  EXPECT_EQ(next->sections, (std::vector<DocSection>{{"fine\n\n", "", std::nullopt}}));
}

TEST(LibraryWording, ResolveFetchAndKindMessages) {
  Error cause("No such file or directory");
  // chain() appends the cause after a colon, whereas message() in the next check gives the outer
  // text alone.
  EXPECT_EQ(cannot_resolve_error("docs/x.md", cause).chain(), "cannot resolve docs/x.md: No such file or directory");
  EXPECT_EQ(could_not_fetch_error("https://example.com/a.pdf", cause).message(),
            "could not fetch https://example.com/a.pdf");
  EXPECT_EQ(unknown_document_kind_error("https://e.com/", "text/html").message(),
            "cannot tell what kind of document https://e.com/ is (content-type: text/html)");
  EXPECT_EQ(unknown_document_kind_error("https://e.com/", "").message(),
            "cannot tell what kind of document https://e.com/ is (content-type: none)");
}

}  // namespace
}  // namespace orv::memory::library
