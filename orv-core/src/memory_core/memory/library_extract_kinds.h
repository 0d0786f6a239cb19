// The text of PDF files, delimited tables (.csv, .tsv) and workbooks (.xls,
// .xlsx, .xlsm, .ods) as document sections for the library's extraction.
//
// A PDF gives one section per page with text ("p. N"); a table gives one
// section whose first line names it and its columns and whose other lines
// read each non-empty row as labelled cells. The readers keep no state
// between calls and may run on several threads at once; the PDF reader's
// library (poppler-cpp) is opened on first use, so the program does not
// load it at start. Internal faults of the libraries are not caught here:
// the caller's fault barrier contains them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "memory/library_extract.h"
#include "util/error.h"

namespace orv::memory::library {

// ---- PDF ----------------------------------------------------------------

// The sections of a PDF's pages, in page order: blank pages give nothing
// (their numbers are not reused); the others are reflowed and labelled
// "p. {n}" with page n. A document without any page text gives no
// sections. Fails with "could not read the PDF text layer of {path}" when
// the file cannot be read as a PDF (the reader's complaint as the cause).
Result<std::vector<DocSection>> pdf_sections(const std::filesystem::path& path);

// The sections of page texts already read, numbered from 1 in order.
std::vector<DocSection> page_sections(const std::vector<std::string>& pages);

// One page's line-by-line text joined into paragraphs: consecutive
// non-blank lines joined by single spaces, paragraphs separated by exactly
// one empty line, trailing white space of each line dropped.
std::string reflow_text(std::string_view text);

// ---- Delimited tables ---------------------------------------------------

// The section of a .csv or .tsv file (none or one), named after the file's
// stem ("data" when the stem is not UTF-8). The delimiter is a tab for a
// ".tsv" extension or a text holding a tab anywhere, else a comma. Fails
// with "{path} is not valid UTF-8" when the file cannot be read or is not
// UTF-8.
Result<std::vector<DocSection>> csv_sections(const std::filesystem::path& path);

// The table's rows: one per line that is not blank after trimming, each
// line split by itself (a quoted cell never continues on the next line).
std::vector<std::vector<std::string>> parse_csv_rows(std::string_view text, char delimiter);

// One line's cells: double quotes open and close quoting anywhere in a
// cell, a doubled quote inside quotes is one quote; white space is kept.
// A line always gives at least one cell.
std::vector<std::string> split_csv_line(std::string_view line, char delimiter);

// ---- Workbooks ------------------------------------------------------------

// An error cell's code, as the spreadsheet shows it ("#DIV/0!", "#N/A",
// "#NAME?", "#NULL!", "#NUM!", "#REF!", "#VALUE!" or "#DATA!").
struct CellError {
  std::string code;
};

// One cell's typed value as the workbook stores it: nothing, an integer, a
// floating-point number (date and time serials included), a text (dates
// stored as ISO text included), a boolean or an error.
using SheetCell = std::variant<std::monostate, std::int64_t, double, std::string, bool, CellError>;

// The sections of a workbook, one per sheet with a non-empty data row, in
// the workbook's order of sheets. The format follows the extension: .xls
// through FreeXL, .xlsx/.xlsm/.ods from their XML parts. A sheet whose used
// range cannot be read (a chart sheet) is skipped. Fails with "cannot read
// workbook {path}" when the workbook cannot be opened.
Result<std::vector<DocSection>> spreadsheet_sections(const std::filesystem::path& path);

// A cell's text: integers and whole floats below 1e15 in decimal digits
// (3.0 gives "3"), other floats in their shortest round-trip form without
// an exponent (2.5 gives "2.5"), booleans "true"/"false", errors
// "#ERR({code})", nothing the empty text.
std::string cell_text(const SheetCell& cell);

// One table as a section: 'Sheet "{name}" — columns: {headers}', an empty
// line, then one line of labelled cells per non-empty data row up to the
// row limit (ORV_LIBRARY_MAX_ROWS, default 5000), then the note of the rows
// left out. Nothing when no line was made (no rows, a header only, or a
// limit of 0). The label is the name; there is no page.
std::optional<DocSection> sheet_section(std::string_view name,
                                        const std::vector<std::vector<std::string>>& rows);

// The row's non-blank cells, trimmed, each as "{header}: {cell}" when the
// header has a non-blank text at the same position, else the cell alone.
std::vector<std::string> labelled_cells(const std::vector<std::string>& header,
                                        const std::vector<std::string>& row);

}  // namespace orv::memory::library
