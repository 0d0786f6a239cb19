// Tables as text: the CSV line and row readers, the delimiter choice, the
// table's section text with its row limit, the cell texts, and workbooks
// made by openpyxl, xlwt and odfpy (typed cells, a chart sheet, a used range
// that starts away from A1, files that are no workbook).
#include "memory/library_extract_kinds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::memory::library {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// ---- delimited files -----------------------------------------------------------

TEST(LibraryCsv, SplitsLinesByTheQuoteRules) {
  struct Case {
    const char* line;
    char delimiter;
    std::vector<std::string> cells;
  };
  const Case cases[] = {
      {"\"Smith, John\",42", ',', {"Smith, John", "42"}},
      {"\"say \"\"hi\"\"\"", ',', {"say \"hi\""}},
      {"a\"b,c\"d", ',', {"ab,cd"}},
      {"a,b,", ',', {"a", "b", ""}},
      {"", ',', {""}},
      {" a ;b", ',', {" a ;b"}},
      {"x\ty\t\"z\tw\"", '\t', {"x", "y", "z\tw"}},
      {"\"open,never closed", ',', {"open,never closed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(split_csv_line(c.line, c.delimiter), c.cells);
  }
}

TEST(LibraryCsv, RowsSkipBlankLinesAndNeverSpanLines) {
  EXPECT_EQ(parse_csv_rows("\n  \r\nname,age\r\n\nAnn,31\n\"multi\nline\"\n", ','),
            (Rows{{"name", "age"}, {"Ann", "31"}, {"multi"}, {"line"}}));
}

class LibraryCsvFiles : public ::testing::Test {
 protected:
  orv::testing::TempDir dir_;
  orv::testing::EnvGuard env_;
  void SetUp() override { env_.set("ORV_LIBRARY_MAX_ROWS", nullptr); }
};

TEST_F(LibraryCsvFiles, PeopleCsvReadsAsLabelledRows) {
  auto sections = csv_sections(dir_.write("people.csv", "name,age\nAnn,31\n,31\nAnn,31,extra\n"));
  ASSERT_TRUE(sections) << sections.error().chain();
  ASSERT_EQ(sections->size(), 1u);
  EXPECT_EQ((*sections)[0].text,
            "Sheet \"people\" — columns: name, age\n\n"
            "name: Ann | age: 31\n"
            "age: 31\n"
            "name: Ann | age: 31 | extra");
  EXPECT_EQ((*sections)[0].label, "people");
  EXPECT_EQ((*sections)[0].page, std::nullopt);
}

TEST_F(LibraryCsvFiles, DelimiterFollowsTheExtensionThenATab) {
  struct Case {
    const char* name;
    const char* content;
    const char* first_line;
  };
  const Case cases[] = {
      // Semicolons are no delimiter: each line is one cell.
      {"semi.csv", "a;b\n1;2\n", "a;b: 1;2"},
      // One tab anywhere makes a .csv file tab-separated.
      {"tabbed.csv", "a,b\tc\n1,2\t3\n", "a,b: 1,2 | c: 3"},
      // A .tsv file is split at tabs even without any.
      {"plain.tsv", "a,b\n1,2\n", "a,b: 1,2"},
      // Only the small-letter extension is taken as .tsv.
      {"upper.TSV", "a,b\n1,2\n", "a: 1 | b: 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sections = csv_sections(dir_.write(c.name, c.content));
    ASSERT_TRUE(sections) << sections.error().chain();
    ASSERT_EQ(sections->size(), 1u);
    const std::string& text = (*sections)[0].text;
    EXPECT_EQ(text.substr(text.find("\n\n") + 2), c.first_line);
  }
}

TEST_F(LibraryCsvFiles, HeaderOnlyGivesNoSectionAndBadTextFails) {
  auto header_only = csv_sections(dir_.write("h.csv", "\n\nname,age\n  \n"));
  ASSERT_TRUE(header_only) << header_only.error().chain();
  EXPECT_TRUE(header_only->empty());

  const auto bad = dir_.write("bad.csv", "name\n\xff\xfe\n");
  auto sections = csv_sections(bad);
  ASSERT_FALSE(sections);
  EXPECT_EQ(sections.error().message(), bad.string() + " is not valid UTF-8");

  auto missing = csv_sections(dir_.path() / "gone.csv");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), (dir_.path() / "gone.csv").string() + " is not valid UTF-8");
  EXPECT_FALSE(missing.error().causes().empty());
}

TEST_F(LibraryCsvFiles, StemThatIsNotUtf8NamesTheTableData) {
  auto sections = csv_sections(dir_.write("t\xff.csv", "k\nv\n"));
  ASSERT_TRUE(sections) << sections.error().chain();
  ASSERT_EQ(sections->size(), 1u);
  EXPECT_EQ((*sections)[0].label, "data");
}

// ---- the table's section ---------------------------------------------------------

TEST(LibraryLabelledCells, BlankCellsAreLeftOutAndExtraCellsUnlabelled) {
  EXPECT_EQ(labelled_cells({"Name", "Note", "Email"}, {"a", "  ", "c"}),
            (std::vector<std::string>{"Name: a", "Email: c"}));
  EXPECT_EQ(labelled_cells({" Name ", "  "}, {" a ", "b", "c"}),
            (std::vector<std::string>{"Name: a", "b", "c"}));
}

class LibrarySheetSection : public ::testing::Test {
 protected:
  orv::testing::EnvGuard env_;
  void SetUp() override { env_.set("ORV_LIBRARY_MAX_ROWS", nullptr); }

  static Rows numbered(std::size_t count, bool blank_between) {
    Rows rows{{"n"}};
    for (std::size_t i = 1; i <= count; ++i) {
      rows.push_back({std::to_string(i)});
      if (blank_between) rows.push_back({" ", ""});
    }
    return rows;
  }
  static std::string last_line(const std::string& text) { return text.substr(text.rfind('\n') + 1); }
  static std::size_t line_count(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  }
};

TEST_F(LibrarySheetSection, ColumnsListKeepsHeadersAsWrittenAndSkipsBlankOnes) {
  const auto section = sheet_section("t", {{" a ", "", "b"}, {"1", "2", "3"}});
  ASSERT_TRUE(section);
  EXPECT_EQ(section->text, "Sheet \"t\" — columns:  a , b\n\na: 1 | 2 | b: 3");
}

TEST_F(LibrarySheetSection, RowLimitStopsAtFiveThousandAndCountsTheRest) {
  // 5001 non-empty rows with blank rows between, which neither count nor
  // make lines.
  const auto over = sheet_section("big", numbered(5001, true));
  ASSERT_TRUE(over);
  EXPECT_EQ(line_count(over->text), 2 + 5000 + 1u);
  EXPECT_EQ(last_line(over->text), "[… 1 further rows not indexed; raise ORV_LIBRARY_MAX_ROWS]");
  EXPECT_NE(over->text.find("\nn: 5000\n"), std::string::npos);

  const auto at_limit = sheet_section("big", numbered(5000, false));
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(last_line(at_limit->text), "n: 5000");
}

TEST_F(LibrarySheetSection, RowLimitFromTheEnvironment) {
  struct Case {
    const char* value;
    std::optional<std::string> last;  // nothing: no section
  };
  const Case cases[] = {
      {"0", std::nullopt},
      {"+2", "[… 3 further rows not indexed; raise ORV_LIBRARY_MAX_ROWS]"},
      {"5", "n: 5"},
      {"abc", "n: 5"},
      {"-1", "n: 5"},
      {"99999999999999999999999", "n: 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    env_.set("ORV_LIBRARY_MAX_ROWS", c.value);
    const auto section = sheet_section("t", numbered(5, false));
    ASSERT_EQ(section.has_value(), c.last.has_value());
    if (section) {
      EXPECT_EQ(last_line(section->text), *c.last);
    }
  }
}

TEST_F(LibrarySheetSection, NoRowsOrOnlyBlankRowsGiveNothing) {
  EXPECT_FALSE(sheet_section("t", {}));
  EXPECT_FALSE(sheet_section("t", {{"a", "b"}}));
  EXPECT_FALSE(sheet_section("t", {{"a", "b"}, {"", " \t"}}));
}

TEST(LibraryCellText, EachCellTypeHasItsText) {
  struct Case {
    SheetCell cell;
    const char* text;
  };
  const Case cases[] = {
      {std::int64_t{-42}, "-42"},
      {3.0, "3"},
      {2.5, "2.5"},
      {45292.5, "45292.5"},
      {45292.0, "45292"},
      {-7.0, "-7"},
      {0.1, "0.1"},
      {1e-7, "0.0000001"},
      {1e15, "1000000000000000"},
      {123456789012345.6, "123456789012345.6"},
      {std::string("2024-01-02"), "2024-01-02"},
      {true, "true"},
      {false, "false"},
      {CellError{"#DIV/0!"}, "#ERR(#DIV/0!)"},
      {CellError{"#N/A"}, "#ERR(#N/A)"},
      {std::monostate{}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(cell_text(c.cell), c.text);
  }
}

// ---- workbooks -------------------------------------------------------------------

// The same typed cells in each format (3, 2.5, true, a division-by-zero
// error), with a chart sheet in the xlsx and a sheet that starts at C5.
constexpr const char* kWorkbooks = R"(
import sys, shutil, zipfile
out = sys.argv[1]

import openpyxl
from openpyxl.chart import BarChart, Reference
wb = openpyxl.Workbook()
ws = wb.active
ws.title = 'nums'
ws.append(['a', 'b', 'c', 'd'])
ws.append([3.0, 2.5, True, '#DIV/0!'])
ws.append(['x & y', None, False, 7])
cs = wb.create_chartsheet('chart')
chart = BarChart()
chart.add_data(Reference(ws, min_col=2, min_row=1, max_row=2), titles_from_data=True)
cs.add_chart(chart)
off = wb.create_sheet('offset')
off['C5'] = 'head'
off['D5'] = 'other'
off['C6'] = 'v1'
off['D7'] = 'v2'
wb.save(out + '/book.xlsx')
shutil.copy(out + '/book.xlsx', out + '/book.xlsm')

import xlwt
wb = xlwt.Workbook()
ws = wb.add_sheet('nums')
for col, head in enumerate(['a', 'b', 'c', 'd']):
    ws.write(0, col, head)
ws.write(1, 0, 3.0)
ws.write(1, 1, 2.5)
ws.write(1, 2, True)
ws.row(1).set_cell_error(3, '#DIV/0!')
ws.write(2, 0, 'x & y')
ws.write(2, 2, False)
ws.write(2, 3, 7)
off = wb.add_sheet('offset')
off.write(4, 2, 'head')
off.write(4, 3, 'other')
off.write(5, 2, 'v1')
off.write(6, 3, 'v2')
wb.save(out + '/book.xls')

from odf.opendocument import OpenDocumentSpreadsheet
from odf.table import Table, TableRow, TableCell
from odf.text import P
doc = OpenDocumentSpreadsheet()
def text_cell(s):
    c = TableCell(valuetype='string')
    c.addElement(P(text=s))
    return c
t = Table(name='nums')
r = TableRow()
for head in ['a', 'b', 'c', 'd']:
    r.addElement(text_cell(head))
t.addElement(r)
r = TableRow()
for v in (3, 2.5):
    c = TableCell(valuetype='float', value=v)
    c.addElement(P(text=str(v)))
    r.addElement(c)
c = TableCell(valuetype='boolean', booleanvalue='true')
c.addElement(P(text='TRUE'))
r.addElement(c)
c = TableCell(valuetype='string', formula='of:=1/0')
c.addElement(P(text='#DIV/0!'))
r.addElement(c)
t.addElement(r)
r = TableRow()
r.addElement(text_cell('x & y'))
r.addElement(TableCell())
c = TableCell(valuetype='boolean', booleanvalue='false')
c.addElement(P(text='FALSE'))
r.addElement(c)
c = TableCell(valuetype='float', value=7)
c.addElement(P(text='7'))
r.addElement(c)
t.addElement(r)
t.addElement(TableRow(numberrowsrepeated=1048570))
doc.spreadsheet.addElement(t)
t = Table(name='offset')
for _ in range(4):
    t.addElement(TableRow())
r = TableRow()
r.addElement(TableCell(numbercolumnsrepeated=2))
r.addElement(text_cell('head'))
r.addElement(text_cell('other'))
t.addElement(r)
r = TableRow()
r.addElement(TableCell(numbercolumnsrepeated=2))
r.addElement(text_cell('v1'))
t.addElement(r)
r = TableRow()
r.addElement(TableCell(numbercolumnsrepeated=3))
r.addElement(text_cell('v2'))
t.addElement(r)
doc.spreadsheet.addElement(t)
doc.save(out + '/plain.ods')

# A workbook as another producer writes it: shared strings with rich runs
# and a phonetic reading, cells without references, a relative target.
z = zipfile.ZipFile(out + '/shared.xlsx', 'w')
z.writestr('xl/workbook.xml', '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="S&amp;P" sheetId="1" r:id="rId7"/></sheets></workbook>')
z.writestr('xl/_rels/workbook.xml.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId7" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/../worksheets/s.xml"/></Relationships>')
z.writestr('xl/sharedStrings.xml', '<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>name</t></si><si><r><t>Jo</t></r><r><t xml:space="preserve">se &#233;</t></r><rPh sb="0" eb="1"><t>READING</t></rPh></si><si/></sst>')
z.writestr('xl/worksheets/s.xml', '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row><c t="s"><v>0</v></c><c t="str"><v>note</v></c></row><row><c t="s"><v>1</v></c><c t="s"><v>2</v></c><c><v>1.25E2</v></c></row></sheetData></worksheet>')
z.close()

# The error result as a spreadsheet program stores it: a value type in the
# calc extension's namespace.
src = zipfile.ZipFile(out + '/plain.ods')
dst = zipfile.ZipFile(out + '/book.ods', 'w', zipfile.ZIP_DEFLATED)
for item in src.infolist():
    data = src.read(item.filename)
    if item.filename == 'content.xml':
        text = data.decode('utf-8')
        text = text.replace('<office:document-content ', '<office:document-content xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0" ', 1)
        text = text.replace('table:formula="of:=1/0"', 'table:formula="of:=1/0" calcext:value-type="error"')
        data = text.encode('utf-8')
    dst.writestr(item, data)
dst.close()

)";

class LibraryWorkbooks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<orv::testing::TempDir>();
    const auto script = dir_->write("make.py", kWorkbooks);
    const std::string line = "/usr/bin/python3 " + script.string() + " " + dir_->path().string();
    ASSERT_EQ(std::system(line.c_str()), 0) << "fixture script failed: " << line;
  }
  static void TearDownTestSuite() { dir_.reset(); }
  static std::filesystem::path fixture(const char* name) { return dir_->path() / name; }

  void SetUp() override { env_.set("ORV_LIBRARY_MAX_ROWS", nullptr); }

  orv::testing::EnvGuard env_;
  static std::unique_ptr<orv::testing::TempDir> dir_;
};

std::unique_ptr<orv::testing::TempDir> LibraryWorkbooks::dir_;

TEST_F(LibraryWorkbooks, TypedCellsReadAlikeInEveryFormat) {
  for (const char* name : {"book.xlsx", "book.xlsm", "book.xls", "book.ods"}) {
    SCOPED_TRACE(name);
    auto sections = spreadsheet_sections(fixture(name));
    ASSERT_TRUE(sections) << sections.error().chain();
    // The chart sheet of the xlsx gives nothing; the others have none.
    ASSERT_EQ(sections->size(), 2u);
    EXPECT_EQ((*sections)[0].label, "nums");
    EXPECT_EQ((*sections)[0].page, std::nullopt);
    EXPECT_EQ((*sections)[0].text,
              "Sheet \"nums\" — columns: a, b, c, d\n\n"
              "a: 3 | b: 2.5 | c: true | d: #ERR(#DIV/0!)\n"
              "a: x & y | c: false | d: 7");
    // The used range starts at C5, so row 5 is the header.
    EXPECT_EQ((*sections)[1].label, "offset");
    EXPECT_EQ((*sections)[1].text,
              "Sheet \"offset\" — columns: head, other\n\n"
              "head: v1\n"
              "other: v2");
  }
}

TEST_F(LibraryWorkbooks, ExtractionReadsWorkbooksAsSpreadsheets) {
  for (const char* name : {"book.xls", "book.ods"}) {
    SCOPED_TRACE(name);
    auto doc = extract_text(fixture(name));
    ASSERT_TRUE(doc) << doc.error().chain();
    EXPECT_EQ(doc->kind, DocKind::Spreadsheet);
    ASSERT_EQ(doc->sections.size(), 2u);
    EXPECT_NE(doc->sections[0].text.find("a: 3 | b: 2.5 | c: true | d: #ERR(#DIV/0!)"), std::string::npos);
  }
}

TEST_F(LibraryWorkbooks, SharedStringsRunsAndReferencesAreDecoded) {
  auto sections = spreadsheet_sections(fixture("shared.xlsx"));
  ASSERT_TRUE(sections) << sections.error().chain();
  ASSERT_EQ(sections->size(), 1u);
  EXPECT_EQ((*sections)[0].label, "S&P");
  EXPECT_EQ((*sections)[0].text,
            "Sheet \"S&P\" — columns: name, note\n\n"
            "name: Jose \xc3\xa9 | 125");
}

TEST_F(LibraryWorkbooks, FileThatIsNoWorkbookFailsWithItsPath) {
  for (const char* name : {"fake.xls", "fake.xlsx", "fake.ods"}) {
    SCOPED_TRACE(name);
    const auto path = dir_->write(name, "name,age\nAnn,31\n");
    auto sections = spreadsheet_sections(path);
    ASSERT_FALSE(sections);
    EXPECT_EQ(sections.error().message(), "cannot read workbook " + path.string());
    EXPECT_FALSE(sections.error().causes().empty());
  }
}

}  // namespace
}  // namespace orv::memory::library
