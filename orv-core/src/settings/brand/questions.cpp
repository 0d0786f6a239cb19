// Reading a brand's tests/questions.toml through the shared record reader.
#include "brand/questions.h"

#include "config/toml_record.h"
#include "util/file.h"
#include "util/text.h"

namespace orv::brand {

// Turns TOML text into question records and puts the file's path in front of whatever goes wrong
// while loading. The loader reads the file, parses it through the text-only function, then refuses
// a list without entries.
Result<QuestionsFile> parse_questions(std::string_view text) {
  namespace tr = config::toml_record;
  auto file = tr::from_text<QuestionsFile>(text);
  if (!file) return fail(tr::describe(file.error(), text));
  return *std::move(file);
}

Result<std::vector<Question>> load_questions(const std::filesystem::path& brand_folder) {
  const std::filesystem::path path = brand_folder / "tests" / "questions.toml";
  const std::string shown = util::path_text(path);
  const auto text = util::read_file(path);
  if (!text) return fail(shown + ": " + text.error().message());
  auto file = parse_questions(*text);
  if (!file) return fail(shown + ": " + file.error().message());
  // Checked only here: parse_questions accepts text without entries and returns an empty list.
  if (file->question.empty()) return fail(shown + ": no [[question]] entries");
  return std::move(file->question);
}

}  // namespace orv::brand
