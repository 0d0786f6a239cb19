// PDF page text through poppler-cpp, opened with dlopen on the first PDF.
//
// Linked, poppler and its closure (fonts, colour, image codecs) would be
// mapped and relocated at every start of the program, and the library needs
// the shared C++ runtime beside the program's static one; opened here, only a
// process that reads a PDF (the extraction child) pays for it. The library
// is bound by its C++ symbols: the few calls used are looked up once and
// called through pointers, with poppler's headers giving the types. Objects
// the library returns are destroyed through its own destructors.
#include "memory/library_extract_kinds.h"

#include <dlfcn.h>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <fmt/format.h>

#include <new>
#include <string>
#include <utility>

#include "util/text.h"

namespace orv::memory::library {
namespace {

// The calls of poppler-cpp this file makes, as plain functions: a member
// function takes its object first, and one that returns a class by value
// returns it through the hidden result pointer exactly as a free function
// declared this way does.
struct PopplerApi {
  poppler::document* (*load_from_file)(const std::string&, const std::string&,
                                       const std::string&) = nullptr;
  int (*pages)(const poppler::document*) = nullptr;
  poppler::page* (*create_page)(const poppler::document*, int) = nullptr;
  poppler::ustring (*text)(const poppler::page*, const poppler::rectf&,
                           poppler::page::text_layout_enum) = nullptr;
  poppler::byte_array (*to_utf8)(const poppler::ustring*) = nullptr;
  void (*destroy_document)(poppler::document*) = nullptr;
  void (*destroy_page)(poppler::page*) = nullptr;
  void (*destroy_ustring)(poppler::ustring*) = nullptr;
  void (*set_debug_error_function)(poppler::debug_func, void*) = nullptr;
};

// Poppler reports why a document cannot be read through its error hook, on
// the calling thread; the last complaint becomes the failure's cause.
thread_local std::string last_poppler_error;

void keep_poppler_error(const std::string& message, void*) { last_poppler_error = message; }

template <class Fn>
bool bind(void* lib, const char* symbol, Fn& out) {
  void* address = ::dlsym(lib, symbol);
  if (address == nullptr) return false;
  out = reinterpret_cast<Fn>(address);
  return true;
}

Result<PopplerApi> load_poppler() {
  void* lib = ::dlopen("libpoppler-cpp.so.0", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = ::dlerror();
    return fail(fmt::format("poppler-cpp could not be loaded: {}", why ? why : "unknown reason"));
  }
  PopplerApi api;
  const bool ok =
      bind(lib,
           "_ZN7poppler8document14load_from_fileERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES8_S8_",
           api.load_from_file) &&
      bind(lib, "_ZNK7poppler8document5pagesEv", api.pages) &&
      bind(lib, "_ZNK7poppler8document11create_pageEi", api.create_page) &&
      bind(lib, "_ZNK7poppler4page4textERKNS_9rectangleIdEENS0_16text_layout_enumE", api.text) &&
      bind(lib, "_ZNK7poppler7ustring7to_utf8Ev", api.to_utf8) &&
      bind(lib, "_ZN7poppler8documentD1Ev", api.destroy_document) &&
      bind(lib, "_ZN7poppler4pageD1Ev", api.destroy_page) &&
      bind(lib, "_ZN7poppler7ustringD1Ev", api.destroy_ustring) &&
      bind(lib,
           "_ZN7poppler24set_debug_error_functionEPFvRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEPvES8_",
           api.set_debug_error_function);
  if (!ok) {
    const char* why = ::dlerror();
    return fail(fmt::format("poppler-cpp could not be loaded: {}", why ? why : "a symbol is missing"));
  }
  // Also keeps poppler's complaints off standard error.
  api.set_debug_error_function(&keep_poppler_error, nullptr);
  return api;
}

const Result<PopplerApi>& poppler_api() {
  static const Result<PopplerApi> api = load_poppler();
  return api;
}

// Owners of what the library allocated: its destructor, then the memory,
// which came from operator new like any other.
struct DocumentOwner {
  const PopplerApi& api;
  poppler::document* doc;
  ~DocumentOwner() {
    if (doc == nullptr) return;
    api.destroy_document(doc);
    ::operator delete(static_cast<void*>(doc));
  }
};

struct PageOwner {
  const PopplerApi& api;
  poppler::page* page;
  ~PageOwner() {
    if (page == nullptr) return;
    api.destroy_page(page);
    ::operator delete(static_cast<void*>(page));
  }
};

std::string page_text(const PopplerApi& api, const poppler::page* page) {
  // The returned string is built straight into this storage, so only the
  // library's destructor ever runs on it.
  alignas(poppler::ustring) unsigned char storage[sizeof(poppler::ustring)];
  auto* text = ::new (static_cast<void*>(storage))
      poppler::ustring(api.text(page, poppler::rectf(), poppler::page::non_raw_non_physical_layout));
  poppler::byte_array utf8 = api.to_utf8(text);
  api.destroy_ustring(text);
  return std::string(utf8.begin(), utf8.end());
}

}  // namespace

Result<std::vector<DocSection>> pdf_sections(const std::filesystem::path& path) {
  const auto unreadable = [&](std::string cause) {
    return fail(Error(std::move(cause))
                    .context(fmt::format("could not read the PDF text layer of {}",
                                         util::path_text(path))));
  };
  const auto& api = poppler_api();
  if (!api) return unreadable(api.error().message());

  last_poppler_error.clear();
  DocumentOwner doc{*api, api->load_from_file(path.string(), std::string(), std::string())};
  if (doc.doc == nullptr) {
    return unreadable(last_poppler_error.empty() ? "not a readable PDF document"
                                                 : util::to_valid_utf8(last_poppler_error));
  }
  const int count = api->pages(doc.doc);
  std::vector<std::string> pages;
  pages.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
  for (int i = 0; i < count; ++i) {
    PageOwner page{*api, api->create_page(doc.doc, i)};
    // A page the library cannot open keeps its number, without text.
    pages.push_back(page.page == nullptr ? std::string() : page_text(*api, page.page));
  }
  return page_sections(pages);
}

std::vector<DocSection> page_sections(const std::vector<std::string>& pages) {
  std::vector<DocSection> out;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (util::trim(pages[i]).empty()) continue;
    const auto number = static_cast<std::uint32_t>(i + 1);
    DocSection section;
    section.text = reflow_text(pages[i]);
    section.label = fmt::format("p. {}", number);
    section.page = number;
    out.push_back(std::move(section));
  }
  return out;
}

std::string reflow_text(std::string_view text) {
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) lines.push_back(util::next_line(rest));
  if (lines.empty()) return {};
  for (auto& line : lines) {
    // Trailing white space only: the end of the trimmed line marks it.
    const std::string_view trimmed = util::trim(line);
    line = trimmed.empty() ? line.substr(0, 0)
                           : line.substr(0, static_cast<std::size_t>(trimmed.data() + trimmed.size() -
                                                                     line.data()));
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    if (i + 1 == lines.size()) break;
    const bool joins = !lines[i].empty() && !util::trim(lines[i + 1]).empty();
    out += joins ? ' ' : '\n';
  }
  // Replacing "\n\n\n" by "\n\n" until none is left keeps two line breaks
  // of every longer run: done here in one pass.
  std::string collapsed;
  collapsed.reserve(out.size());
  std::size_t newlines = 0;
  for (char c : out) {
    newlines = c == '\n' ? newlines + 1 : 0;
    if (newlines <= 2) collapsed += c;
  }
  return collapsed;
}

}  // namespace orv::memory::library
