// The ZIP reader against archives written by Python's zipfile: names in
// UTF-8 and code page 437, folder and link entries, DOS times, reads in any
// order, the content cap against a bomb, the entry limit, damaged files.
#include "zip/zip.h"

#include <gtest/gtest.h>

#include <clocale>
#include <ctime>
#include <string>
#include <vector>

#include "process/spawn.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orv::zip {
namespace {

using orv::testing::TempDir;

// Runs a Python script with the archive path as its argument; returns
// what it printed.
std::string python(const std::string& script, const std::filesystem::path& out) {
  process::SpawnOptions options;
  options.argv = {"/usr/bin/python3", "-c", script, out.string()};
  options.out = process::Stdio::pipe;
  options.err = process::Stdio::pipe;
  auto ran = process::run(options, "");
  // A function that returns a value cannot use ASSERT, so the check records the failure and the
  // next line leaves before `ran` is dereferenced.
  EXPECT_TRUE(ran.has_value()) << ran.error().chain();
  if (!ran) return {};
  EXPECT_TRUE(ran->status.success()) << ran->err;
  return ran->out;
}

// One archive of every kind of entry; prints the code page 437 reading of
// the bytes 0x80..0xFF as Python's codec gives it.
constexpr const char* kMixed = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED)
z.writestr("café-utf8.txt", "flagged")
dated = zipfile.ZipInfo("dated.txt", date_time=(2021, 3, 4, 5, 6, 8))
z.writestr(dated, "hello")
folder = zipfile.ZipInfo("docs/")
folder.external_attr = (0o40755 << 16) | 0x10
z.writestr(folder, "")
link = zipfile.ZipInfo("link")
link.create_system = 3
link.external_attr = 0o120777 << 16
z.writestr(link, "dated.txt")
# Names below are stored as code page 437 bytes without the UTF-8 flag.
zipfile.ZipInfo._encodeFilenameFlags = lambda self: (self.filename.encode("cp437"), self.flag_bits)
z.writestr("café-437.txt", "unflagged")
high = bytes(range(0x80, 0x100)).decode("cp437")
z.writestr(high, "every byte")
z.close()
sys.stdout.write(high)
)";

TEST(ZipReader, EntriesOfEveryKind) {
  TempDir dir;
  const auto path = dir.path() / "mixed.zip";
  const std::string high = python(kMixed, path);
  // The script prints its text last, after closing the archive, so empty output means there may be
  // no complete file to open.
  ASSERT_FALSE(high.empty());
  orv::testing::EnvGuard env;
  // DOS times carry no zone and are read as local time, so the zone is pinned for the expected
  // `modified` value to hold on any machine.
  env.set("TZ", "UTC");
  ::tzset();

  // The names must not depend on the process's locale.
  for (const char* locale : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    // Copied into a string because the pointer setlocale returns may be overwritten by the next
    // call.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr);
    auto archive = Archive::open(path);
    // Restored before the assertion below, which would leave the test with the changed locale
    // still set.
    std::setlocale(LC_ALL, saved.c_str());
    ASSERT_TRUE(archive.has_value()) << archive.error().chain();

    const auto& e = archive->entries();
    std::vector<std::string> names;
    for (const auto& entry : e) names.push_back(entry.name);
    // The last name holds all 128 upper-half characters as Python decodes them, so this one
    // comparison checks the whole upper half of the reader's table. The folder keeps its trailing
    // slash.
    EXPECT_EQ(names, (std::vector<std::string>{"café-utf8.txt", "dated.txt", "docs/", "link",
                                               "café-437.txt", high}));
    // Stops the test on a wrong count, since the lines below index the entries directly.
    ASSERT_EQ(e.size(), 6u);
    EXPECT_FALSE(e[1].directory || e[1].symlink);
    EXPECT_TRUE(e[2].directory && !e[2].symlink);
    EXPECT_TRUE(e[3].symlink && !e[3].directory);
    // DOS times count seconds in steps of two, so the script's even 8 comes back exactly.
    EXPECT_EQ(e[1].modified, 1614834368);  // 2021-03-04 05:06:08 UTC
    EXPECT_EQ(e[1].declared_size, 5u);

    EXPECT_EQ(archive->find("café-437.txt"), 4u);
    // Lookup compares whole names byte by byte: a change of case or a mere prefix finds nothing.
    EXPECT_EQ(archive->find("CAFÉ-437.txt"), std::nullopt);
    EXPECT_EQ(archive->find("dated"), std::nullopt);
    // Reading entry 4 first makes the reader step over the headers of 0 to 3; entry 5 then follows
    // on the same reader.
    EXPECT_EQ(archive->read(4, 100).value(), "unflagged");
    EXPECT_EQ(archive->read(5, 100).value(), "every byte");
  }
}

TEST(ZipReader, CodePage437Table) {
  // Bytes from 0x80 up index the table's upper half: 0x9E is 158, less 128 gives slot 30, which
  // holds U+20A7. The last pair passes an explicit length because a C string would end at its zero
  // byte, and it shows control bytes mapping to themselves.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain ascii", "plain ascii"},
      {"\x82", "é"},
      {"\x80", "Ç"},
      {"\x9E", "₧"},
      {"\xB0\xDB", "░█"},
      {"\xE1", "ß"},
      {"\xFB", "√"},
      {"\xFF", "\u00A0"},
      {std::string("\x00\x7F", 2), std::string("\x00\x7F", 2)},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(cp437_to_utf8(bytes), want) << want;
}

// Each entry is its five-character name in capitals repeated 1000 times, so 5000 bytes, the number
// the caps below are built around.
constexpr const char* kThree = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for name in ["a.txt", "b.txt", "c.txt"]:
        z.writestr(name, name.upper() * 1000)
)";

TEST(ZipReader, ReadsInAnyOrderFromFileAndMemory) {
  TempDir dir;
  const auto path = dir.path() / "three.zip";
  python(kThree, path);
  const auto want = [](char c) {
    std::string s;
    for (int i = 0; i < 1000; ++i) s += std::string{c, '.', 'T', 'X', 'T'};
    return s;
  };
  // Declared before `from_memory`, which only views these bytes, so that they are destroyed after
  // it.
  const std::string bytes = orv::testing::read_file(path);
  auto from_file = Archive::open(path);
  auto from_memory = Archive::open_memory(bytes, "in memory");
  ASSERT_TRUE(from_file.has_value()) << from_file.error().chain();
  ASSERT_TRUE(from_memory.has_value()) << from_memory.error().chain();
  for (Archive* archive : {&*from_file, &*from_memory}) {
    SCOPED_TRACE(archive->label());
    // The order mixes both paths of `seek`. 0, 1, 2 move one reader forward; the repeated 2 and
    // the step back to 0 each need a new reader; the next 2 skips over entry 1; and both final
    // reads of 1 start again.
    for (std::size_t index : {0, 1, 2, 2, 0, 2, 1, 1}) {
      EXPECT_EQ(archive->read(index, 5000).value(), want("ABC"[index])) << index;
    }
    // A read that stops at its cap leaves the others readable.
    EXPECT_TRUE(is_over_cap(archive->read(1, 4999).error()));
    // The capped read already consumed entry 1's header, so this read goes back to a new reader
    // instead of resuming in the middle of the content.
    EXPECT_EQ(archive->read(1, 5000).value(), want('B'));
    // Index 3 equals the entry count, the first value out of range, and is refused before the
    // reader is touched.
    EXPECT_EQ(archive->read(3, 10).error().message(), archive->label() + ": no entry 3");
  }
}

// The middle entry inflates to 50 MiB of zeros; the entry behind it shows whether the reader can
// get past a stopped one.
constexpr const char* kBomb = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    z.writestr("small.txt", "x" * 1048576)
    with z.open("bomb.bin", "w") as f:
        chunk = bytes(1 << 20)
        for _ in range(50):
            f.write(chunk)
    z.writestr("after.txt", "after")
)";

TEST(ZipReader, CapStopsABombEarly) {
  TempDir dir;
  const auto path = dir.path() / "bomb.zip";
  python(kBomb, path);
  // Confirms the bomb is one: the file is under 1 MiB while its content is over 51 MiB.
  ASSERT_LT(std::filesystem::file_size(path), 1u << 20);
  auto archive = Archive::open(path);
  ASSERT_TRUE(archive.has_value()) << archive.error().chain();
  constexpr std::uint64_t kCap = 1048576;

  // Exactly at the cap is fine.
  EXPECT_EQ(archive->read(0, kCap).value().size(), kCap);

  std::uint64_t given = 0;
  auto streamed = archive->read_to(1, kCap, [&](std::string_view piece) -> Status {
    given += piece.size();
    return {};
  });
  ASSERT_FALSE(streamed.has_value());
  EXPECT_TRUE(is_over_cap(streamed.error()));
  EXPECT_EQ(streamed.error().message(),
            path.string() + ": entry 'bomb.bin' is over the 1048576 byte limit");
  // The cap is checked before each piece is handed over, so the piece that would pass it does not
  // reach the sink.
  EXPECT_LE(given, kCap);

  auto whole = archive->read(1, kCap);
  ASSERT_FALSE(whole.has_value());
  EXPECT_TRUE(is_over_cap(whole.error()));
  // The error survives a caller's context.
  EXPECT_TRUE(is_over_cap(whole.error().context("import")));

  // The same reader moves on from the bomb's unread remainder: its next header is index 2, so no
  // new reader is opened.
  EXPECT_EQ(archive->read(2, kCap).value(), "after");

  // A sink's own failure comes back unchanged.
  auto stopped =
      archive->read_to(0, kCap, [](std::string_view) -> Status { return fail("sink full"); });
  ASSERT_FALSE(stopped.has_value());
  // The sink's error gets no "cannot read entry" context, unlike a failure from libarchive.
  EXPECT_EQ(stopped.error().message(), "sink full");
  EXPECT_FALSE(is_over_cap(stopped.error()));
}

TEST(ZipReader, EntryLimit) {
  TempDir dir;
  const auto path = dir.path() / "three.zip";
  python(kThree, path);
  // The limit is tested when a further header arrives, so three entries under a limit of 3 pass.
  // With 2, the third header finds two entries already held and fails.
  EXPECT_TRUE(Archive::open(path, 3).has_value());
  auto over = Archive::open(path, 2);
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(is_too_many_entries(over.error()));
  EXPECT_EQ(over.error().message(), path.string() + " holds more than 2 entries");
}

// Stored without compression, so the text appears literally in the file and the test can find and
// change it.
constexpr const char* kStored = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED) as z:
    z.writestr("a.txt", "hello world, stored as is")
)";

TEST(ZipReader, DamagedFilesFailWithTheirPath) {
  TempDir dir;
  const auto missing = dir.path() / "gone.zip";
  auto gone = Archive::open(missing);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().message(), "cannot open " + missing.string());
  EXPECT_EQ(gone.error().causes(), std::vector<std::string>{"No such file or directory"});

  const auto not_zip = dir.write("note.zip", "just some text, no archive at all");
  auto plain = Archive::open(not_zip);
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().message(), not_zip.string() + " is not a readable zip archive");
  // Only the presence of a cause is checked, because its wording is libarchive's own.
  ASSERT_FALSE(plain.error().causes().empty());
  EXPECT_FALSE(plain.error().causes().front().empty());

  const auto good = dir.path() / "good.zip";
  python(kStored, good);
  std::string bytes = orv::testing::read_file(good);

  // Cut through the central directory.
  const auto cut = dir.write("cut.zip", bytes.substr(0, bytes.size() - 30));
  // The end record of a ZIP without a comment takes 22 bytes, so cutting 30 removes it and the
  // last 8 bytes of the directory.
  auto truncated = Archive::open(cut);
  ASSERT_FALSE(truncated.has_value());
  EXPECT_EQ(truncated.error().message(), cut.string() + " is not a readable zip archive");

  // Content that no longer matches its checksum.
  const auto at = bytes.find("hello world");
  ASSERT_NE(at, std::string::npos);
  // Replacing one byte keeps every size and offset valid, so the checksum is all that disagrees.
  bytes[at] = 'j';
  const auto flipped = dir.write("flipped.zip", bytes);
  auto archive = Archive::open(flipped);
  // Opening succeeds because it reads the directory and no content; the damage shows up when the
  // entry is read.
  ASSERT_TRUE(archive.has_value()) << archive.error().chain();
  auto read = archive->read(0, 1000);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message(), flipped.string() + ": cannot read entry 'a.txt'");
  EXPECT_FALSE(read.error().causes().empty());
  // The entry's 25 bytes are far below the cap of 1000, so the failure must carry the damage and
  // not the limit code.
  EXPECT_FALSE(is_over_cap(read.error()));
}

}  // namespace
}  // namespace orv::zip
