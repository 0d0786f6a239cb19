/*
 * Checks the XML text walk and the Word and PowerPoint readers against exact expected output. The
 * walk runs on literal strings, while the document tests write small archives into a temporary
 * directory, with document_xml and slide_xml supplying the markup around the paragraphs. Sections
 * are compared whole, so a change in text, paragraph breaks, label or page number fails a test.
 * The failure tests compare message wording as well.
 */
#include "memory/library_docx.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/zip_fixture.h"

namespace orv::memory::library {
namespace {

using orv::testing::TempDir;
using orv::testing::write_zip;

TEST(CollectXmlText, ReadsTextElementsParagraphsAndReferences) {
  struct Case {
    const char* name;
    const char* xml;
    const char* want;
  };
  // Two rows show where a break comes from: "cut off part" ends in "B" without "\n\n" because no
  // end tag of the second paragraph was met, and in "stray end tag" the mismatched </w:q> stops
  // the walk before the first paragraph's end, which leaves a bare "A".
  const Case cases[] = {
      {"paragraphs", "<w:body><w:p><w:r><w:t>A</w:t></w:r></w:p><w:p><w:r><w:t>B</w:t></w:r></w:p></w:body>",
       "A\n\nB\n\n"},
      {"empty paragraph between",
       "<w:body><w:p><w:t>A</w:t></w:p><w:p></w:p><w:p><w:t>B</w:t></w:p></w:body>", "A\n\nB\n\n"},
      {"runs joined, tab and break add nothing",
       "<w:p><w:r><w:t>Hel</w:t></w:r><w:r><w:tab/><w:br/><w:t>lo</w:t></w:r></w:p>", "Hello\n\n"},
      {"white space kept", "<w:p><w:t xml:space=\"preserve\">  a \n b </w:t></w:p>", "  a \n b \n\n"},
      {"predefined and numeric references",
       "<w:p><w:t>Tom &amp; Jerry&#8217;s &lt;&gt;&quot;&apos; &#x41;</w:t></w:p>",
       "Tom & Jerry\u2019s <>\"' A\n\n"},
      {"other references add nothing", "<w:p><w:t>a&nbsp;b&#0;c</w:t></w:p>", "abc\n\n"},
      {"text outside text elements ignored", "<w:p>out<w:t>in</w:t><w:x>x</w:x></w:p>", "in\n\n"},
      {"names compared with their prefix", "<p><x:t>no</x:t><w:t>yes</w:t></p>", "yes"},
      {"cdata and comments ignored", "<w:p><w:t>a<![CDATA[zz]]><!--c-->b</w:t></w:p>", "ab\n\n"},
      {"no entity of a document type expanded",
       "<!DOCTYPE d [<!ENTITY e \"EXPANDED\">]><w:p><w:t>x&e;y</w:t></w:p>", "xy\n\n"},
      {"cut off part keeps what came before", "<w:b><w:p><w:t>A</w:t></w:p><w:p><w:t>B", "A\n\nB"},
      {"stray end tag ends the walk", "<w:b><w:p><w:t>A</w:t></w:q><w:p><w:t>B</w:t></w:p></w:b>", "A"},
  };
  for (const auto& c : cases) {
    // The row's name is streamed so that a failure in this shared loop tells which case broke.
    EXPECT_EQ(collect_xml_text(c.xml, "w:t", "w:p"), c.want) << c.name;
  }
}

std::string document_xml(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"w\"><w:body>" + std::string(body) +
         "</w:body></w:document>";
}

// The footer is a well-formed part with the same markup as the body, so its text would show up if
// the reader went through every part under "word/".
TEST(WordDocument, GivesOneSectionOfTheMainPartOnly) {
  TempDir dir;
  auto path = dir.path() / "memo.docx";
  write_zip(path, {{"[Content_Types].xml", "<Types/>"},
                   {"word/document.xml", document_xml("<w:p><w:r><w:t>Body text</w:t></w:r></w:p>")},
                   {"word/footer1.xml", document_xml("<w:p><w:t>Footer</w:t></w:p>")}});
  auto sections = extract_zip_doc_text(path);
  ASSERT_TRUE(sections.has_value()) << sections.error().chain();
  ASSERT_EQ(sections->size(), 1u);
  // The trailing "\n\n" belongs to the section: the reader does not trim what the paragraph end
  // added.
  EXPECT_EQ((*sections)[0], (DocSection{"Body text\n\n", "", std::nullopt}));
}

TEST(WordDocument, ContainerAndEntryFailures) {
  TempDir dir;
  auto no_part = dir.path() / "empty.docx";
  // A valid archive without the main part: opening succeeds and the failure comes from the entry
  // lookup.
  write_zip(no_part, {{"word/other.xml", "<x/>"}});
  auto missing = extract_zip_doc_text(no_part);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "missing zip entry: word/document.xml");

  // This file exists and can be read but is no archive, which separates the container error from
  // the "cannot open" error tested below.
  auto old_format = dir.write("old.docx", std::string("\xD0\xCF\x11\xE0 an old Word file", 22));
  auto not_zip = extract_zip_doc_text(old_format);
  ASSERT_FALSE(not_zip.has_value());
  EXPECT_EQ(not_zip.error().message(), old_format.string() + " is not a readable zip container");
  // The message names only the path; the reason given underneath has to survive as a cause.
  EXPECT_FALSE(not_zip.error().causes().empty());

  auto gone = extract_zip_doc_text(dir.path() / "gone.docx");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().message(), "cannot open " + (dir.path() / "gone.docx").string());

  auto zip = ZipContainer::open(no_part);
  ASSERT_TRUE(zip.has_value());
  EXPECT_EQ(read_zip_entry_text(*zip, "word/other.xml").value(), "<x/>");
  // Entry names are matched by exact case: "Word/" does not find "word/".
  EXPECT_EQ(read_zip_entry_text(*zip, "Word/other.xml").error().message(), "missing zip entry: Word/other.xml");
}

// Serves for slides and notes alike, as both are read through the same "a:t" in "a:p" text.
std::string slide_xml(std::string_view paragraphs) {
  return "<p:sld xmlns:p=\"p\" xmlns:a=\"a\"><p:cSld><p:spTree>" + std::string(paragraphs) +
         "</p:spTree></p:cSld></p:sld>";
}

TEST(Presentation, SlidesInNumberOrderWithNotes) {
  TempDir dir;
  auto path = dir.path() / "deck.pptx";
  // The archive stores slides as 2, 10, 1, and sorting the names as strings would put 10 before 2,
  // so only a numeric sort gives the expected order. Names with no number, a letter or a minus
  // sign are left out, whereas "slide+3" counts as number 3.
  write_zip(path, {
                      {"ppt/slides/slide2.xml", slide_xml("<a:p><a:r><a:t>Second</a:t></a:r></a:p>")},
                      {"ppt/slides/slide10.xml", slide_xml("<a:p><a:t>Tenth</a:t></a:p>")},
                      {"ppt/slides/slide1.xml", slide_xml("<a:p><a:t>First</a:t></a:p>")},
                      {"ppt/slides/slide.xml", slide_xml("<a:p><a:t>no number</a:t></a:p>")},
                      {"ppt/slides/slideA.xml", slide_xml("<a:p><a:t>letter</a:t></a:p>")},
                      {"ppt/slides/slide-1.xml", slide_xml("<a:p><a:t>sign</a:t></a:p>")},
                      {"ppt/slides/slide+3.xml", slide_xml("")},
                      {"ppt/slides/slide4.xml", slide_xml("<a:p><a:t>  \n </a:t></a:p>")},
                      {"ppt/slides/_rels/slide1.xml.rels", "<Relationships/>"},
                      {"ppt/notesSlides/notesSlide1.xml", slide_xml("<a:p><a:t>  Say hello  </a:t></a:p>")},
                      {"ppt/notesSlides/notesSlide3.xml", slide_xml("<a:p><a:t>Remember X</a:t></a:p>")},
                      {"ppt/notesSlides/notesSlide2.xml", slide_xml("<a:p><a:t>   </a:t></a:p>")},
                  });
  auto sections = pptx_sections(path);
  ASSERT_TRUE(sections.has_value()) << sections.error().chain();
  // Slide 1 has four newlines in a row: two end its paragraph and two open the notes separator,
  // after which the notes appear trimmed. Slide 3 has no text of its own and is kept for its
  // notes; slide 4 is blank without notes and is dropped; the blank notes of slide 2 add no
  // separator.
  const std::vector<DocSection> want = {
      {"First\n\n\n\nSpeaker notes: Say hello", "slide 1", 1},
      {"Second\n\n", "slide 2", 2},
      {"\n\nSpeaker notes: Remember X", "slide 3", 3},
      {"Tenth\n\n", "slide 10", 10},
  };
  EXPECT_EQ(*sections, want);
}

TEST(Presentation, SlideThatIsNotTextFailsTheDeckButBadNotesDoNot) {
  TempDir dir;
  auto bad_notes = dir.path() / "notes.pptx";
  // The bytes FF FE can never begin UTF-8 text, so reading these notes fails; the slide is kept as
  // if it had none.
  write_zip(bad_notes, {{"ppt/slides/slide1.xml", slide_xml("<a:p><a:t>ok</a:t></a:p>")},
                        {"ppt/notesSlides/notesSlide1.xml", "\xff\xfe"}});
  auto kept = pptx_sections(bad_notes);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, (std::vector<DocSection>{{"ok\n\n", "slide 1", 1}}));

  auto bad_slide = dir.path() / "slide.pptx";
  // Slide 1 is readable here, yet the whole call fails: a broken slide is not skipped and no
  // partial deck is returned.
  write_zip(bad_slide, {{"ppt/slides/slide1.xml", slide_xml("<a:p><a:t>ok</a:t></a:p>")},
                        {"ppt/slides/slide2.xml", "\xff\xfe"}});
  auto failed = pptx_sections(bad_slide);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "zip entry is not UTF-8: ppt/slides/slide2.xml");
}

// A readable container without slides is a success with an empty list, not an error.
TEST(Presentation, NoSlidesGiveNoSections) {
  TempDir dir;
  auto path = dir.path() / "none.pptx";
  write_zip(path, {{"ppt/presentation.xml", "<p/>"}});
  auto sections = pptx_sections(path);
  ASSERT_TRUE(sections.has_value());
  EXPECT_TRUE(sections->empty());
}

}  // namespace
}  // namespace orv::memory::library
