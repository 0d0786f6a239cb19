/*
 * Checks the EPUB reader from container file to finished sections, on small books written as real
 * archives. The helpers container, package and chapter wrap the parts under test in the
 * surrounding XML, and each test varies one link of the chain: the package path, the manifest and
 * spine, or the chapter markup. Expected sections are compared whole, which pins the chapter
 * numbers and the exact paragraph breaks along with the text.
 */
#include "memory/library_epub.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/zip_fixture.h"

namespace orv::memory::library {
namespace {

using orv::testing::TempDir;
using orv::testing::write_zip;

std::string container(std::string_view package) {
  return "<?xml version=\"1.0\"?><container xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
         "<rootfiles><rootfile full-path=\"" +
         std::string(package) + "\" media-type=\"application/oebps-package+xml\"/></rootfiles></container>";
}

// The wrapper uses the "opf:" prefix while the callers pass items with or without it, so both
// spellings run through the same reader.
std::string package(std::string_view manifest, std::string_view spine) {
  return "<?xml version=\"1.0\"?><opf:package xmlns:opf=\"http://www.idpf.org/2007/opf\"><opf:manifest>" +
         std::string(manifest) + "</opf:manifest><opf:spine>" + std::string(spine) + "</opf:spine></opf:package>";
}

std::string chapter(std::string_view body) {
  return "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><body>" + std::string(body) +
         "</body></html>";
}

TEST(XmlLocalName, FoldsAsciiAndDropsThePrefix) {
  EXPECT_EQ(xml_local_name("w:P"), "p");
  EXPECT_EQ(xml_local_name("XHTML:BR"), "br");
  EXPECT_EQ(xml_local_name("Body"), "body");
  // The last colon decides, and "Ü" stays as it is because only ASCII letters are folded.
  EXPECT_EQ(xml_local_name("a:b:Ü"), "Ü");
}

TEST(EpubBook, ChaptersInSpineOrderUnderThePackageFolder) {
  TempDir dir;
  auto path = dir.path() / "book.epub";
  // The second spine entry, "c2", is not in the manifest, and "c3" is declared twice with
  // different files. The href of "c4" holds "%20" while the archive entry has a space, so the
  // lookup finds nothing and the chapter is skipped.
  write_zip(path, {
                      {"mimetype", "application/epub+zip"},
                      {"META-INF/container.xml", container("OPS/package.opf")},
                      {"OPS/package.opf",
                       package("<opf:item id=\"c1\" href=\"text/c1.xhtml\"/><opf:item id=\"c3\" href=\"c3.xhtml\"/>"
                               "<opf:item id=\"c4\" href=\"my%20c4.xhtml\"/><opf:item id=\"c3\" href=\"c3b.xhtml\"/>",
                               "<opf:itemref idref=\"c1\"/><opf:itemref idref=\"c2\"/><opf:itemref idref=\"c3\"/>"
                               "<opf:itemref idref=\"c4\"/>")},
                      {"OPS/text/c1.xhtml", chapter("<p>One</p><p>Two</p>")},
                      {"OPS/c3.xhtml", chapter("<p>stale</p>")},
                      {"OPS/c3b.xhtml",
                       chapter("<style>p{}</style><div><script>x<script>y</script>z</script>Line&amp;1<br/>Line 2"
                               "</div>")},
                      {"OPS/my c4.xhtml", chapter("<p>never read: the href is not decoded</p>")},
                  });
  auto sections = epub_sections(path);
  ASSERT_TRUE(sections.has_value()) << sections.error().chain();
  // Chapter 3 keeps its spine number although 2 was skipped. Its text shows the nested scripts at
  // work: "x", "y" and the "z" after the inner end tag are all left out, then <br/> and </div>
  // each add one break.
  const std::vector<DocSection> want = {
      {"One\n\nTwo\n\n", "ch. 1", 1},
      {"Line&1\n\nLine 2\n\n", "ch. 3", 3},
  };
  EXPECT_EQ(*sections, want);
}

TEST(EpubBook, DefaultPackageRootPackageAndUnclosedBreak) {
  TempDir dir;
  auto fallback = dir.path() / "nocontainer.epub";
  // There is no container file here, so the default package path is used; the items carry no
  // prefix.
  write_zip(fallback, {{"OEBPS/content.opf", package("<item id=\"a\" href=\"a.xhtml\"/>", "<itemref idref=\"a\"/>")},
                       {"OEBPS/a.xhtml", chapter("<h1>Title</h1>text")}});
  auto read = epub_sections(fallback);
  ASSERT_TRUE(read.has_value()) << read.error().chain();
  // The loose "text" has no break after it, because body is not among the block elements.
  EXPECT_EQ(*read, (std::vector<DocSection>{{"Title\n\ntext", "ch. 1", 1}}));

  auto root = dir.path() / "root.epub";
  // The package lies at the archive's root, so hrefs are looked up without a folder in front.
  write_zip(root, {{"META-INF/container.xml", container("content.opf")},
                   {"content.opf", package("<item id=\"a\" href=\"a.xhtml\"/>", "<itemref idref=\"a\"/>")},
                   {"a.xhtml", chapter("<p>before<br>after</p><p>lost</p>")}});
  auto html_br = epub_sections(root);
  ASSERT_TRUE(html_br.has_value()) << html_br.error().chain();
  // The unclosed <br> is a start tag and adds no break. The following </p> does not match it,
  // which ends the walk there, so "lost" is never reached.
  EXPECT_EQ(*html_br, (std::vector<DocSection>{{"beforeafter", "ch. 1", 1}}));
}

TEST(EpubBook, FailsOnlyWithoutContainerOrPackage) {
  TempDir dir;
  auto no_package = dir.path() / "nopkg.epub";
  // The container names a package that the archive lacks; the default path is not tried in that
  // case.
  write_zip(no_package, {{"META-INF/container.xml", container("OPS/missing.opf")}});
  auto failed = epub_sections(no_package);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "missing zip entry: OPS/missing.opf");

  auto blank = dir.path() / "blank.epub";
  write_zip(blank, {{"META-INF/container.xml", "<container><rootfile"},  // malformed: the default applies
                    {"OEBPS/content.opf", package("<item id=\"a\" href=\"a.xhtml\"/>", "<itemref idref=\"a\"/>")},
                    {"OEBPS/a.xhtml", chapter("<p>   </p>")}});
  // The only chapter is white space, so the book opens successfully and has no sections.
  auto none = epub_sections(blank);
  ASSERT_TRUE(none.has_value()) << none.error().chain();
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace orv::memory::library
