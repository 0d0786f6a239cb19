// The document library's text extraction: which files are documents
// (DocKind), the record every extractor hands its text back in (DocSection,
// ExtractedDoc) and the one entry point, extract_text.
//
// extract_text checks the file against the source size limit, runs the
// extractor of its kind, caps the text handed on and refuses documents
// without text. Markdown, plain text and delimited tables are read in this
// process; PDF, ZIP-container (Word, PowerPoint, EPUB) and workbook files
// are read by a child of this executable under CPU, memory and wall-time
// limits, so that a fault of their libraries (a crash, a hang, a ZIP bomb)
// ends as an error and this process carries on.
//
// Nothing is kept between calls; calls on different files may run on
// different threads at the same time. The test seams at the end are the
// only shared state.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::memory::library {

// The kinds of document, in this order. A value type: DocKind::Pdf,
// kind.label(), DocKind::from_path(path); switch over it directly.
class DocKind {
 public:
  enum Value : std::uint8_t { Markdown, Text, Csv, Pdf, Docx, Pptx, Spreadsheet, Epub };

  constexpr DocKind(Value value) : value_(value) {}  // NOLINT: implicit by design
  constexpr operator Value() const { return value_; }

  // The kind's text wherever it is stored or shown: "md", "txt", "csv",
  // "pdf", "docx", "pptx", "xlsx" (all four workbook extensions), "epub".
  std::string_view label() const;

  // The kind named by the extension of the path's last component: the text
  // after its last ".", unless that "." is the component's first character
  // (README, .md and "notes." give nothing). ASCII capitals are folded; an
  // extension that is not UTF-8 gives nothing. The file is not touched.
  static std::optional<DocKind> from_path(const std::filesystem::path& path);

  // The kind whose label is `label`, exactly; nothing for another text.
  static std::optional<DocKind> from_label(std::string_view label);

 private:
  Value value_;
};

// One piece of a document's text as an extractor produced it (not trimmed).
struct DocSection {
  std::string text;
  // Empty for Markdown, text and Word documents; "p. {n}", "slide {n}",
  // "ch. {n}" for pages, slides and chapters; the sheet's name for a table.
  std::string label;
  // The number of a page, slide or chapter label; none otherwise.
  std::optional<std::uint32_t> page;
  friend bool operator==(const DocSection&, const DocSection&) = default;
};

// A successful extraction; at least one section has non-blank text.
struct ExtractedDoc {
  std::vector<DocSection> sections;  // in document order
  bool truncated = false;            // sections at the end dropped by the text limit
  DocKind kind = DocKind::Text;
};

// Extracts the text of the document at `path`. Fails with:
//   "unsupported file type: {path}"
//   "cannot stat {path}" (the system error as cause)
//   "file is {size} bytes, over the {max} byte source limit (raise ORV_LIBRARY_MAX_SOURCE_BYTES)"
//   "{path} is not valid UTF-8 text" (Markdown, text)
//   "extractor panicked on this {kind} file — recorded as broken, ingest continues"
//   "no extractable text ({kind}) — likely a scanned or image-only document; OCR is P6"
// or an extractor's own error unchanged. The size limit is
// ORV_LIBRARY_MAX_SOURCE_BYTES (default 67108864), the text limit
// ORV_LIBRARY_MAX_EXTRACTED_CHARS (default 2000000 bytes of section text;
// the first section always stays, a section is never cut). Blocks on the
// file and, for the kinds read in a child, on the child.
Result<ExtractedDoc> extract_text(const std::filesystem::path& path);

// The source size limit: ORV_LIBRARY_MAX_SOURCE_BYTES, default 67108864.
// The URL lane bounds its downloads with the same limit.
std::uint64_t max_source_bytes();

// Wording of the library operations' own failures.
// "cannot resolve {path as given}" over the system error.
Error cannot_resolve_error(std::string_view path_as_given, const Error& cause);
// "could not fetch {url}" over the download error.
Error could_not_fetch_error(std::string_view url, const Error& cause);
// "cannot tell what kind of document {url} is (content-type: {type})",
// "none" in place of an empty content type.
Error unknown_document_kind_error(std::string_view url, std::string_view content_type);

// ---- The extraction child -------------------------------------------------

// The first argument that starts this executable as an extraction child.
// Every main of a program that extracts (orv-core and the test binaries)
// calls run_extract_child_if_marked first thing.
inline constexpr std::string_view kExtractChildMarker = "--orv-internal-extract-child";

// When argv[1] is the marker, runs the extraction child on the rest of the
// arguments, writes its reply to standard output and returns the exit code
// the process should end with; nothing otherwise (the program goes on).
std::optional<int> run_extract_child_if_marked(int argc, char** argv);

// Limits of the child. Defaults: 60 s CPU, 2 GiB of address space (of
// resident memory when built with AddressSanitizer, which reserves far more
// address space than it uses), 120 s wall time, after which it is killed.
struct ChildLimits {
  std::chrono::seconds cpu{60};
  std::uint64_t memory_bytes = 2ull << 30;
  std::chrono::milliseconds wall{120'000};
};

// Test seam: what the child does before it extracts.
enum class ChildFault : std::uint8_t {
  none,
  crash,    // dies of SIGSEGV
  hang,     // sleeps past any wall limit
  spin,     // burns CPU past any CPU limit
  memory,   // allocates until the memory limit stops it
  garbage,  // replies with bytes that are no reply
};

// Test seam: the fault and the limits the next children get; none restores
// the defaults. Not for production use.
void set_extract_child_seam(ChildFault fault, std::optional<ChildLimits> limits = std::nullopt);

// Test and benchmark seam: runs the extractor of `kind` in this process,
// without the child (no fault barrier), then applies the text limit and the
// text check as extract_text does. The size limit is not checked.
Result<ExtractedDoc> extract_in_process(const std::filesystem::path& path, DocKind kind);

}  // namespace orv::memory::library
