// PDF page text against real files made by reportlab: page order and
// numbering with a blank page between, an image-only page, a file that is
// no PDF, and the reflow of line-by-line page text into paragraphs.
#include "memory/library_extract_kinds.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "support/temp_dir.h"
#include "util/text.h"

namespace orv::memory::library {
namespace {

// Three pages (the second drawn empty), a page holding only a picture, and
// a text file named .pdf.
constexpr const char* kFixtures = R"(
import sys
from reportlab.pdfgen import canvas
from PIL import Image
out = sys.argv[1]
c = canvas.Canvas(out + '/three.pdf')
c.drawString(72, 720, 'Alpha line')
c.drawString(72, 705, 'beta line')
c.showPage()
c.showPage()
c.drawString(72, 720, 'Third page')
c.showPage()
c.save()
img = Image.new('RGB', (40, 40), (200, 30, 30))
img.save(out + '/dot.png')
c = canvas.Canvas(out + '/scan.pdf')
c.drawImage(out + '/dot.png', 72, 600, 200, 200)
c.showPage()
c.save()
open(out + '/notes.pdf', 'w').write('just some text, not a PDF\n')
)";

class LibraryPdf : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<orv::testing::TempDir>();
    const auto script = dir_->write("make.py", kFixtures);
    const std::string line = "/usr/bin/python3 " + script.string() + " " + dir_->path().string();
    ASSERT_EQ(std::system(line.c_str()), 0) << "fixture script failed: " << line;
  }
  static void TearDownTestSuite() { dir_.reset(); }
  static std::filesystem::path fixture(const char* name) { return dir_->path() / name; }

  static std::unique_ptr<orv::testing::TempDir> dir_;
};

std::unique_ptr<orv::testing::TempDir> LibraryPdf::dir_;

TEST_F(LibraryPdf, PagesWithTextAreNumberedInOrderAndBlankPagesSkipped) {
  auto sections = pdf_sections(fixture("three.pdf"));
  ASSERT_TRUE(sections) << sections.error().chain();
  ASSERT_EQ(sections->size(), 2u);
  EXPECT_EQ((*sections)[0].label, "p. 1");
  EXPECT_EQ((*sections)[0].page, 1u);
  // The page's two drawn lines come back reflowed into one paragraph (the
  // reader ends a page with line breaks of its own).
  EXPECT_EQ(util::trim((*sections)[0].text), "Alpha line beta line");
  EXPECT_EQ((*sections)[1].label, "p. 3");
  EXPECT_EQ((*sections)[1].page, 3u);
  EXPECT_EQ(util::trim((*sections)[1].text), "Third page");
}

TEST_F(LibraryPdf, ImageOnlyPdfGivesNoSectionsAndFailsTheTextCheck) {
  auto sections = pdf_sections(fixture("scan.pdf"));
  ASSERT_TRUE(sections) << sections.error().chain();
  EXPECT_TRUE(sections->empty());

  auto doc = extract_text(fixture("scan.pdf"));
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message(),
            "no extractable text (pdf) — likely a scanned or image-only document; OCR is P6");
}

TEST_F(LibraryPdf, FileThatIsNoPdfFailsWithItsPath) {
  const auto path = fixture("notes.pdf");
  auto sections = pdf_sections(path);
  ASSERT_FALSE(sections);
  EXPECT_EQ(sections.error().message(), "could not read the PDF text layer of " + path.string());
  EXPECT_FALSE(sections.error().causes().empty());
}

TEST(LibraryPdfPages, BlankPagesKeepTheirNumbers) {
  const auto sections = page_sections({" \n\t", "one", "", "two\n"});
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0], (DocSection{"one", "p. 2", 2u}));
  EXPECT_EQ(sections[1], (DocSection{"two", "p. 4", 4u}));
}

TEST(LibraryPdfReflow, LinesJoinIntoParagraphs) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a\nb\n\nc", "a b\n\nc"},
      {"x  \r\n\r\n\r\n\r\ny", "x\n\ny"},
      {"a\n", "a"},
      {"a\n\n", "a\n"},
      {"  lead\nkept  \t", "  lead kept"},
      {"a\n   \nb", "a\n\nb"},
      {"a\n\n\n\n\n\nb\nc", "a\n\nb c"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(reflow_text(c.in), c.out);
  }
}

}  // namespace
}  // namespace orv::memory::library
