// Word (.docx) and PowerPoint (.pptx) text, and the building blocks that
// every ZIP-container document shares (the EPUB reader among them): opening
// the container, reading one entry as text, and walking an XML part.
//
// The ZIP reading goes through libarchive, opened with dlopen on first use
// (its closure would otherwise be mapped at every start of the program);
// XML goes through pugixml with its own reference handling off, so that the
// walkers decide what a reference adds. Nothing here is fetched or expanded
// from a document type declaration.
//
// Faults of the libraries are not contained here: these readers run inside
// the extraction child (memory/library_extract.h). Thread-safe; no state is
// kept between calls.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/library_extract.h"
#include "util/error.h"

namespace orv::memory::library {

// An open ZIP container: its bytes and the entry names of its directory,
// read once. Move-only value.
class ZipContainer {
 public:
  // Opens the file and reads the archive's directory. Fails with "cannot
  // open {path}" or "{path} is not a readable zip container" (the
  // underlying error as the cause).
  static Result<ZipContainer> open(const std::filesystem::path& path);

  // The entry names in the archive's order (UTF-8; names stored in code
  // page 437 decoded; a name that cannot be read is left out).
  const std::vector<std::string>& names() const { return names_; }

  // The whole decompressed content of the entry with exactly this name.
  Result<std::string> read(std::string_view name) const;

 private:
  ZipContainer() = default;
  std::string bytes_;
  std::vector<std::string> names_;
};

// The entry's content as UTF-8 text. Fails with "missing zip entry: {name}"
// when there is no such entry or it cannot be opened, and with "zip entry is
// not UTF-8: {name}" when reading fails or the content is not UTF-8.
Result<std::string> read_zip_entry_text(const ZipContainer& zip, std::string_view name);

// ---- Walking an XML part --------------------------------------------------

enum class XmlEventKind { start, empty, end, text };

// One tag as the walk meets it: its qualified name as written, and its
// attributes as written (references unresolved, bytes that are not UTF-8
// replaced). Valid only during the callback.
class XmlTag {
 public:
  explicit XmlTag(const void* node = nullptr) : node_(node) {}
  std::string_view name() const;
  // The value of the attribute whose name is exactly `name`; none without.
  std::optional<std::string> attribute(std::string_view name) const;

 private:
  const void* node_;
};

// Called per event in document order; `text` is the raw character data of
// a text event (references not decoded: see decode_xml_text), empty for the
// others. Returning false ends the walk.
using XmlVisitor = std::function<bool(XmlEventKind, const XmlTag&, std::string_view text)>;

// Walks `xml` once: start tags, empty-element tags (reported once, as
// such), end tags and character data; CDATA, comments, declarations,
// processing instructions and document types are not reported. A parse
// error (a malformed part, an end tag that does not match) ends the walk
// after the events before it.
void walk_xml(std::string_view xml, const XmlVisitor& visit);

// Raw character data with the five predefined entity references and the
// decimal and hexadecimal character references decoded; any other reference
// (and a character reference to no valid character) adds nothing.
std::string decode_xml_text(std::string_view raw);

// The text inside `text_element`s, each end of a `paragraph_element`
// adding "\n\n" unless the text is empty or already ends so. Names are
// compared whole, prefix included. Malformed XML gives the text gathered
// up to the error. Never fails.
std::string collect_xml_text(std::string_view xml, std::string_view text_element,
                             std::string_view paragraph_element);

// ---- Documents --------------------------------------------------------------

// The one section of a Word document: the text of "word/document.xml"
// ("w:t" in "w:p"), no label, no page; returned even when empty.
Result<std::vector<DocSection>> extract_zip_doc_text(const std::filesystem::path& path);

// One section per slide with text, in the order of the number N of its
// part "ppt/slides/slide{N}.xml", labelled "slide {N}" with page N; the
// slide's notes ("ppt/notesSlides/notesSlide{N}.xml") follow its text
// after "\n\nSpeaker notes: ". Possibly none.
Result<std::vector<DocSection>> pptx_sections(const std::filesystem::path& path);

}  // namespace orv::memory::library
