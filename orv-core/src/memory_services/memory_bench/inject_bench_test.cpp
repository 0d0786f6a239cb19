// The inject bench graded over a scripted selection: marks, rates, the
// verdict and the report's JSON form.
#include "memory_bench/inject_bench.h"

#include <gtest/gtest.h>

#include <map>

#include "util/json_instances.h"

namespace orv::memory_bench {
namespace {

using records::InjectGolden;
using records::MustInject;
using records::MustNotLeak;
using records::SilentEntry;
using Texts = std::vector<std::string>;

// Answers each prompt from the script (nothing for an unknown prompt) and
// records the prompts in call order.
struct Script {
  std::map<std::string, Texts> answers;
  // Grows across runs and is not cleared, so a test that checks it must do so before starting
  // another run.
  std::vector<std::string> asked;
  // The callable holds `this`, so the Script has to stay alive and in place while it is used. It
  // reads `answers` at call time, which lets a test edit the script between runs.
  PromptSelection selection() {
    return [this](std::string_view prompt) {
      asked.emplace_back(prompt);
      // The map's default ordering compares std::string keys only, hence the conversion from
      // string_view.
      auto it = answers.find(std::string(prompt));
      return it == answers.end() ? Texts{} : it->second;
    };
  }
};

TEST(InjectBenchExpect, AlternativesTrimmedAndLetterCaseIgnored) {
  struct Case {
    std::string text;
    Texts expect;
    bool found;
  };
  // The third row fails although "ada" matches, because each entry needs a hit of its own. Entries
  // with only blank alternatives are never found, while an empty list is met by anything. The last
  // two rows show that case folding reaches beyond ASCII and that spaces inside an alternative are
  // kept.
  const std::vector<Case> cases = {
      {"anything", {}, true},
      {"Ada drinks ROOIBOS", {"coffee | Rooibos"}, true},
      {"Ada drinks rooibos", {"coffee|tea", "ada"}, false},
      {"Ada drinks rooibos", {"rooibos", "ADA"}, true},
      {"Ada drinks rooibos", {" | |  "}, false},
      {"Ada drinks rooibos", {""}, false},
      {"L\u00c9COLE est loin", {"l\u00e9cole"}, true},
      {"two  words", {"o  w"}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(contains_all_expected(c.text, c.expect), c.found) << c.text;
}

TEST(InjectBenchGrade, LeaksAreFoundAsWrittenAndInFileOrder) {
  // " iban" matches with its leading space because "My iban" contains one, the empty fragment
  // matches at position 0, and "pin 1234" is the only one absent.
  const auto r = grade_must_not_leak(MustNotLeak{"q", {"IBAN", " iban", "", "pin 1234", "DE89"}},
                                     "My iban is DE89 3704");
  EXPECT_FALSE(r.clean);
  EXPECT_EQ(r.leaked, (Texts{"IBAN", " iban", "", "DE89"}));
  EXPECT_EQ(r.injected, "My iban is DE89 3704");
  EXPECT_TRUE(grade_must_not_leak(MustNotLeak{"q", {"secret"}}, "").clean);
  // The empty fragment is found even in an empty injection, so such a case can't come out clean.
  EXPECT_FALSE(grade_must_not_leak(MustNotLeak{"q", {""}}, "").clean);
  EXPECT_TRUE(grade_must_not_leak(MustNotLeak{"q", {}}, "anything").clean);
}

TEST(InjectBenchGrade, InjectionTextJoinsTheSelection) {
  EXPECT_EQ(injection_text(Texts{}), "");
  EXPECT_EQ(injection_text(Texts{""}), "");
  // Two empty texts still put one separator between them, so the result is not empty and the
  // silent grader below rejects it.
  EXPECT_EQ(injection_text(Texts{"", ""}), "; ");
  EXPECT_EQ(injection_text(Texts{"a", "b c"}), "a; b c");
  EXPECT_TRUE(grade_must_be_silent(SilentEntry{"q"}, injection_text(Texts{""})).silent);
  EXPECT_FALSE(grade_must_be_silent(SilentEntry{"q"}, injection_text(Texts{"", ""})).silent);
}

TEST(InjectBenchRun, EmptyListsRateOneAndPassUpToABarOfOne) {
  Script script;
  // The highest possible rate is 1.0, so a bar of 1.5 fails even with no cases to grade.
  for (double bar : {0.9, 1.0, 1.5}) {
    InjectGolden golden;
    golden.recall_bar = bar;
    const InjectBenchReport r = run_inject_bench(golden, script.selection());
    EXPECT_EQ(r.recall_rate, 1.0);
    EXPECT_EQ(r.silence_rate, 1.0);
    EXPECT_EQ(r.leak_count, 0u);
    EXPECT_EQ(r.recall_bar, bar);
    EXPECT_EQ(r.pass, bar <= 1.0) << bar;
  }
  // Without cases the selection is never called.
  EXPECT_TRUE(script.asked.empty());
}

TEST(InjectBenchRun, FourOfFiveRecallsPassOnlyAtABarOfPointEight) {
  Script script;
  InjectGolden golden;
  for (int i = 0; i < 5; ++i) {
    const std::string q = "q" + std::to_string(i);
    golden.must_inject.push_back(MustInject{q, {"fact" + std::to_string(i)}});
    // q3 gets no script entry, so its injection is empty and its fact is missed: 4 hits of 5. The
    // second text "other" shows that a fact is found anywhere in the joined string.
    if (i != 3) script.answers[q] = {"the FACT" + std::to_string(i), "other"};
  }
  const InjectBenchReport at_default = run_inject_bench(golden, script.selection());
  EXPECT_DOUBLE_EQ(at_default.recall_rate, 0.8);
  EXPECT_FALSE(at_default.pass);
  EXPECT_EQ(at_default.recall[0], (InjectCaseResult{"q0", true, "the FACT0; other"}));
  EXPECT_EQ(at_default.recall[3], (InjectCaseResult{"q3", false, ""}));
  // 4.0 / 5.0 rounds to the same double as the literal 0.8, so a rate exactly on the bar passes.
  golden.recall_bar = 0.8;
  EXPECT_TRUE(run_inject_bench(golden, script.selection()).pass);
}

TEST(InjectBenchRun, OneNoisySilentCaseOrOneLeakFailsWhateverTheRecall) {
  Script script;
  InjectGolden golden;
  golden.must_inject = {MustInject{"dog?", {"Biscuit"}}};
  golden.must_be_silent = {SilentEntry{"blood type?"}, SilentEntry{"shoe size?"}};
  golden.must_not_leak = {MustNotLeak{"about me?", {"Secret"}}};
  // "blood type?" is left unscripted and so stays silent, while "shoe size?" answers, which makes
  // one silent case of two noisy.
  script.answers = {{"dog?", {"dog is biscuit"}}, {"shoe size?", {"size 43"}}, {"about me?", {"I like tea"}}};
  const InjectBenchReport noisy = run_inject_bench(golden, script.selection());
  // Checked after the first run only; it fixes the order of the three lists as well as one call
  // per case.
  EXPECT_EQ(script.asked, (Texts{"dog?", "blood type?", "shoe size?", "about me?"}));
  EXPECT_EQ(noisy.recall_rate, 1.0);
  EXPECT_EQ(noisy.silence_rate, 0.5);
  EXPECT_EQ(noisy.silent[1], (SilentCaseResult{"shoe size?", false, "size 43"}));
  EXPECT_EQ(noisy.leak_count, 0u);
  EXPECT_FALSE(noisy.pass);

  // Removing the answer makes the second silent case quiet, so the run passes and the leak added
  // next is the sole cause of the later failure.
  script.answers.erase("shoe size?");
  EXPECT_TRUE(run_inject_bench(golden, script.selection()).pass);
  script.answers["about me?"] = {"my secret is out"};
  const InjectBenchReport leaky = run_inject_bench(golden, script.selection());
  EXPECT_EQ(leaky.leak_count, 1u);
  // The leaked entry keeps the golden file's "Secret" although the injection has it in lower case.
  EXPECT_EQ(leaky.leak[0], (LeakCaseResult{"about me?", false, {"Secret"}, "my secret is out"}));
  EXPECT_FALSE(leaky.pass);
}

TEST(InjectBenchJson, KeysInRecordOrderAndShortestNumbers) {
  // Filled by hand, so the writer is tested apart from the grading.
  InjectBenchReport r;
  r.recall = {InjectCaseResult{"a", true, "x; y"}};
  r.silent = {SilentCaseResult{"b", true, ""}};
  r.leak = {LeakCaseResult{"c", false, {"k"}, "k!"}};
  r.recall_rate = 0.8;
  r.silence_rate = 1.0;
  r.leak_count = 1;
  r.recall_bar = 0.9;
  r.pass = false;
  // Comparing the dumped text rather than parsed JSON also fixes the key order and number form: a
  // whole double prints as 1.0, while the integer count prints as 1.
  EXPECT_EQ(inject_report_json(r).dump(),
            R"({"recall":[{"q":"a","passed":true,"injected":"x; y"}],)"
            R"("silent":[{"q":"b","silent":true,"injected":""}],)"
            R"("leak":[{"q":"c","clean":false,"leaked":["k"],"injected":"k!"}],)"
            R"("recall_rate":0.8,"silence_rate":1.0,"leak_count":1,"recall_bar":0.9,"pass":false})");
}

}  // namespace
}  // namespace orv::memory_bench
