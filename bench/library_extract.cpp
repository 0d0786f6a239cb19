// What the extraction child costs, as ratios measured in the same run: the
// text of the same documents (a 40-slide deck, a Word document of 2,000
// paragraphs, a 30-chapter book) extracted through the child, as the
// library does, against the same extractors called in this process.
// Not a test; `make bench` runs it on the release build:
//   build/release/orv-core/bench_library_extract [repetitions]   (default 15)
// The fixtures are written by Python's zipfile into a scratch folder under
// the system's temporary folder, removed at exit.
#include "memory/library_extract.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "timing.h"

namespace {

namespace fs = std::filesystem;
namespace lib = orv::memory::library;
using orv::bench::median_ms;

constexpr const char* kFixtures = R"(
import sys, zipfile
out = sys.argv[1]
para = "<a:p><a:r><a:t>{}</a:t></a:r></a:p>"
with zipfile.ZipFile(out + "/deck.pptx", "w", zipfile.ZIP_DEFLATED) as z:
    for n in range(1, 41):
        body = "".join(para.format(f"Slide {n} point {i}: revenue grew in the third quarter") for i in range(12))
        z.writestr(f"ppt/slides/slide{n}.xml", f"<p:sld xmlns:a='a' xmlns:p='p'>{body}</p:sld>")
        z.writestr(f"ppt/notesSlides/notesSlide{n}.xml", f"<p:notes xmlns:a='a' xmlns:p='p'>{para.format('Say it slowly')}</p:notes>")
with zipfile.ZipFile(out + "/memo.docx", "w", zipfile.ZIP_DEFLATED) as z:
    body = "".join(f"<w:p><w:r><w:t>Paragraph {i} of the memo &amp; its terms.</w:t></w:r></w:p>" for i in range(2000))
    z.writestr("word/document.xml", f"<w:document xmlns:w='w'><w:body>{body}</w:body></w:document>")
with zipfile.ZipFile(out + "/book.epub", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("META-INF/container.xml", "<container><rootfiles><rootfile full-path='OEBPS/content.opf'/></rootfiles></container>")
    items = "".join(f"<item id='c{n}' href='c{n}.xhtml'/>" for n in range(30))
    spine = "".join(f"<itemref idref='c{n}'/>" for n in range(30))
    z.writestr("OEBPS/content.opf", f"<package><manifest>{items}</manifest><spine>{spine}</spine></package>")
    for n in range(30):
        text = "".join(f"<p>Chapter {n}, line {i}: the ship left the harbour at dawn.</p>" for i in range(150))
        z.writestr(f"OEBPS/c{n}.xhtml", f"<html><head><style>p{{}}</style></head><body>{text}</body></html>")
)";

}  // namespace

int main(int argc, char** argv) {
  if (auto code = lib::run_extract_child_if_marked(argc, argv)) return *code;
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;

  const fs::path dir = fs::temp_directory_path() / ("orv-bench-extract-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path script = dir / "make_fixtures.py";
  if (std::FILE* f = std::fopen(script.c_str(), "w")) {
    std::fputs(kFixtures, f);
    std::fclose(f);
  }
  const std::string command = "/usr/bin/python3 " + script.string() + " " + dir.string();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "could not write the fixtures\n");
    fs::remove_all(dir);
    return 1;
  }

  struct Doc {
    const char* name;
    lib::DocKind kind;
  };
  const Doc docs[] = {{"deck.pptx", lib::DocKind::Pptx}, {"memo.docx", lib::DocKind::Docx},
                      {"book.epub", lib::DocKind::Epub}};
  std::printf("library_extract: median of %d runs per document\n", reps);
  int status = 0;
  for (const auto& d : docs) {
    const fs::path path = dir / d.name;
    bool ok = true;
    const double child = median_ms(reps, [&] { ok = ok && lib::extract_text(path).has_value(); });
    const double here = median_ms(reps, [&] { ok = ok && lib::extract_in_process(path, d.kind).has_value(); });
    if (!ok) {
      std::fprintf(stderr, "%s: extraction failed\n", d.name);
      status = 1;
      continue;
    }
    std::printf("  %-10s child %8.2f ms   in process %8.2f ms   child / in process %6.2fx\n", d.name, child, here,
                child / here);
  }
  fs::remove_all(dir);
  return status;
}
