// ZIP containers through the program's ZIP reader, XML parts through
// pugixml, and the Word and PowerPoint readers built on them.
//
// pugixml builds a tree, keeping the nodes parsed before an error; the walk
// turns that tree back into the tag events of a one-pass reader. Two facts
// the tree does not hold are read from the source text itself: whether an
// element was written as an empty-element tag, and, after a parse error,
// which elements were still open (their end tags were never seen).
#include "memory/library_docx.h"

#include <fmt/format.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_set>

#include "util/file.h"
#include "util/text.h"
#include "zip/zip.h"

namespace orv::memory::library {
namespace {

// ---- XML ----------------------------------------------------------------------

constexpr unsigned kParseOptions = pugi::parse_minimal | pugi::parse_ws_pcdata;

// Past `from` (inside a tag), the offset of the tag's closing '>', quoted
// attribute values skipped; npos when the text ends first.
std::size_t tag_end(std::string_view xml, std::size_t from) {
  // For `a b=">">` scanned from 0, the quote at 4 jumps to its partner at 6, so the result is 7
  // and not the '>' at 5.
  for (std::size_t i = from; i < xml.size(); ++i) {
    char c = xml[i];
    if (c == '"' || c == '\'') {
      auto close = xml.find(c, i + 1);
      if (close == std::string_view::npos) return close;
      i = close;
    } else if (c == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

// The name offsets of the elements still open where the parse stopped: a
// scan of the tags before `limit`, ending at an end tag that matches no
// open element.
std::unordered_set<std::size_t> open_elements(std::string_view xml, std::size_t limit) {
  // `offset` is where the name begins, one past the '<'. It has to equal what pugixml's
  // offset_debug() gives for the element, since walk_xml looks nodes up by that value.
  struct Open {
    std::size_t offset;
    std::string_view name;
  };
  std::vector<Open> stack;
  auto name_at = [&](std::size_t from) {
    std::size_t end = from;
    while (end < xml.size() && xml[end] != '>' && xml[end] != '/' &&
           std::string_view(" \t\r\n").find(xml[end]) == std::string_view::npos) {
      ++end;
    }
    return xml.substr(from, end - from);
  };
  // An unterminated construct yields xml.size(), which ends the scan with the stack as it stands.
  auto skip_to = [&](std::size_t from, std::string_view terminator) {
    auto at = xml.find(terminator, from);
    return at == std::string_view::npos ? xml.size() : at + terminator.size();
  };
  std::size_t i = 0;
  while (i < limit && i < xml.size()) {
    if (xml[i] != '<') {
      ++i;
      continue;
    }
    std::string_view rest = xml.substr(i);
    if (rest.starts_with("<!--")) {
      i = skip_to(i + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      i = skip_to(i + 9, "]]>");
    } else if (rest.starts_with("<?")) {
      i = skip_to(i + 2, "?>");
    } else if (rest.starts_with("<!")) {
      // Brackets are counted because a DOCTYPE may hold declarations of its own. In `<!DOCTYPE a
      // [<!ENTITY b "c">]>` the first '>' comes at depth 1 and is passed over; the last one, at
      // depth 0, ends the construct.
      int depth = 0;
      std::size_t j = i + 2;
      for (; j < xml.size(); ++j) {
        char c = xml[j];
        if (c == '"' || c == '\'') {
          auto close = xml.find(c, j + 1);
          if (close == std::string_view::npos) break;
          j = close;
        } else if (c == '[') {
          ++depth;
        } else if (c == ']') {
          --depth;
        } else if (c == '>' && depth <= 0) {
          break;
        }
      }
      i = j + 1;
    } else if (rest.starts_with("</")) {
      auto end = tag_end(xml, i + 2);
      // An end tag that reaches the limit was not fully parsed, so its element stays on the stack
      // and counts as open.
      if (end == std::string_view::npos || end >= limit) break;
      if (stack.empty() || name_at(i + 2) != stack.back().name) break;
      stack.pop_back();
      i = end + 1;
    } else {
      auto end = tag_end(xml, i + 1);
      if (end == std::string_view::npos || end >= limit) break;
      // Empty-element tags are never pushed, as no end tag will come to pop them.
      if (xml[end - 1] != '/') stack.push_back({i + 1, name_at(i + 1)});
      i = end + 1;
    }
  }
  std::unordered_set<std::size_t> out;
  for (const auto& o : stack) out.insert(o.offset);
  return out;
}

// Rebuilds a pugixml handle from the bare pointer an XmlTag carries. The handle owns nothing, so
// it is valid only while the document inside walk_xml lives.
pugi::xml_node node_of(const void* p) {
  return pugi::xml_node(static_cast<pugi::xml_node_struct*>(const_cast<void*>(p)));
}

// Bytes from 0x80 up are accepted so that names with multi-byte UTF-8 characters pass without
// being decoded.
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

// ---- ZipContainer ---------------------------------------------------------------

namespace {

// The zip reader's failure as the cause under `message`.
Error under(const Error& zip_error, std::string message) {
  // When the zip error has causes, its first cause replaces it and its own top message is dropped;
  // otherwise that message is kept.
  const auto& causes = zip_error.causes();
  return Error(causes.empty() ? zip_error.message() : causes.front()).context(std::move(message));
}

}  // namespace

Result<ZipContainer> ZipContainer::open(const std::filesystem::path& path) {
  const std::string shown = util::path_text(path);
  auto bytes = util::read_file(path);
  if (!bytes) return fail(bytes.error().context(fmt::format("cannot open {}", shown)));
  ZipContainer zip;
  zip.bytes_ = std::move(*bytes);
  // This archive serves only to check the container and list its names. It ends with the function;
  // read() opens another over the stored bytes.
  auto archive = zip::Archive::open_memory(zip.bytes_, shown);
  if (!archive) return fail(under(archive.error(), fmt::format("{} is not a readable zip container", shown)));
  for (const auto& entry : archive->entries()) {
    if (!entry.name.empty()) zip.names_.push_back(entry.name);
  }
  return zip;
}

// Opens the archive afresh on each call, so no reader state is kept between reads. The bytes come
// back without an encoding check, which read_zip_entry_text adds for text parts.
Result<std::string> ZipContainer::read(std::string_view name) const {
  const std::string missing = fmt::format("missing zip entry: {}", name);
  auto archive = zip::Archive::open_memory(bytes_, "zip container");
  if (!archive) return fail(under(archive.error(), missing));
  const auto index = archive->find(name);
  if (!index) return fail(Error("no such entry").context(missing));
  std::string out;
  constexpr auto kNoCap = std::numeric_limits<std::uint64_t>::max();
  auto read = archive->read_to(*index, kNoCap, [&](std::string_view piece) -> Status {
    out.append(piece);
    return {};
  });
  if (!read) {
    // A failure before the first byte means the entry cannot be opened (an
    // unsupported compression method, an encrypted entry).
    return fail(under(read.error(), out.empty() ? missing : fmt::format("zip entry is not UTF-8: {}", name)));
  }
  return out;
}

Result<std::string> read_zip_entry_text(const ZipContainer& zip, std::string_view name) {
  auto content = zip.read(name);
  if (!content) return content;
  if (!util::is_valid_utf8(*content)) {
    return fail(Error("stream did not contain valid UTF-8").context(fmt::format("zip entry is not UTF-8: {}", name)));
  }
  return content;
}

// ---- XML walk -------------------------------------------------------------------

std::string_view XmlTag::name() const { return node_of(node_).name(); }

// Returns nullopt for an absent attribute and an empty string for one written empty. The parse
// options leave entity references undecoded, so `&amp;` in a value is still five characters here.
std::optional<std::string> XmlTag::attribute(std::string_view name) const {
  for (auto attr : node_of(node_).attributes()) {
    if (name == attr.name()) return util::to_valid_utf8(attr.value());
  }
  return std::nullopt;
}

// Reports events in document order until the visitor returns false. Tags and text views point into
// the local tree, so a visitor must copy what it wants to keep. Comments, processing instructions
// and CDATA sections are not in the tree under these parse options and produce no event.
void walk_xml(std::string_view xml, const XmlVisitor& visit) {
  pugi::xml_document doc;
  // load_buffer works on its own copy, which leaves `xml` intact for the later scans. Naming the
  // encoding keeps pugixml from guessing or converting, so node offsets are also offsets into
  // `xml`.
  pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size(), kParseOptions, pugi::encoding_utf8);
  const bool failed = !parsed;
  const std::size_t limit = failed ? static_cast<std::size_t>(std::max<std::ptrdiff_t>(parsed.offset, 0)) : xml.size();
  std::unordered_set<std::size_t> still_open;
  if (failed) still_open = open_elements(xml, limit);

  // Iterative pre-order walk, so that deep nesting costs no stack.
  pugi::xml_node node = doc.first_child();
  // Returns whether to go on. An element whose end tag was never reached is left silently, without
  // an end event, and the walk continues upwards.
  auto leave = [&](pugi::xml_node element) {
    auto offset = element.offset_debug();
    if (failed && offset >= 0 && still_open.contains(static_cast<std::size_t>(offset))) return true;
    return visit(XmlEventKind::end, XmlTag(element.internal_object()), {});
  };
  while (node) {
    bool descend = false;
    if (node.type() == pugi::node_element) {
      auto offset = node.offset_debug();
      if (offset < 0) return;
      auto end = tag_end(xml, static_cast<std::size_t>(offset));
      // A start tag that does not close before the error offset was never complete, so the walk
      // stops without reporting it.
      if (end == std::string_view::npos || end >= limit) return;
      // `<a/>` and `<a></a>` give the same childless node; only the character before '>' tells
      // them apart. The first becomes one empty event, the second a start and an end.
      const bool empty = xml[end - 1] == '/';
      if (!visit(empty ? XmlEventKind::empty : XmlEventKind::start, XmlTag(node.internal_object()), {})) return;
      descend = !empty;
    } else if (node.type() == pugi::node_pcdata) {
      if (!visit(XmlEventKind::text, XmlTag(node.internal_object()), node.value())) return;
    }
    if (descend && node.first_child()) {
      node = node.first_child();
      continue;
    }
    // Reached by a non-empty element without children, which must end here because the climb below
    // only ends parents.
    if (descend && !leave(node)) return;
    // Up until a sibling follows, ending each element left behind.
    while (node && !node.next_sibling()) {
      // For `<a><b>x</b></a>`, the text has no sibling, so b ends, then a ends, and the next
      // parent is the document, which finishes the walk.
      node = node.parent();
      if (!node || node.type() == pugi::node_document) return;
      if (!leave(node)) return;
    }
    if (node) node = node.next_sibling();
  }
}

// Decodes in a single pass and never rescans its output: `&amp;lt;` becomes `&lt;`, not '<'.
std::string decode_xml_text(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    char c = raw[i];
    if (c != '&') {
      out += c;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < raw.size() && (is_name_char(raw[j]) || raw[j] == '#')) ++j;
    // Covers a reference cut off by the end of the text, one without ';', and `&;`. Only the
    // ampersand is consumed, so the characters after it are handled as ordinary text.
    if (j >= raw.size() || raw[j] != ';' || j == i + 1) {
      out += c;  // a bare ampersand stays as written
      ++i;
      continue;
    }
    std::string_view ref = raw.substr(i + 1, j - i - 1);
    i = j + 1;
    if (ref == "amp") {
      out += '&';
    } else if (ref == "lt") {
      out += '<';
    } else if (ref == "gt") {
      out += '>';
    } else if (ref == "quot") {
      out += '"';
    } else if (ref == "apos") {
      out += '\'';
    } else if (ref.starts_with('#')) {
      std::string_view digits = ref.substr(1);
      int base = 10;
      if (!digits.empty() && (digits[0] == 'x')) {
        base = 16;
        digits.remove_prefix(1);
      }
      std::uint64_t value = 0;
      // Eight digits are at most 0xFFFFFFFF, so an accepted value cannot overflow the 64-bit sum.
      bool ok = !digits.empty() && digits.size() <= 8;
      for (char d : digits) {
        int v = -1;
        if (d >= '0' && d <= '9') v = d - '0';
        else if (base == 16 && d >= 'a' && d <= 'f') v = d - 'a' + 10;
        else if (base == 16 && d >= 'A' && d <= 'F') v = d - 'A' + 10;
        if (v < 0) {
          ok = false;
          break;
        }
        // For `&#x41;` the value goes 4, then 4 * 16 + 1 = 65, which is 'A'.
        value = value * base + v;
      }
      // Zero, surrogates and values past the Unicode range add nothing to the output; the last two
      // have no valid UTF-8 form.
      if (ok && value != 0 && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF)) {
        util::append_utf8(static_cast<char32_t>(value), out);
      }
    }
    // any other entity reference adds nothing
  }
  return out;
}

// Keeps only text inside `text_element`, so indentation between tags is dropped although the
// parser preserves it. Two paragraphs "Hi" and "Yo" give "Hi\n\nYo\n\n"; the trailing break
// remains.
std::string collect_xml_text(std::string_view xml, std::string_view text_element,
                             std::string_view paragraph_element) {
  std::string out;
  int depth = 0;
  walk_xml(xml, [&](XmlEventKind kind, const XmlTag& tag, std::string_view text) {
    switch (kind) {
      case XmlEventKind::start:
        if (tag.name() == text_element) ++depth;
        break;
      case XmlEventKind::end:
        if (tag.name() == text_element && depth > 0) --depth;
        // A break is added only after some text and never twice in a row, so blank paragraphs
        // leave no extra gaps.
        if (tag.name() == paragraph_element && !out.empty() && !out.ends_with("\n\n")) out += "\n\n";
        break;
      case XmlEventKind::text:
        if (depth > 0) out += decode_xml_text(text);
        break;
      case XmlEventKind::empty:
        // No end event follows an empty element, so counting one here would leave `depth` raised
        // for the rest of the part.
        break;
    }
    return true;
  });
  return out;
}

// ---- Word and PowerPoint ----------------------------------------------------------

Result<std::vector<DocSection>> extract_zip_doc_text(const std::filesystem::path& path) {
  auto zip = ZipContainer::open(path);
  if (!zip) return fail(zip.error());
  auto part = read_zip_entry_text(*zip, "word/document.xml");
  if (!part) return fail(part.error());
  // The single section is returned even when its text is empty, and it carries no label or number.
  return std::vector<DocSection>{DocSection{collect_xml_text(*part, "w:t", "w:p"), {}, std::nullopt}};
}

Result<std::vector<DocSection>> pptx_sections(const std::filesystem::path& path) {
  auto zip = ZipContainer::open(path);
  if (!zip) return fail(zip.error());
  constexpr std::string_view kPrefix = "ppt/slides/slide";
  constexpr std::string_view kSuffix = ".xml";
  struct Slide {
    std::uint32_t number;
    // Points into the list that names() gives, so that list must outlive `slides`.
    const std::string* name;
  };
  std::vector<Slide> slides;
  for (const auto& name : zip->names()) {
    // The strict size test leaves at least one character between prefix and suffix and keeps the
    // subtraction below from wrapping. "ppt/slides/slide12.xml" has 22 characters, less 16 and 4,
    // leaving "12".
    if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix)) {
      continue;
    }
    std::string_view middle(name);
    middle = middle.substr(kPrefix.size(), middle.size() - kPrefix.size() - kSuffix.size());
    auto n = util::parse_u64(middle);
    if (!n || *n > UINT32_MAX) continue;
    slides.push_back({static_cast<std::uint32_t>(*n), &name});
  }
  // Sorting by value puts slide 10 after slide 2, which text order would not. Equal numbers keep
  // their archive order.
  std::stable_sort(slides.begin(), slides.end(), [](const Slide& a, const Slide& b) { return a.number < b.number; });

  std::vector<DocSection> sections;
  for (const auto& slide : slides) {
    auto part = read_zip_entry_text(*zip, *slide.name);
    // An unreadable slide fails the whole call, whereas unreadable or absent notes are simply left
    // out.
    if (!part) return fail(part.error());
    std::string text = collect_xml_text(*part, "a:t", "a:p");
    auto notes = read_zip_entry_text(*zip, fmt::format("ppt/notesSlides/notesSlide{}.xml", slide.number));
    if (notes) {
      std::string notes_text = collect_xml_text(*notes, "a:t", "a:p");
      // `trimmed` is a view of `notes_text`, which must stay alive until the append.
      std::string_view trimmed = util::trim(notes_text);
      if (!trimmed.empty()) {
        text += "\n\nSpeaker notes: ";
        text += trimmed;
      }
    }
    // Tested after the notes are added, so a slide with notes alone is kept. Skipped slides leave
    // gaps: if slide 2 is blank, the labels run "slide 1", "slide 3".
    if (util::trim(text).empty()) continue;
    sections.push_back(DocSection{std::move(text), fmt::format("slide {}", slide.number), slide.number});
  }
  return sections;
}

}  // namespace orv::memory::library
