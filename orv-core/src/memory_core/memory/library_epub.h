// EPUB text: the container file names the package, the package's manifest
// and spine give the chapters in reading order, and each chapter's XHTML
// becomes one section labelled "ch. {n}" with its plain text.
//
// Built on the ZIP and XML blocks of memory/library_docx.h; runs inside the
// extraction child. Thread-safe; no state is kept between calls.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "memory/library_extract.h"
#include "util/error.h"

namespace orv::memory::library {

// The book's chapters with text, in reading order, each labelled "ch. {n}"
// with its spine number n (skipped entries keep their numbers). Fails only
// when the container cannot be opened or the package document cannot be
// read; possibly no sections.
Result<std::vector<DocSection>> epub_sections(const std::filesystem::path& path);

// The local name of a qualified name for comparison: ASCII letters folded
// to small, the part after the last ":" ("w:P" gives "p", "XHTML:BR" "br").
std::string xml_local_name(std::string_view qualified_name);

}  // namespace orv::memory::library
