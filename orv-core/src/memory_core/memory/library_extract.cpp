// The library's extraction entry point and its fault barrier.
//
// Markdown, text and delimited tables are read here, in this process. The
// kinds whose readers are large outside libraries (poppler, libarchive and
// pugixml over untrusted containers, the workbook readers) run in a child:
// this same executable started with kExtractChildMarker, under a CPU limit,
// a memory limit and a wall-time limit. The child writes one framed reply on
// standard output; whatever else happens to it (a signal, a limit, an exit
// code, a reply that does not parse or does not fit the bound) becomes the
// "extractor panicked" error, and the caller carries on.
#include "memory/library_extract.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "memory/library_docx.h"
#include "memory/library_epub.h"
#include "memory/library_extract_kinds.h"
#include "process/bounded_run.h"
#include "util/env.h"
#include "util/file.h"
#include "util/text.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer by a macro, Clang through __has_feature. The resulting
// switch governs both sides: the child leaves out its address-space limit and the parent passes a
// sanitizer limit in its place, so the two must change together.
#define ORV_EXTRACT_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORV_EXTRACT_UNDER_ASAN 1
#endif
#endif

namespace orv::memory::library {
namespace {

// 64 MiB, compared with the file's size in bytes.
constexpr std::uint64_t kDefaultMaxSourceBytes = 67108864;
// Compared with the byte length of the UTF-8 text, so a letter outside ASCII counts more than
// once.
constexpr std::uint64_t kDefaultMaxExtractedChars = 2000000;
// Room in the reply beyond the text limit: the first section is kept whole
// whatever its size, and the framing adds a little per section.
constexpr std::size_t kReplySlack = 256u << 20;
constexpr std::string_view kReplyMagic = "ORVX1";

// Settings for children started later, shared by the whole process; `mu` guards both other fields.
struct Seam {
  std::mutex mu;
  ChildFault fault = ChildFault::none;
  std::optional<ChildLimits> limits;
};

Seam& seam() {
  static Seam s;
  return s;
}

std::uint64_t env_limit(std::string_view name, std::uint64_t fallback) {
  auto value = env::get(name);
  // An unset variable and one that is not a number both give the fallback, so a mistyped limit
  // does not fail the extraction.
  if (!value) return fallback;
  return util::parse_u64(*value).value_or(fallback);
}

bool is_blank(std::string_view text) { return util::trim(text).empty(); }

// These names travel to the child on its command line, and fault_from_name turns them back by
// calling this function.
std::string_view fault_name(ChildFault fault) {
  switch (fault) {
    case ChildFault::none: return "none";
    case ChildFault::crash: return "crash";
    case ChildFault::hang: return "hang";
    case ChildFault::spin: return "spin";
    case ChildFault::memory: return "memory";
    case ChildFault::garbage: return "garbage";
  }
  return "none";
}

std::optional<ChildFault> fault_from_name(std::string_view name) {
  // A new enumerator has to be listed here as well; otherwise the child cannot recognise its name
  // and exits before reading anything.
  for (auto f : {ChildFault::none, ChildFault::crash, ChildFault::hang, ChildFault::spin,
                 ChildFault::memory, ChildFault::garbage}) {
    if (fault_name(f) == name) return f;
  }
  return std::nullopt;
}

// Steps 5 to 7 of an extraction: the text limit, then the text check.
Result<ExtractedDoc> finish(std::vector<DocSection> sections, DocKind kind) {
  const std::uint64_t limit = env_limit("ORV_LIBRARY_MAX_EXTRACTED_CHARS", kDefaultMaxExtractedChars);
  ExtractedDoc doc;
  doc.kind = kind;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    total += sections[i].text.size();
    // Sections are kept or dropped whole. With a limit of 100, sizes 60, 40 and 1 keep two
    // sections, since 100 is not over the limit and 101 is; sizes 150 and 10 keep the first alone,
    // because index 0 is never cut.
    if (i > 0 && total > limit) {
      sections.resize(i);
      doc.truncated = true;
      break;
    }
  }
  doc.sections = std::move(sections);
  bool any_text = false;
  // Looks only at the sections that were kept, so text in a dropped section does not save a
  // document whose kept part is blank.
  for (const auto& s : doc.sections) any_text = any_text || !is_blank(s.text);
  if (!any_text) {
    return fail(fmt::format("no extractable text ({}) — likely a scanned or image-only document; OCR is P6",
                            kind.label()));
  }
  return doc;
}

Result<std::vector<DocSection>> read_plain_text(const std::filesystem::path& path) {
  const std::string shown = util::path_text(path);
  auto bytes = util::read_file(path);
  // A read failure carries the same message as bad UTF-8; the cause underneath tells them apart.
  if (!bytes) return fail(bytes.error().context(fmt::format("{} is not valid UTF-8 text", shown)));
  if (!util::is_valid_utf8(*bytes)) {
    return fail(Error("stream did not contain valid UTF-8").context(fmt::format("{} is not valid UTF-8 text", shown)));
  }
  // The bytes become one section unchanged, with no label and no page.
  return std::vector<DocSection>{DocSection{std::move(*bytes), {}, std::nullopt}};
}

Result<std::vector<DocSection>> run_extractor(const std::filesystem::path& path, DocKind kind) {
  switch (kind) {
    case DocKind::Markdown:
    case DocKind::Text: return read_plain_text(path);
    case DocKind::Csv: return csv_sections(path);
    case DocKind::Pdf: return pdf_sections(path);
    case DocKind::Docx: return extract_zip_doc_text(path);
    case DocKind::Pptx: return pptx_sections(path);
    case DocKind::Spreadsheet: return spreadsheet_sections(path);
    case DocKind::Epub: return epub_sections(path);
  }
  return fail("unknown document kind");
}

bool runs_in_child(DocKind kind) {
  // Written as a list of exceptions, so a kind added later runs in the child unless it is named
  // here.
  return kind != DocKind::Markdown && kind != DocKind::Text && kind != DocKind::Csv;
}

// ---- The reply --------------------------------------------------------------
//
//   ORVX1 ok <truncated 0|1> <sections>\n   then per section
//   <label bytes> <page or -> <text bytes>\n<label><text>
//
//   ORVX1 err <parts>\n                      then per part (message, causes)
//   <bytes>\n<part>

void append_part(std::string& out, std::string_view part) {
  // The length goes first so that the content may hold newlines and spaces without escaping.
  out += fmt::format("{}\n", part.size());
  out += part;
}

std::string encode_reply(const Result<ExtractedDoc>& result) {
  std::string out;
  if (result) {
    out += fmt::format("{} ok {} {}\n", kReplyMagic, result->truncated ? 1 : 0, result->sections.size());
    for (const auto& s : result->sections) {
      // A section labelled "slide 1" on page 1 with the text "ok\n\n" becomes "7 1 4\nslide
      // 1ok\n\n"; "-" stands for no page, which keeps the line at three fields.
      out += fmt::format("{} {} {}\n", s.label.size(), s.page ? std::to_string(*s.page) : std::string("-"),
                         s.text.size());
      out += s.label;
      out += s.text;
    }
  } else {
    const Error& e = result.error();
    // The count covers the message itself and its causes, so it is at least 1.
    out += fmt::format("{} err {}\n", kReplyMagic, 1 + e.causes().size());
    append_part(out, e.message());
    for (const auto& c : e.causes()) append_part(out, c);
  }
  return out;
}

// Reads replies strictly: any deviation makes the whole reply unusable.
class ReplyReader {
 public:
  // Holds a view and hands out views into the same reply, so the reply must outlive them;
  // decode_reply copies what it keeps.
  explicit ReplyReader(std::string_view in) : in_(in) {}

  std::optional<std::string_view> line() {
    auto nl = in_.find('\n');
    // A line without its newline counts as cut off and is refused.
    if (nl == std::string_view::npos) return std::nullopt;
    auto out = in_.substr(0, nl);
    in_.remove_prefix(nl + 1);
    return out;
  }
  std::optional<std::string_view> bytes(std::uint64_t n) {
    // Checked first because substr would quietly return fewer bytes than the length promised.
    if (n > in_.size()) return std::nullopt;
    auto out = in_.substr(0, n);
    in_.remove_prefix(n);
    return out;
  }
  bool at_end() const { return in_.empty(); }

 private:
  std::string_view in_;
};

// Splits at single spaces: two in a row give an empty field between them, which the callers'
// checks then refuse.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  while (!line.empty()) {
    auto sp = line.find(' ');
    out.push_back(line.substr(0, sp));
    if (sp == std::string_view::npos) break;
    line.remove_prefix(sp + 1);
  }
  return out;
}

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text has to be digits within 64 bits: an empty field, a sign, trailing characters
  // and an overflow are all refused.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

// The decoded reply: the child's result, or nothing for a bad reply.
std::optional<Result<ExtractedDoc>> decode_reply(std::string_view reply, DocKind kind) {
  ReplyReader r(reply);
  auto head = r.line();
  if (!head) return std::nullopt;
  auto f = fields(*head);
  // The size is checked before any field is indexed; both reply forms have at least three.
  if (f.size() < 3 || f[0] != kReplyMagic) return std::nullopt;
  if (f[1] == "ok" && f.size() == 4) {
    auto truncated = number(f[2]);
    auto count = number(f[3]);
    if (!truncated || *truncated > 1 || !count) return std::nullopt;
    ExtractedDoc doc;
    doc.kind = kind;
    doc.truncated = *truncated == 1;
    // The count is not used to reserve memory. A false, huge count simply fails at the first
    // section line that is not there.
    for (std::uint64_t i = 0; i < *count; ++i) {
      auto sl = r.line();
      if (!sl) return std::nullopt;
      auto sf = fields(*sl);
      if (sf.size() != 3) return std::nullopt;
      auto label_len = number(sf[0]);
      auto text_len = number(sf[2]);
      if (!label_len || !text_len) return std::nullopt;
      DocSection s;
      if (sf[1] != "-") {
        auto page = number(sf[1]);
        // Pages are 32 bits wide; without this test the cast below would wrap a larger number into
        // a wrong page.
        if (!page || *page > UINT32_MAX) return std::nullopt;
        s.page = static_cast<std::uint32_t>(*page);
      }
      auto label = r.bytes(*label_len);
      if (!label) return std::nullopt;
      auto text = r.bytes(*text_len);
      if (!text) return std::nullopt;
      s.label = std::string(*label);
      s.text = std::string(*text);
      doc.sections.push_back(std::move(s));
    }
    // Bytes left over mean that the lengths and the content disagree, so the sections read so far
    // cannot be relied on.
    if (!r.at_end()) return std::nullopt;
    return Result<ExtractedDoc>(std::move(doc));
  }
  if (f[1] == "err" && f.size() == 3) {
    auto parts = number(f[2]);
    // Zero parts would leave no text for the innermost error built below.
    if (!parts || *parts == 0) return std::nullopt;
    std::vector<std::string> texts;
    for (std::uint64_t i = 0; i < *parts; ++i) {
      auto len_line = r.line();
      if (!len_line) return std::nullopt;
      auto len = number(*len_line);
      if (!len) return std::nullopt;
      auto part = r.bytes(*len);
      if (!part) return std::nullopt;
      texts.emplace_back(*part);
    }
    if (!r.at_end()) return std::nullopt;
    // Rebuild the chain innermost first, so each context step restores one
    // cause above the next.
    Error e(texts.back());
    // Starts at the second to last part and runs down to 0: with three parts it visits 1, then 0,
    // and with a single part it does nothing.
    for (std::size_t i = texts.size() - 1; i-- > 0;) e = e.context(texts[i]);
    // An error the child reported is a properly decoded reply, distinct from the empty optional,
    // and reaches the caller in its own words.
    return Result<ExtractedDoc>(std::unexpected(std::move(e)));
  }
  return std::nullopt;
}

Error panicked(DocKind kind) {
  return Error(
      fmt::format("extractor panicked on this {} file — recorded as broken, ingest continues", kind.label()));
}

// ---- The child --------------------------------------------------------------

void apply_limits(std::uint64_t cpu_seconds, std::uint64_t memory_bytes) {
  rlimit cpu{};
  cpu.rlim_cur = cpu_seconds;
  // At the soft limit the kernel sends SIGXCPU, which ends the process by default; the hard limit
  // one second later kills it even if that signal is handled.
  cpu.rlim_max = cpu_seconds + 1;
  ::setrlimit(RLIMIT_CPU, &cpu);
#if !defined(ORV_EXTRACT_UNDER_ASAN)
  rlimit as{};
  // Soft and hard limit are equal, so code in the child cannot raise its own allowance without
  // privileges. Allocations past it fail.
  as.rlim_cur = memory_bytes;
  as.rlim_max = memory_bytes;
  ::setrlimit(RLIMIT_AS, &as);
#else
  (void)memory_bytes;  // the sanitizer's RSS limit, set by the parent, holds instead
#endif
}

// Plays the requested fault in the child and never returns to the extraction. Each case aims at a
// different part of the barrier: a signal, the wall time, the CPU time, the memory limit or the
// reply decoder.
[[noreturn]] void act_out(ChildFault fault) {
  switch (fault) {
    case ChildFault::crash:
      std::raise(SIGSEGV);
      break;
    case ChildFault::hang:
      // Sleeping uses almost no CPU time, so the CPU limit does not end this one; the wall-time
      // limit has to.
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    case ChildFault::spin: {
      // Volatile makes each step an observable effect, so the compiler cannot remove the loop.
      volatile std::uint64_t x = 0;
      for (;;) x = x + 1;
    }
    case ChildFault::memory: {
      std::vector<std::unique_ptr<char[]>> blocks;
      for (;;) {
        auto block = std::make_unique<char[]>(16u << 20);
        // Writing to the block makes its pages resident, which a limit on resident memory needs in
        // order to notice it.
        std::memset(block.get(), 1, 16u << 20);
        blocks.push_back(std::move(block));
      }
    }
    case ChildFault::garbage:
      // The header promises one section with a 12-byte label, but only the 11 bytes of "not a
      // reply" follow. Together with the exit status 0 this leaves the decoder as the one check
      // that can refuse it.
      std::fputs("ORVX1 ok 0 1\n12 7 3\nnot a reply", stdout);
      std::fflush(stdout);
      // _Exit does not flush stdio, hence the fflush before it.
      std::_Exit(0);
    case ChildFault::none:
      break;
  }
  std::_Exit(70);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // A write to a pipe may take only part of the data, so the loop drops what was written and
    // goes on; an interrupted call is repeated.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// ---- DocKind ----------------------------------------------------------------

std::string_view DocKind::label() const {
  // Each kind has its own label, which lets from_label reverse it. The label appears in messages
  // and also tells the child which reader to run, so both directions must agree.
  switch (value_) {
    case Markdown: return "md";
    case Text: return "txt";
    case Csv: return "csv";
    case Pdf: return "pdf";
    case Docx: return "docx";
    case Pptx: return "pptx";
    case Spreadsheet: return "xlsx";
    case Epub: return "epub";
  }
  return "txt";
}

std::optional<DocKind> DocKind::from_path(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  auto dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension: ".csv" has no kind. Only the last dot
  // counts, so "data.csv.PDF" is a pdf.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  // A view into `name`, which therefore has to stay alive for the rest of the function.
  std::string_view ext(name);
  ext.remove_prefix(dot + 1);
  if (!util::is_valid_utf8(ext)) return std::nullopt;
  const std::string e = util::ascii_lower(ext);
  struct Entry {
    std::string_view ext;
    DocKind kind;
  };
  static constexpr Entry kTable[] = {
      {"md", Markdown},     {"markdown", Markdown}, {"txt", Text},         {"text", Text},
      {"log", Text},        {"csv", Csv},           {"tsv", Csv},          {"pdf", Pdf},
      {"docx", Docx},       {"pptx", Pptx},         {"xls", Spreadsheet},  {"xlsx", Spreadsheet},
      {"xlsm", Spreadsheet}, {"ods", Spreadsheet},  {"epub", Epub},
  };
  for (const auto& entry : kTable) {
    if (entry.ext == e) return entry.kind;
  }
  return std::nullopt;
}

std::optional<DocKind> DocKind::from_label(std::string_view label) {
  for (DocKind k : {Markdown, Text, Csv, Pdf, Docx, Pptx, Spreadsheet, Epub}) {
    // Accepts labels only, not every extension: "xlsx" is found, while "ods" or "markdown" gives
    // nothing.
    if (k.label() == label) return k;
  }
  return std::nullopt;
}

// ---- Limits and wording -------------------------------------------------------

std::uint64_t max_source_bytes() { return env_limit("ORV_LIBRARY_MAX_SOURCE_BYTES", kDefaultMaxSourceBytes); }

Error cannot_resolve_error(std::string_view path_as_given, const Error& cause) {
  return cause.context(fmt::format("cannot resolve {}", path_as_given));
}

Error could_not_fetch_error(std::string_view url, const Error& cause) {
  return cause.context(fmt::format("could not fetch {}", url));
}

Error unknown_document_kind_error(std::string_view url, std::string_view content_type) {
  return Error(fmt::format("cannot tell what kind of document {} is (content-type: {})", url,
                           content_type.empty() ? std::string_view("none") : content_type));
}

// ---- Seams ----------------------------------------------------------------------

void set_extract_child_seam(ChildFault fault, std::optional<ChildLimits> limits) {
  std::lock_guard lock(seam().mu);
  // Stays in force until the next call. A child already running keeps the values it was started
  // with.
  seam().fault = fault;
  seam().limits = limits;
}

// Runs the reader and the text checks with no barrier around them. The child calls this too, so
// the text limit is applied before the reply is built.
Result<ExtractedDoc> extract_in_process(const std::filesystem::path& path, DocKind kind) {
  auto sections = run_extractor(path, kind);
  if (!sections) return fail(sections.error());
  return finish(std::move(*sections), kind);
}

// ---- The entry point --------------------------------------------------------------

namespace {

// Starts the child, waits for it within its limits and decodes the reply. Errors reported by the
// child pass through unchanged; every other way of failing turns into the one "panicked" error.
Result<ExtractedDoc> extract_in_child(const std::filesystem::path& path, DocKind kind) {
  ChildFault fault;
  ChildLimits limits;
  {
    // The settings are copied and the lock released before the child starts, so a long extraction
    // does not block other threads.
    std::lock_guard lock(seam().mu);
    fault = seam().fault;
    if (seam().limits) limits = *seam().limits;
  }
  process::SpawnOptions options;
  std::error_code ec;
  // Only argv[0] uses the resolved path, so a failure here is harmless to the start itself: the
  // program is launched through the /proc link.
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  options.program = "/proc/self/exe";
  // The order and the count of seven are what run_extract_child_if_marked expects; it reads these
  // by index, so both must change together.
  options.argv = {ec ? std::string("orv-core") : self.string(),
                  std::string(kExtractChildMarker),
                  std::string(kind.label()),
                  path.string(),
                  std::string(fault_name(fault)),
                  std::to_string(limits.cpu.count()),
                  std::to_string(limits.memory_bytes)};
  options.in = process::Stdio::null;
  options.register_child = true;
#if defined(ORV_EXTRACT_UNDER_ASAN)
  {
    // The sanitizer maps terabytes of shadow memory, so an address-space
    // limit would stop it at start; its own resident-memory limit holds.
    const std::uint64_t mb = std::max<std::uint64_t>(limits.memory_bytes >> 20, 1);
    std::string asan = env::get("ASAN_OPTIONS").value_or("");
    if (!asan.empty()) asan += ':';
    // Added after any inherited options, because the sanitizer takes the last value given for an
    // option.
    asan += fmt::format("hard_rss_limit_mb={}:max_allocation_size_mb={}:detect_leaks=0", mb, mb);
    options.env.push_back({"ASAN_OPTIONS", asan});
  }
#endif
  process::RunLimits run_limits;
  run_limits.time_limit = limits.wall;
  // With the default limit this is 268435456 + 4000000 = 272435456 bytes. A reply that exceeds it
  // loses bytes and is refused below.
  run_limits.stream_cap = kReplySlack + 2 * env_limit("ORV_LIBRARY_MAX_EXTRACTED_CHARS", kDefaultMaxExtractedChars);
  run_limits.term_grace = std::chrono::milliseconds(0);
  auto ran = process::run_bounded(std::move(options), run_limits);
  if (!ran) return fail(panicked(kind));
  // Tested before decoding: output from a child that was stopped, cut short or failed is not used
  // even if it happens to parse.
  if (ran->timed_out || ran->out_dropped > 0 || !ran->status.success()) return fail(panicked(kind));
  // The reply does not carry the kind, so the parent supplies the one it asked for.
  auto reply = decode_reply(ran->out, kind);
  if (!reply) return fail(panicked(kind));
  return std::move(*reply);
}

}  // namespace

Result<ExtractedDoc> extract_text(const std::filesystem::path& path) {
  const std::string shown = util::path_text(path);
  auto kind = DocKind::from_path(path);
  // The type is judged from the name before the disk is touched, so a missing file of an unknown
  // type is reported as unsupported.
  if (!kind) return fail(fmt::format("unsupported file type: {}", shown));

  struct ::stat st {};
  // stat follows symbolic links, so the size checked is that of the target.
  if (::stat(path.c_str(), &st) != 0) {
    return fail(Error(std::strerror(errno)).context(fmt::format("cannot stat {}", shown)));
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t limit = max_source_bytes();
  // A file of exactly the limit is accepted. The check comes before any reader starts, so an
  // oversized file is never loaded.
  if (size > limit) {
    return fail(fmt::format("file is {} bytes, over the {} byte source limit (raise ORV_LIBRARY_MAX_SOURCE_BYTES)",
                            size, limit));
  }
  if (runs_in_child(*kind)) return extract_in_child(path, *kind);
  return extract_in_process(path, *kind);
}

// Gives nothing for an ordinary start, and an exit status when this process is an extraction
// child. The parent treats any status but success as a panic.
std::optional<int> run_extract_child_if_marked(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != kExtractChildMarker) return std::nullopt;
  if (argc != 7) return 64;
  auto kind = DocKind::from_label(argv[2]);
  auto fault = fault_from_name(argv[4]);
  auto cpu = util::parse_u64(std::string_view(argv[5]));
  auto memory = util::parse_u64(std::string_view(argv[6]));
  // Arguments that do not parse end the child before a limit is set or the document is opened.
  if (!kind || !fault || !cpu || !memory) return 64;
  // The limits come first so that they cover the reader from its first step, and the played faults
  // as well.
  apply_limits(*cpu, *memory);
  if (*fault != ChildFault::none) act_out(*fault);
  // The reply gets standard output to itself: whatever a library prints
  // while it reads goes to standard error instead.
  std::fflush(stdout);
  // Asking for a descriptor from 3 upwards keeps the copy clear of the three standard streams, and
  // close-on-exec keeps it from programs a library might start. The copy must be made before dup2
  // replaces standard output, or the way to the parent would be lost.
  const int reply_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (reply_fd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 71;
  // The reply is complete in memory before the first byte goes out, so a crash while reading
  // leaves the parent with no partial reply.
  const std::string reply = encode_reply(extract_in_process(argv[3], *kind));
  // Output that a library left in the stdio buffer is pushed to standard error now, away from the
  // reply.
  std::fflush(stdout);
  return write_all(reply_fd, reply) ? 0 : 74;
}

}  // namespace orv::memory::library
