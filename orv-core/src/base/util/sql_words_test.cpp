// Which texts read as SQL statements by their first whole word.
#include "util/sql_words.h"

#include <gtest/gtest.h>

namespace orv::util {
namespace {

// Each row is checked twice, once for the verdict and once for the word itself, so a wrong verdict
// can be told from a wrong word split.
TEST(SqlWords, OnlyAFirstWholeStatementWordMakesSql) {
  const struct {
    const char* text;
    // The word keeps the case of the text. It is empty when the text has no leading word, or when
    // the leading letters run into an underscore, a digit or a non-ASCII letter: "select_1" gives
    // "", while "select(1)" gives "select".
    const char* word;
    bool sql;
  } cases[] = {
      {"select name from tools", "select", true},
      {"  SELECT 1", "SELECT", true},
      {"\tDelete from t", "Delete", true},
      {"\n DELETE FROM scheduled_tasks", "DELETE", true},
      {"update", "update", true},
      {"update x set a=1", "update", true},
      {"InSeRt into t values (1)", "InSeRt", true},
      {"select*from t", "select", true},
      {"select(1)", "select", true},
      {"\u00a0select 1", "select", true},  // Unicode white space before it
      {"selected the red one", "selected", false},
      {"selection of tools", "selection", false},
      {"select_all the things", "", false},
      {"select_1", "", false},
      {"select1", "", false},
      {"deleteé", "", false},
      {"cpu usage", "cpu", false},
      {"qo 'x'", "qo", false},
      {"-- select 1", "", false},
      {"with x as (select 1) select * from x", "with", false},
      {"", "", false},
      {"   ", "", false},
  };
  // The text is streamed after each check so that a failure names its row.
  for (const auto& c : cases) {
    EXPECT_EQ(is_sql_statement(c.text), c.sql) << c.text;
    EXPECT_EQ(sql_first_word(c.text), c.word) << c.text;
  }
}

}  // namespace
}  // namespace orv::util
