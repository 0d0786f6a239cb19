// Tables as document text: delimited files read in process, workbooks read
// sheet by sheet (.xls through FreeXL, .xlsx/.xlsm/.ods from their XML
// parts), each table shaped into one section of labelled rows.
//
// FreeXL reports boolean and error cells of an .xls as plain integers, so
// the workbook stream is also walked here for those records (a small reader
// of the compound-file container and of the record stream) and their typed
// values are laid over FreeXL's. That reader and the two XML formats make
// this file longer than most; each piece sits in its own block below.
#include "memory/library_extract_kinds.h"

#include <freexl.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "memory/library_docx.h"
#include "util/env.h"
#include "util/file.h"
#include "util/text.h"

namespace orv::memory::library {
namespace {

constexpr std::uint64_t kDefaultMaxRows = 5000;

bool is_blank(std::string_view text) { return util::trim(text).empty(); }

std::string_view trimmed(std::string_view text) { return util::trim(text); }

// ---- the table of cells of one sheet ----------------------------------------

// The cells of a sheet that hold something, by (row, column); the used range
// is the box around them.
class CellGrid {
 public:
  void put(std::uint64_t row, std::uint64_t col, SheetCell cell) {
    if (std::holds_alternative<std::monostate>(cell)) return;
    if (auto* text = std::get_if<std::string>(&cell); text && text->empty()) return;
    cells_[{row, col}] = std::move(cell);
  }

  // The rows of the used range that hold something, each as wide as the
  // range. Rows without any cell are left out: a table reader ignores them
  // anyway, and the first row of the range is never one.
  std::vector<std::vector<std::string>> rows() const {
    std::vector<std::vector<std::string>> out;
    if (cells_.empty()) return out;
    std::uint64_t first_col = UINT64_MAX, last_col = 0;
    for (const auto& [at, cell] : cells_) {
      first_col = std::min(first_col, at.second);
      last_col = std::max(last_col, at.second);
    }
    const std::size_t width = static_cast<std::size_t>(last_col - first_col + 1);
    std::optional<std::uint64_t> current;
    for (const auto& [at, cell] : cells_) {
      if (current != at.first) {
        out.emplace_back(width);
        current = at.first;
      }
      out.back()[static_cast<std::size_t>(at.second - first_col)] = cell_text(cell);
    }
    return out;
  }

 private:
  std::map<std::pair<std::uint64_t, std::uint64_t>, SheetCell> cells_;
};

struct Sheet {
  std::string name;
  std::optional<std::vector<std::vector<std::string>>> rows;  // nothing: unreadable
};

Error cannot_read(const std::filesystem::path& path, std::string cause) {
  return Error(std::move(cause)).context(fmt::format("cannot read workbook {}", util::path_text(path)));
}

// ---- the XML parts of xlsx, xlsm and ods ---------------------------------------

// The part of a qualified name after its prefix.
std::string_view local_name(std::string_view name) {
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::optional<std::string> attribute(const XmlTag& tag, std::string_view name) {
  auto raw = tag.attribute(name);
  if (!raw) return std::nullopt;
  return decode_xml_text(*raw);
}

bool opens(XmlEventKind kind) { return kind == XmlEventKind::start || kind == XmlEventKind::empty; }

SheetCell number_cell(std::string_view text) {
  const std::string_view t = trimmed(text);
  double value = 0;
  const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (t.empty() || ec != std::errc() || p != t.data() + t.size()) return std::string(text);
  return value;
}

Result<std::optional<std::string>> optional_entry(const ZipContainer& zip, std::string_view name) {
  const auto& names = zip.names();
  if (std::find(names.begin(), names.end(), name) == names.end()) return std::optional<std::string>();
  auto text = zip.read(name);
  if (!text) return fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

// ---- xlsx and xlsm -------------------------------------------------------------

// "AB12" as (12, 28); nothing when it is not a cell reference.
std::optional<std::pair<std::uint64_t, std::uint64_t>> cell_ref(std::string_view ref) {
  std::uint64_t col = 0, row = 0;
  std::size_t i = 0;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    col = col * 26 + static_cast<std::uint64_t>((ref[i] | 0x20) - 'a' + 1);
    if (col > (1u << 20)) return std::nullopt;
    ++i;
  }
  if (i == 0 || i == ref.size()) return std::nullopt;
  const auto [p, ec] = std::from_chars(ref.data() + i, ref.data() + ref.size(), row);
  if (ec != std::errc() || p != ref.data() + ref.size() || row == 0) return std::nullopt;
  return std::pair{row, col};
}

// A relationship target resolved against the folder of the part that names
// it ("xl/"), or taken from the root when it starts with "/".
std::string resolve_target(std::string_view base_dir, std::string_view target) {
  const std::string joined = !target.empty() && target[0] == '/'
                                 ? std::string(target.substr(1))
                                 : std::string(base_dir) + std::string(target);
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= joined.size()) {
    const std::size_t slash = std::min(joined.find('/', start), joined.size());
    const std::string piece = joined.substr(start, slash - start);
    if (piece == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!piece.empty() && piece != ".") {
      parts.push_back(piece);
    }
    start = slash + 1;
  }
  std::string out;
  for (const auto& piece : parts) {
    if (!out.empty()) out += '/';
    out += piece;
  }
  return out;
}

// Text runs ("t") of a string item, leaving out phonetic readings ("rPh"),
// which are a guide to the text and not part of it.
class RunText {
 public:
  // Feeds one event of the item.
  void feed(XmlEventKind kind, std::string_view name, std::string_view text) {
    if (kind == XmlEventKind::start && name == "rPh") ++phonetic_;
    else if (kind == XmlEventKind::end && name == "rPh" && phonetic_ > 0) --phonetic_;
    else if (kind == XmlEventKind::start && name == "t" && phonetic_ == 0) in_run_ = true;
    else if (kind == XmlEventKind::end && name == "t") in_run_ = false;
    else if (kind == XmlEventKind::text && in_run_) text_ += decode_xml_text(text);
  }
  std::string take() {
    in_run_ = false;
    phonetic_ = 0;
    return std::exchange(text_, {});
  }

 private:
  std::string text_;
  bool in_run_ = false;
  int phonetic_ = 0;
};

std::vector<std::string> shared_strings(std::string_view xml) {
  std::vector<std::string> out;
  RunText run;
  bool in_item = false;
  walk_xml(xml, [&](XmlEventKind kind, const XmlTag& tag, std::string_view text) {
    const auto name = kind == XmlEventKind::text ? std::string_view() : local_name(tag.name());
    if (name == "si") {
      if (kind == XmlEventKind::empty) out.emplace_back();
      else if (kind == XmlEventKind::start) in_item = true, run.take();
      else if (kind == XmlEventKind::end) in_item = false, out.push_back(run.take());
      return true;
    }
    if (in_item) run.feed(kind, name, text);
    return true;
  });
  return out;
}

std::vector<std::vector<std::string>> xlsx_sheet_rows(std::string_view xml,
                                                      const std::vector<std::string>& strings) {
  CellGrid grid;
  std::uint64_t row_number = 0, col_number = 0, cell_row = 0;
  std::string type, value;
  bool in_cell = false, in_value = false, in_inline = false;
  RunText inline_text;

  const auto commit = [&] {
    SheetCell cell;
    if (type == "s") {
      const auto index = util::parse_u64(std::optional<std::string_view>(trimmed(value)));
      if (index && *index < strings.size()) cell = strings[static_cast<std::size_t>(*index)];
    } else if (type == "inlineStr") {
      cell = inline_text.take();
    } else if (type == "str" || type == "d") {
      cell = value;
    } else if (type == "b") {
      if (!is_blank(value)) cell = trimmed(value) == "1" || trimmed(value) == "true";
    } else if (type == "e") {
      if (!is_blank(value)) cell = CellError{std::string(trimmed(value))};
    } else if (!value.empty()) {
      cell = number_cell(value);
    }
    grid.put(cell_row, col_number, std::move(cell));
  };

  walk_xml(xml, [&](XmlEventKind kind, const XmlTag& tag, std::string_view text) {
    const auto name = kind == XmlEventKind::text ? std::string_view() : local_name(tag.name());
    if (opens(kind) && name == "row") {
      const auto r = attribute(tag, "r");
      const auto stated = r ? util::parse_u64(std::optional<std::string_view>(*r)) : std::nullopt;
      row_number = stated && *stated > 0 ? *stated : row_number + 1;
      col_number = 0;
    } else if (opens(kind) && name == "c") {
      const auto ref = attribute(tag, "r");
      const auto at = ref ? cell_ref(*ref) : std::nullopt;
      col_number = at ? at->second : col_number + 1;
      cell_row = at ? at->first : row_number;
      type = attribute(tag, "t").value_or("n");
      value.clear();
      inline_text.take();
      in_cell = kind == XmlEventKind::start;
      if (!in_cell) commit();
    } else if (in_cell && kind == XmlEventKind::end && name == "c") {
      in_cell = in_value = in_inline = false;
      commit();
    } else if (in_cell && kind == XmlEventKind::start && name == "v") {
      in_value = true;
    } else if (in_cell && kind == XmlEventKind::end && name == "v") {
      in_value = false;
    } else if (in_cell && kind == XmlEventKind::start && name == "is") {
      in_inline = true;
    } else if (in_cell && kind == XmlEventKind::end && name == "is") {
      in_inline = false;
    } else if (in_inline) {
      inline_text.feed(kind, name, text);
    } else if (in_value && kind == XmlEventKind::text) {
      value += decode_xml_text(text);
    }
    return true;
  });
  return grid.rows();
}

Result<std::vector<Sheet>> xlsx_sheets(const std::filesystem::path& path) {
  auto zip = ZipContainer::open(path);
  if (!zip) return fail(zip.error());
  auto workbook = optional_entry(*zip, "xl/workbook.xml");
  if (!workbook) return fail(workbook.error());
  if (!*workbook) return fail("no xl/workbook.xml in the container");
  auto rels = optional_entry(*zip, "xl/_rels/workbook.xml.rels");
  if (!rels) return fail(rels.error());

  // Relationship id -> (target part, whether it is a worksheet).
  std::map<std::string, std::pair<std::string, bool>> targets;
  if (*rels) {
    walk_xml(**rels, [&](XmlEventKind kind, const XmlTag& tag, std::string_view) {
      if (!opens(kind) || local_name(tag.name()) != "Relationship") return true;
      const auto id = attribute(tag, "Id");
      const auto target = attribute(tag, "Target");
      if (!id || !target) return true;
      targets[*id] = {resolve_target("xl/", *target),
                      attribute(tag, "Type").value_or("").ends_with("/worksheet")};
      return true;
    });
  }

  std::vector<std::string> strings;
  if (auto sst = optional_entry(*zip, "xl/sharedStrings.xml"); sst && *sst) strings = shared_strings(**sst);

  std::vector<Sheet> sheets;
  walk_xml(**workbook, [&](XmlEventKind kind, const XmlTag& tag, std::string_view) {
    if (!opens(kind) || local_name(tag.name()) != "sheet") return true;
    Sheet sheet;
    sheet.name = attribute(tag, "name").value_or("");
    const auto id = attribute(tag, "r:id");
    const auto found = id ? targets.find(*id) : targets.end();
    // A chart sheet (or any part that is not a worksheet) has no cell range.
    if (found != targets.end() && found->second.second) {
      auto xml = optional_entry(*zip, found->second.first);
      if (xml && *xml) sheet.rows = xlsx_sheet_rows(**xml, strings);
    }
    sheets.push_back(std::move(sheet));
    return true;
  });
  return sheets;
}

// ---- ods ----------------------------------------------------------------------------

std::uint64_t repeat_count(const XmlTag& tag, std::string_view name) {
  const auto text = attribute(tag, name);
  const auto n = text ? util::parse_u64(std::optional<std::string_view>(*text)) : std::nullopt;
  return n && *n > 0 ? *n : 1;
}

// Past this many copies a repeated run is cut: a content cell repeated over
// a whole sheet would otherwise fill memory with copies.
constexpr std::uint64_t kMaxOdsRepeat = 1u << 16;

// One table cell as it is read: its typed attributes, then the text of its
// paragraphs.
struct OdsCell {
  std::string value_type, calc_type;
  std::optional<std::string> value, boolean_value, date_value, time_value, string_value;
  std::string shown;
  int paragraphs = 0;

  void start(const XmlTag& tag) {
    *this = OdsCell();
    value_type = attribute(tag, "office:value-type").value_or("");
    calc_type = attribute(tag, "calcext:value-type").value_or("");
    value = attribute(tag, "office:value");
    boolean_value = attribute(tag, "office:boolean-value");
    date_value = attribute(tag, "office:date-value");
    time_value = attribute(tag, "office:time-value");
    string_value = attribute(tag, "office:string-value");
  }

  SheetCell typed() const {
    if (calc_type == "error") return CellError{std::string(trimmed(shown))};
    if (value_type == "float" || value_type == "percentage" || value_type == "currency") {
      return value ? number_cell(*value) : SheetCell(shown);
    }
    if (value_type == "boolean") {
      const std::string v = boolean_value.value_or("");
      return trimmed(v) == "true" || trimmed(v) == "1";
    }
    if (value_type == "date") return date_value.value_or(shown);
    if (value_type == "time") return time_value.value_or(shown);
    if (value_type == "string" && string_value) return *string_value;
    return shown;
  }
};

Result<std::vector<Sheet>> ods_sheets(const std::filesystem::path& path) {
  auto zip = ZipContainer::open(path);
  if (!zip) return fail(zip.error());
  auto content = optional_entry(*zip, "content.xml");
  if (!content) return fail(content.error());
  if (!*content) return fail("no content.xml in the container");

  std::vector<Sheet> sheets;
  std::optional<CellGrid> grid;  // the table being read
  bool spreadsheet = false;
  int table_depth = 0, annotation_depth = 0, paragraph_depth = 0;
  std::uint64_t row_number = 0, col_number = 0, rows_repeated = 1, cols_repeated = 1;
  std::vector<std::pair<std::uint64_t, SheetCell>> row_cells;
  OdsCell cell;
  bool in_cell = false;

  const auto end_cell = [&] {
    SheetCell typed = cell.typed();
    const bool empty = std::holds_alternative<std::monostate>(typed) ||
                       (std::holds_alternative<std::string>(typed) && std::get<std::string>(typed).empty());
    if (!empty) {
      for (std::uint64_t k = 0; k < std::min(cols_repeated, kMaxOdsRepeat); ++k) {
        row_cells.emplace_back(col_number + k + 1, typed);
      }
    }
    col_number += cols_repeated;
    in_cell = false;
  };
  const auto end_row = [&] {
    for (std::uint64_t k = 0; !row_cells.empty() && k < std::min(rows_repeated, kMaxOdsRepeat); ++k) {
      for (const auto& [col, c] : row_cells) grid->put(row_number + k + 1, col, c);
    }
    row_cells.clear();
    row_number += rows_repeated;
  };

  walk_xml(**content, [&](XmlEventKind kind, const XmlTag& tag, std::string_view text) {
    const std::string_view name = kind == XmlEventKind::text ? std::string_view() : tag.name();
    if (kind == XmlEventKind::start && name == "office:spreadsheet") spreadsheet = true;
    if (name == "table:table") {
      if (opens(kind) && table_depth++ == 0) {
        sheets.push_back(Sheet{attribute(tag, "table:name").value_or(""), std::nullopt});
        grid.emplace();
        row_number = 0;
      }
      if (kind != XmlEventKind::start && --table_depth == 0) {
        sheets.back().rows = grid->rows();
        grid.reset();
      }
      return true;
    }
    // Only the rows of top-level tables count; a table inside a cell is text.
    if (table_depth != 1 || !grid) return true;
    if (name == "table:table-row") {
      if (opens(kind)) {
        rows_repeated = repeat_count(tag, "table:number-rows-repeated");
        col_number = 0;
      }
      if (kind != XmlEventKind::start) end_row();
      return true;
    }
    if (name == "table:table-cell" || name == "table:covered-table-cell") {
      if (opens(kind)) {
        cell.start(tag);
        cols_repeated = repeat_count(tag, "table:number-columns-repeated");
        in_cell = true;
      }
      if (kind != XmlEventKind::start) end_cell();
      return true;
    }
    if (!in_cell) return true;
    if (name == "office:annotation") {
      if (kind == XmlEventKind::start) ++annotation_depth;
      else if (kind == XmlEventKind::end && annotation_depth > 0) --annotation_depth;
      return true;
    }
    if (annotation_depth > 0) return true;
    if (name == "text:p" || name == "text:h") {
      if (opens(kind) && paragraph_depth == 0) {
        if (cell.paragraphs++ > 0) cell.shown += '\n';
      }
      if (kind == XmlEventKind::start) ++paragraph_depth;
      else if (kind == XmlEventKind::end && paragraph_depth > 0) --paragraph_depth;
      return true;
    }
    if (paragraph_depth == 0) return true;
    if (kind == XmlEventKind::text) cell.shown += decode_xml_text(text);
    else if (opens(kind) && name == "text:s") cell.shown.append(static_cast<std::size_t>(std::min<std::uint64_t>(repeat_count(tag, "text:c"), 1024)), ' ');
    else if (opens(kind) && name == "text:tab") cell.shown += '\t';
    else if (opens(kind) && name == "text:line-break") cell.shown += '\n';
    return true;
  });
  if (!spreadsheet) return fail("not a spreadsheet document");
  // A part cut short by a parse error keeps the rows read so far.
  if (grid && !sheets.empty()) sheets.back().rows = grid->rows();
  return sheets;
}

// ---- xls: the typed cells FreeXL flattens ------------------------------------------

std::uint16_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    (static_cast<unsigned char>(b[at + 1]) << 8));
}
std::uint32_t le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(le16(b, at)) | (static_cast<std::uint32_t>(le16(b, at + 2)) << 16);
}

// The "Workbook" (or older "Book") stream of a compound file, or nothing
// when the container cannot be followed.
std::optional<std::string> workbook_stream(std::string_view file) {
  constexpr std::uint32_t kEnd = 0xFFFFFFFE;
  if (file.size() < 512 || file.substr(0, 8) != std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) {
    return std::nullopt;
  }
  const unsigned shift = le16(file, 0x1E);
  const unsigned mini_shift = le16(file, 0x20);
  if (shift < 7 || shift > 16 || mini_shift > shift) return std::nullopt;
  const std::size_t sector = std::size_t{1} << shift;
  const std::size_t mini_sector = std::size_t{1} << mini_shift;
  const std::size_t max_sectors = file.size() / sector + 1;
  const auto sector_at = [&](std::uint32_t id) -> std::optional<std::string_view> {
    const std::size_t offset = (static_cast<std::size_t>(id) + 1) * sector;
    if (offset + sector > file.size()) return std::nullopt;
    return file.substr(offset, sector);
  };

  // The FAT, from the header's list of its sectors and the chained list.
  std::vector<std::uint32_t> fat_sectors;
  for (std::size_t i = 0; i < 109; ++i) {
    const std::uint32_t id = le32(file, 0x4C + i * 4);
    if (id < 0xFFFFFFFA) fat_sectors.push_back(id);
  }
  std::uint32_t difat = le32(file, 0x44);
  for (std::size_t guard = 0; difat < 0xFFFFFFFA && guard < max_sectors; ++guard) {
    const auto s = sector_at(difat);
    if (!s) break;
    for (std::size_t i = 0; i + 4 < sector; i += 4) {
      const std::uint32_t id = le32(*s, i);
      if (id < 0xFFFFFFFA) fat_sectors.push_back(id);
    }
    difat = le32(*s, sector - 4);
  }
  std::vector<std::uint32_t> fat;
  for (const std::uint32_t id : fat_sectors) {
    const auto s = sector_at(id);
    if (!s) return std::nullopt;
    for (std::size_t i = 0; i < sector; i += 4) fat.push_back(le32(*s, i));
  }
  const auto chain = [&](std::uint32_t start, const std::vector<std::uint32_t>& table,
                         const auto& read, std::size_t unit) -> std::optional<std::string> {
    std::string out;
    for (std::size_t guard = 0; start != kEnd; ++guard) {
      if (start >= table.size() || guard > table.size()) return std::nullopt;
      const auto piece = read(start);
      if (!piece) return std::nullopt;
      out.append(piece->data(), unit);
      start = table[start];
    }
    return out;
  };
  const auto big = [&](std::uint32_t id) { return sector_at(id); };

  const auto directory = chain(le32(file, 0x30), fat, big, sector);
  if (!directory || directory->size() < 128) return std::nullopt;
  const std::string_view dir(*directory);
  const std::uint32_t mini_start = le32(dir, 0x74);

  for (std::size_t at = 0; at + 128 <= dir.size(); at += 128) {
    const std::uint16_t name_bytes = le16(dir, at + 0x40);
    if (dir[at + 0x42] != 2 || name_bytes < 2 || name_bytes > 64) continue;
    std::string name;
    for (std::size_t i = 0; i + 2 < name_bytes; i += 2) name += static_cast<char>(le16(dir, at + i) & 0x7F);
    if (name != "Workbook" && name != "Book") continue;
    const std::uint32_t start = le32(dir, at + 0x74);
    const std::uint32_t size = le32(dir, at + 0x78);
    std::optional<std::string> stream;
    if (size < le32(file, 0x38)) {
      // Small streams live in the mini stream, cut by the mini FAT.
      const auto mini_fat_bytes = chain(le32(file, 0x3C), fat, big, sector);
      const auto mini_stream = chain(mini_start, fat, big, sector);
      if (!mini_fat_bytes || !mini_stream) return std::nullopt;
      std::vector<std::uint32_t> mini_fat;
      for (std::size_t i = 0; i + 4 <= mini_fat_bytes->size(); i += 4) mini_fat.push_back(le32(*mini_fat_bytes, i));
      const std::string_view ms(*mini_stream);
      const auto small = [&](std::uint32_t id) -> std::optional<std::string_view> {
        const std::size_t offset = static_cast<std::size_t>(id) * mini_sector;
        if (offset + mini_sector > ms.size()) return std::nullopt;
        return ms.substr(offset, mini_sector);
      };
      stream = chain(start, mini_fat, small, mini_sector);
    } else {
      stream = chain(start, fat, big, sector);
    }
    if (!stream || stream->size() < size) return std::nullopt;
    stream->resize(size);
    return stream;
  }
  return std::nullopt;
}

std::string xls_error_code(unsigned char code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    default: return "#DATA!";
  }
}

using TypedCells = std::map<std::pair<std::uint32_t, std::uint32_t>, SheetCell>;

// Boolean and error cells (stored values and formula results) of each
// worksheet, by sheet name, from the workbook's record stream.
std::map<std::string, TypedCells> xls_typed_cells(const std::filesystem::path& path) {
  std::map<std::string, TypedCells> out;
  const auto file = util::read_file(path);
  if (!file) return out;
  const auto stream = workbook_stream(*file);
  if (!stream) return out;
  const std::string_view s(*stream);

  std::map<std::uint32_t, std::string> sheet_at;  // offset of a sheet's BOF -> name
  TypedCells* current = nullptr;
  for (std::size_t at = 0; at + 4 <= s.size();) {
    const std::uint16_t type = le16(s, at);
    const std::uint16_t length = le16(s, at + 2);
    if (at + 4 + length > s.size()) break;
    const std::string_view data = s.substr(at + 4, length);
    if (type == 0x0809) {  // BOF: a substream begins
      const auto found = sheet_at.find(static_cast<std::uint32_t>(at));
      current = found == sheet_at.end() ? nullptr : &out[found->second];
    } else if (type == 0x0085 && length >= 8) {  // BOUNDSHEET (BIFF8 form)
      const std::size_t chars = static_cast<unsigned char>(data[6]);
      const bool wide = (static_cast<unsigned char>(data[7]) & 1) != 0;
      std::string name;
      for (std::size_t i = 0; i < chars; ++i) {
        const std::size_t p = 8 + i * (wide ? 2 : 1);
        if (p + (wide ? 2 : 1) > data.size()) break;
        util::append_utf8(wide ? le16(data, p) : static_cast<unsigned char>(data[p]), name);
      }
      sheet_at[le32(data, 0)] = std::move(name);
    } else if (current != nullptr && type == 0x0205 && length >= 8) {  // BOOLERR
      const auto value = static_cast<unsigned char>(data[6]);
      (*current)[{le16(data, 0), le16(data, 2)}] =
          data[7] != 0 ? SheetCell(CellError{xls_error_code(value)}) : SheetCell(value != 0);
    } else if (current != nullptr && type == 0x0006 && length >= 14 &&
               le16(data, 12) == 0xFFFF) {  // FORMULA with a non-number result
      const auto kind = static_cast<unsigned char>(data[6]);
      const auto value = static_cast<unsigned char>(data[8]);
      if (kind == 1) (*current)[{le16(data, 0), le16(data, 2)}] = value != 0;
      else if (kind == 2) (*current)[{le16(data, 0), le16(data, 2)}] = CellError{xls_error_code(value)};
    }
    at += 4 + length;
  }
  return out;
}

struct XlsCloser {
  void operator()(const void* handle) const { freexl_close(handle); }
};

Result<std::vector<Sheet>> xls_sheets(const std::filesystem::path& path) {
  const void* raw = nullptr;
  const int rc = freexl_open(path.c_str(), &raw);
  std::unique_ptr<const void, XlsCloser> handle(raw);
  if (rc != FREEXL_OK || raw == nullptr) return fail(fmt::format("not an .xls workbook (FreeXL error {})", rc));
  unsigned int count = 0;
  if (freexl_get_info(raw, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK) {
    return fail("the workbook's sheets cannot be listed");
  }
  const auto typed = xls_typed_cells(path);
  std::vector<Sheet> sheets;
  for (unsigned int index = 0; index < count; ++index) {
    Sheet sheet;
    const char* name = nullptr;
    if (freexl_get_worksheet_name(raw, static_cast<unsigned short>(index), &name) == FREEXL_OK && name) {
      sheet.name = util::to_valid_utf8(name);
    }
    unsigned int rows = 0;
    unsigned short cols = 0;
    if (freexl_select_active_worksheet(raw, static_cast<unsigned short>(index)) != FREEXL_OK ||
        freexl_worksheet_dimensions(raw, &rows, &cols) != FREEXL_OK) {
      sheets.push_back(std::move(sheet));
      continue;
    }
    const auto found = typed.find(sheet.name);
    CellGrid grid;
    for (unsigned int r = 0; r < rows; ++r) {
      for (unsigned short c = 0; c < cols; ++c) {
        if (found != typed.end()) {
          if (const auto t = found->second.find({r, c}); t != found->second.end()) {
            grid.put(r, c, t->second);
            continue;
          }
        }
        FreeXL_CellValue value{};
        if (freexl_get_cell_value(raw, r, c, &value) != FREEXL_OK) continue;
        switch (value.type) {
          case FREEXL_CELL_INT: grid.put(r, c, std::int64_t{value.value.int_value}); break;
          case FREEXL_CELL_DOUBLE: grid.put(r, c, value.value.double_value); break;
          case FREEXL_CELL_TEXT:
          case FREEXL_CELL_SST_TEXT:
          case FREEXL_CELL_DATE:
          case FREEXL_CELL_DATETIME:
          case FREEXL_CELL_TIME:
            if (value.value.text_value) grid.put(r, c, util::to_valid_utf8(value.value.text_value));
            break;
          default: break;
        }
      }
    }
    sheet.rows = grid.rows();
    sheets.push_back(std::move(sheet));
  }
  return sheets;
}

}  // namespace

// ---- delimited files --------------------------------------------------------------

Result<std::vector<DocSection>> csv_sections(const std::filesystem::path& path) {
  const auto not_utf8 = [&](std::string cause) {
    return fail(Error(std::move(cause)).context(fmt::format("{} is not valid UTF-8", util::path_text(path))));
  };
  auto text = util::read_file(path);
  if (!text) return not_utf8(text.error().message());
  if (!util::is_valid_utf8(*text)) return not_utf8("invalid UTF-8 sequence");

  const std::string ext = path.extension().string();
  const char delimiter = ext == ".tsv" || text->find('\t') != std::string::npos ? '\t' : ',';
  const std::string stem = path.stem().string();
  const std::string name = util::is_valid_utf8(stem) ? stem : "data";

  std::vector<DocSection> out;
  if (auto section = sheet_section(name, parse_csv_rows(*text, delimiter))) out.push_back(std::move(*section));
  return out;
}

std::vector<std::vector<std::string>> parse_csv_rows(std::string_view text, char delimiter) {
  std::vector<std::vector<std::string>> rows;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::string_view line = util::next_line(rest);
    if (is_blank(line)) continue;
    rows.push_back(split_csv_line(line, delimiter));
  }
  return rows;
}

std::vector<std::string> split_csv_line(std::string_view line, char delimiter) {
  std::vector<std::string> cells;
  std::string cell;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      if (!quoted) {
        quoted = true;
      } else if (i + 1 < line.size() && line[i + 1] == '"') {
        cell += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == delimiter && !quoted) {
      cells.push_back(std::move(cell));
      cell.clear();
    } else {
      cell += c;
    }
  }
  cells.push_back(std::move(cell));
  return cells;
}

// ---- workbooks ------------------------------------------------------------------------

Result<std::vector<DocSection>> spreadsheet_sections(const std::filesystem::path& path) {
  const std::string ext = util::ascii_lower(path.extension().string());
  Result<std::vector<Sheet>> sheets = fail("not a workbook extension");
  if (ext == ".xls") sheets = xls_sheets(path);
  else if (ext == ".xlsx" || ext == ".xlsm") sheets = xlsx_sheets(path);
  else if (ext == ".ods") sheets = ods_sheets(path);
  if (!sheets) return fail(cannot_read(path, sheets.error().message()));

  std::vector<DocSection> out;
  for (const auto& sheet : *sheets) {
    if (!sheet.rows) continue;
    if (auto section = sheet_section(sheet.name, *sheet.rows)) out.push_back(std::move(*section));
  }
  return out;
}

std::string cell_text(const SheetCell& cell) {
  struct Visitor {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(std::int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const {
      if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15) {
        return std::to_string(static_cast<std::int64_t>(v));
      }
      char buffer[400];
      const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed);
      if (ec != std::errc()) return fmt::format("{}", v);
      return std::string(buffer, end);
    }
    std::string operator()(const std::string& v) const { return v; }
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    std::string operator()(const CellError& e) const { return fmt::format("#ERR({})", e.code); }
  };
  return std::visit(Visitor{}, cell);
}

std::optional<DocSection> sheet_section(std::string_view name,
                                        const std::vector<std::vector<std::string>>& rows) {
  if (rows.empty()) return std::nullopt;
  const auto& header = rows.front();
  const std::uint64_t limit = util::parse_u64(env::get("ORV_LIBRARY_MAX_ROWS")).value_or(kDefaultMaxRows);

  std::vector<std::string> lines;
  std::uint64_t non_empty = 0;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const auto& row = rows[i];
    if (std::all_of(row.begin(), row.end(), [](const std::string& c) { return is_blank(c); })) continue;
    ++non_empty;
    if (lines.size() >= limit) continue;
    const auto cells = labelled_cells(header, row);
    std::string line;
    for (std::size_t k = 0; k < cells.size(); ++k) {
      if (k > 0) line += " | ";
      line += cells[k];
    }
    lines.push_back(std::move(line));
  }
  if (lines.empty()) return std::nullopt;
  if (lines.size() < non_empty) {
    lines.push_back(fmt::format("[… {} further rows not indexed; raise ORV_LIBRARY_MAX_ROWS]",
                                non_empty - lines.size()));
  }

  std::string text = fmt::format("Sheet \"{}\" — columns: ", name);
  bool first = true;
  for (const auto& column : header) {
    if (is_blank(column)) continue;
    if (!first) text += ", ";
    first = false;
    text += column;
  }
  text += "\n\n";
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (k > 0) text += '\n';
    text += lines[k];
  }

  DocSection section;
  section.text = std::move(text);
  section.label = std::string(name);
  return section;
}

std::vector<std::string> labelled_cells(const std::vector<std::string>& header,
                                        const std::vector<std::string>& row) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < row.size(); ++i) {
    const std::string_view cell = trimmed(row[i]);
    if (cell.empty()) continue;
    const std::string_view label = i < header.size() ? trimmed(header[i]) : std::string_view();
    out.push_back(label.empty() ? std::string(cell) : fmt::format("{}: {}", label, cell));
  }
  return out;
}

}  // namespace orv::memory::library
