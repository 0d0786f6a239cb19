// Reading compiled zone files, built here byte by byte: which block is read,
// where the footer is found, the period at an instant, and every way a
// damaged file is refused.
#include "user_time/tzif.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orv::user_time {
namespace {

using std::chrono::seconds;
using std::chrono::sys_seconds;

struct FileParts {
  struct Type {
    std::int32_t offset;
    std::uint8_t dst;
    std::uint8_t abbrev;
  };
  std::vector<std::int64_t> times;
  std::vector<std::uint8_t> index;
  std::vector<Type> types;
  std::string chars;
  std::uint32_t leaps = 0;
  bool indicators = false;  // one standard/wall and one UT/local flag per type
};

void put(std::string& out, std::uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) out += static_cast<char>(v >> (8 * i) & 0xff);
}

std::string header(char version, const FileParts& s) {
  std::string out = "TZif";
  out += version;
  out += std::string(15, '\0');
  const auto flags = static_cast<std::uint32_t>(s.indicators ? s.types.size() : 0);
  for (const std::uint64_t count : {std::uint64_t{flags}, std::uint64_t{flags}, std::uint64_t{s.leaps},
                                    std::uint64_t{s.times.size()}, std::uint64_t{s.types.size()},
                                    std::uint64_t{s.chars.size()}})
    put(out, count, 4);
  return out;
}

std::string block(const FileParts& s, int width) {
  std::string out;
  for (const auto t : s.times) put(out, static_cast<std::uint64_t>(t), width);
  for (const auto i : s.index) put(out, i, 1);
  for (const auto& t : s.types) {
    put(out, static_cast<std::uint32_t>(t.offset), 4);
    put(out, t.dst, 1);
    put(out, t.abbrev, 1);
  }
  out += s.chars;
  for (std::uint32_t i = 0; i < s.leaps; ++i) {
    put(out, 78796800 + i, width);
    put(out, i + 1, 4);
  }
  if (s.indicators) out += std::string(2 * s.types.size(), '\0');
  return out;
}

// A stand-in first block, different from every second block below: a
// reader that takes its data from the first block of a version 2 file
// sees only this.
const FileParts kFirstBlock{.times = {}, .index = {}, .types = {{0, 0, 0}}, .chars = std::string("V1\0", 3)};

std::string version2(const FileParts& s, const std::string& tail) {
  return header('2', kFirstBlock) + block(kFirstBlock, 4) + header('2', s) + block(s, 8) + tail;
}

// CET and CEST, from a transition before 1901 (beyond 32-bit times) on.
FileParts central_europe() {
  return FileParts{.times = {-5'000'000'000, 100, 200},
              .index = {0, 1, 0},
              .types = {{3600, 0, 0}, {7200, 1, 4}},
              .chars = std::string("CET\0CEST\0", 9),
              .leaps = 1,
              .indicators = true};
}

const std::string kFooter = "\nCET-1CEST,M3.5.0,M10.5.0/3\n";

TEST(Tzif, ReadsTheSecondBlockAndItsFooter) {
  const auto zone = parse_tzif(version2(central_europe(), kFooter));
  ASSERT_TRUE(zone);
  EXPECT_EQ(zone->transitions, (std::vector<std::int64_t>{-5'000'000'000, 100, 200}));
  ASSERT_EQ(zone->types.size(), 2u);
  EXPECT_EQ(zone->types[1].offset, seconds(7200));
  EXPECT_TRUE(zone->types[1].dst);
  EXPECT_EQ(zone->types[1].abbrev, "CEST");
  EXPECT_EQ(zone->types[0].abbrev, "CET");
  EXPECT_EQ(zone->footer, "CET-1CEST,M3.5.0,M10.5.0/3");
}

TEST(Tzif, PeriodAtAnInstant) {
  const auto zone = parse_tzif(version2(central_europe(), kFooter));
  ASSERT_TRUE(zone);
  struct Case {
    std::int64_t at;
    const char* abbrev;
    bool last;
  };
  const Case cases[] = {
      {-6'000'000'000, "CET", false},  // before the first transition: the first type
      {-5'000'000'000, "CET", false},
      {99, "CET", false},
      {100, "CEST", false},  // a transition takes effect at its own second
      {199, "CEST", false},
      {200, "CET", true},
      {4'000'000'000, "CET", true},
  };
  for (const auto& c : cases) {
    const auto period = zone->period_at(sys_seconds(seconds(c.at)));
    EXPECT_EQ(period.type->abbrev, c.abbrev) << c.at;
    EXPECT_EQ(period.last, c.last) << c.at;
  }
}

TEST(Tzif, FilesWithoutTransitionsFooterOrSecondBlock) {
  // One type and no transition: that type, open-ended, for every instant.
  const FileParts utc{.times = {}, .index = {}, .types = {{0, 0, 0}}, .chars = std::string("UTC\0", 4)};
  const auto only = parse_tzif(version2(utc, "\nUTC0\n"));
  ASSERT_TRUE(only);
  const auto period = only->period_at(sys_seconds(seconds(-1)));
  EXPECT_EQ(period.type->abbrev, "UTC");
  EXPECT_TRUE(period.last);
  EXPECT_EQ(only->footer, "UTC0");

  // A missing or cut footer leaves the file usable, without a rule.
  for (const std::string tail : {"", "\n", "\nCET-1CEST"}) {
    const auto zone = parse_tzif(version2(central_europe(), tail));
    ASSERT_TRUE(zone) << tail;
    EXPECT_EQ(zone->footer, "") << tail;
  }

  // Version 1: the 32-bit block is all there is.
  FileParts old = central_europe();
  old.times = {-2'000'000'000, 100, 200};
  const auto v1 = parse_tzif(header('\0', old) + block(old, 4));
  ASSERT_TRUE(v1);
  EXPECT_EQ(v1->transitions, (std::vector<std::int64_t>{-2'000'000'000, 100, 200}));
  EXPECT_EQ(v1->period_at(sys_seconds(seconds(150))).type->abbrev, "CEST");
  EXPECT_EQ(v1->footer, "");
}

TEST(Tzif, DamagedFilesAreRefused) {
  const std::string good = version2(central_europe(), kFooter);
  // Cut anywhere before the footer, the data is incomplete.
  const std::size_t data_end = good.size() - kFooter.size();
  for (std::size_t size = 0; size < data_end; ++size)
    EXPECT_FALSE(parse_tzif(good.substr(0, size))) << "cut at " << size;

  std::string magic = good;
  magic[0] = 't';
  EXPECT_FALSE(parse_tzif(magic));

  const auto with = [](auto change) {
    FileParts s = central_europe();
    change(s);
    return version2(s, kFooter);
  };
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"a transition to no type", with([](FileParts& s) { s.index[1] = 2; })},
      {"an abbreviation past the characters", with([](FileParts& s) { s.types[1].abbrev = 9; })},
      {"an abbreviation without its end", with([](FileParts& s) { s.chars = std::string("CET\0CEST", 8); })},
      {"transitions out of order", with([](FileParts& s) { s.times = {-5'000'000'000, 200, 100}; })},
      {"a repeated transition", with([](FileParts& s) { s.times = {-5'000'000'000, 100, 100}; })},
      {"no type", with([](FileParts& s) {
         s.times.clear();
         s.index.clear();
         s.types.clear();
       })},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_tzif(c.bytes)) << c.what;
}

}  // namespace
}  // namespace orv::user_time
