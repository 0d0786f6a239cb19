// The test questions of a brand folder (tests/questions.toml): what the
// smoke test says as a throwaway member and which words the reply must or
// must not contain. Plain values; reading is pure apart from load_questions,
// which reads the file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace orv::brand {

struct Question {
  static constexpr std::string_view kName = "Question";
  std::string text;
  std::vector<std::string> expect_any;
  std::vector<std::string> expect_none;
  void fields(auto& f) {
    f.required("text", text);
    f("expect_any", expect_any);
    f("expect_none", expect_none);
  }
  friend bool operator==(const Question&, const Question&) = default;
};

// The root table: the [[question]] entries in file order.
struct QuestionsFile {
  static constexpr std::string_view kName = "QuestionsFile";
  std::vector<Question> question;
  void fields(auto& f) { f("question", question); }
};

// Reads the TOML text; a failure's message is the reader's error with its
// line and column, ending in the bare text.
Result<QuestionsFile> parse_questions(std::string_view text);

// The questions of `<brand_folder>/tests/questions.toml`. Fails with the
// file's path, ": " and the read or reader error, or with the path and
// ": no [[question]] entries" when the file holds none.
Result<std::vector<Question>> load_questions(const std::filesystem::path& brand_folder);

}  // namespace orv::brand
