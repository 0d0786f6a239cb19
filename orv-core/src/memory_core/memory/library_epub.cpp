// EPUB chapters: container file -> package document (manifest and spine)
// -> one section per chapter with text, in reading order.
#include "memory/library_epub.h"

#include <fmt/format.h>

#include <map>

#include "memory/library_docx.h"
#include "util/text.h"

namespace orv::memory::library {
namespace {

constexpr std::string_view kContainer = "META-INF/container.xml";
// Used when the container file cannot be read, and also when it can but names no package.
constexpr std::string_view kDefaultPackage = "OEBPS/content.opf";

// An element may be written as <item/> or as <item></item>; the walk reports these as different
// kinds, and both carry the attributes.
bool is_start_like(XmlEventKind kind) { return kind == XmlEventKind::start || kind == XmlEventKind::empty; }

// Expects a name already passed through xml_local_name, because the comparison is exact: "P" or
// "h:p" would not match.
bool ends_block(std::string_view local) {
  static constexpr std::string_view kBlocks[] = {"p",  "h1", "h2", "h3",  "h4",  "h5",
                                                 "h6", "li", "br", "div", "section"};
  for (auto b : kBlocks) {
    if (local == b) return true;
  }
  return false;
}

void end_block(std::string& out) {
  // Nested blocks that close together give one break: in <div><p>a</p></div> the </p> adds "\n\n"
  // and the </div> finds it there.
  if (!out.empty() && !out.ends_with("\n\n")) out += "\n\n";
}

std::string package_path(const ZipContainer& zip) {
  auto container = read_zip_entry_text(zip, kContainer);
  if (!container) return std::string(kDefaultPackage);
  std::optional<std::string> found;
  walk_xml(*container, [&](XmlEventKind kind, const XmlTag& tag, std::string_view) {
    // The suffix test accepts any namespace prefix, and the enclosing "rootfiles" does not match
    // because of its final "s".
    if (!is_start_like(kind) || !tag.name().ends_with("rootfile")) return true;
    found = tag.attribute("full-path");
    // The first rootfile with a full-path ends the walk; one without it leaves `found` empty and
    // the search goes on.
    return !found;
  });
  return found ? *found : std::string(kDefaultPackage);
}

std::string chapter_text(std::string_view xhtml) {
  std::string out;
  // A depth rather than a flag, so that after an inner </script> the rest of the outer script is
  // still left out.
  int skip = 0;
  walk_xml(xhtml, [&](XmlEventKind kind, const XmlTag& tag, std::string_view text) {
    if (kind == XmlEventKind::text) {
      if (skip == 0) out += decode_xml_text(text);
      return true;
    }
    const std::string local = xml_local_name(tag.name());
    const bool skipped = local == "style" || local == "script";
    switch (kind) {
      case XmlEventKind::start:
        if (skipped) ++skip;
        break;
      case XmlEventKind::end:
        // The count must not fall below zero, since text is added only while it is exactly zero.
        if (skipped && skip > 0) --skip;
        if (ends_block(local)) end_block(out);
        break;
      case XmlEventKind::empty:
        // An empty-element tag has no end event, so <br/> is handled here; an empty <p/> adds
        // nothing.
        if (local == "br") end_block(out);
        break;
      case XmlEventKind::text:
        break;
    }
    return true;
  });
  return out;
}

}  // namespace

std::string xml_local_name(std::string_view qualified_name) {
  // Bytes that are not UTF-8 are replaced before folding, so the result is valid text.
  std::string name = util::ascii_lower(util::to_valid_utf8(qualified_name));
  auto colon = name.rfind(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

Result<std::vector<DocSection>> epub_sections(const std::filesystem::path& path) {
  auto zip = ZipContainer::open(path);
  if (!zip) return fail(zip.error());
  const std::string package = package_path(*zip);
  auto opf = read_zip_entry_text(*zip, package);
  if (!opf) return fail(opf.error());
  auto slash = package.rfind('/');
  const std::string base = slash == std::string::npos ? std::string() : package.substr(0, slash);

  std::map<std::string, std::string, std::less<>> manifest;
  walk_xml(*opf, [&](XmlEventKind kind, const XmlTag& tag, std::string_view) {
    if (!is_start_like(kind) || !tag.name().ends_with("item")) return true;
    auto id = tag.attribute("id");
    auto href = tag.attribute("href");
    // An item needs both attributes, and a repeated id takes the later href.
    if (id && href) manifest.insert_or_assign(*id, *href);
    return true;
  });
  std::vector<std::optional<std::string>> spine;
  // A second walk, so that the manifest is complete before any reference is looked up, whatever
  // the order in the package. A reference without idref is still pushed to hold its place in the
  // numbering.
  walk_xml(*opf, [&](XmlEventKind kind, const XmlTag& tag, std::string_view) {
    if (is_start_like(kind) && tag.name().ends_with("itemref")) spine.push_back(tag.attribute("idref"));
    return true;
  });

  std::vector<DocSection> sections;
  for (std::size_t i = 0; i < spine.size(); ++i) {
    const auto number = static_cast<std::uint32_t>(i + 1);
    if (!spine[i]) continue;
    auto item = manifest.find(*spine[i]);
    if (item == manifest.end()) continue;
    // Hrefs are relative to the package's folder: "OPS/package.opf" and "text/c1.xhtml" give
    // "OPS/text/c1.xhtml". The href is used as written, without percent-decoding.
    const std::string entry = base.empty() ? item->second : base + "/" + item->second;
    auto xhtml = read_zip_entry_text(*zip, entry);
    // An unreadable chapter costs only itself, unlike an unreadable package.
    if (!xhtml) continue;
    std::string text = chapter_text(*xhtml);
    if (util::trim(text).empty()) continue;
    sections.push_back(DocSection{std::move(text), fmt::format("ch. {}", number), number});
  }
  return sections;
}

}  // namespace orv::memory::library
