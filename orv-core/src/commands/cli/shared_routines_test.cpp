// Tests of the shared masking, credential and principal-text routines.
#include "cli/shared_routines.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <vector>

#include "support/temp_dir.h"

namespace orv::cli {
namespace {

// Saves the variables the loader touches and puts them back afterwards.
class ForceLoadCredentials : public ::testing::Test {
 protected:
  static constexpr const char* kVars[] = {"ORV_TOKEN",      "ORV_USER_ID", "ANTHROPIC_API_KEY",
                                          "OPENAI_API_KEY", "DEBUG",       "OTHER_KEY"};

  void SetUp() override {
    for (const char* v : kVars) {
      if (const char* old = std::getenv(v)) saved_[v] = old;
      ::unsetenv(v);
    }
  }
  void TearDown() override {
    for (const char* v : kVars) {
      auto it = saved_.find(v);
      if (it != saved_.end()) {
        ::setenv(v, it->second.c_str(), 1);
      } else {
        ::unsetenv(v);
      }
    }
  }

  std::filesystem::path write_env(const std::string& text) {
    const auto p = dir_ / ".env";
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

  static std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }

  std::map<std::string, std::string> saved_;
  orv::testing::TempDir tmp_;
  std::filesystem::path dir_ = tmp_.path();
};

TEST_F(ForceLoadCredentials, SetsOnlyTheFourKeysWithQuoteAndTrimRules) {
  ::setenv("ORV_USER_ID", "before", 1);
  ::setenv("OPENAI_API_KEY", "kept", 1);
  const auto p = write_env(
      "# comment\r\n"
      "\n"
      "  ORV_TOKEN = '  '  \r\n"
      "ORV_USER_ID=\"u-1\"\n"
      "ANTHROPIC_API_KEY=sk=with=equals\n"
      "OPENAI_API_KEY=\n"
      "export ORV_TOKEN=ignored\n"
      "OTHER_KEY=x\n"
      "no equals here\n"
      "ANTHROPIC_API_KEY\n");
  force_load_credentials(p);
  EXPECT_EQ(env("ORV_TOKEN"), "  ");
  EXPECT_EQ(env("ORV_USER_ID"), "u-1");
  EXPECT_EQ(env("ANTHROPIC_API_KEY"), "sk=with=equals");
  EXPECT_EQ(env("OPENAI_API_KEY"), "kept");
  EXPECT_EQ(env("OTHER_KEY"), std::nullopt);
}

TEST_F(ForceLoadCredentials, QuoteEdgeCases) {
  const auto p = write_env("ORV_TOKEN=\"\"\nORV_USER_ID='x\"\nANTHROPIC_API_KEY=\"\n");
  force_load_credentials(p);
  EXPECT_EQ(env("ORV_TOKEN"), std::nullopt);  // empty once the quotes are gone
  EXPECT_EQ(env("ORV_USER_ID"), "'x\"");      // quotes that differ stay
  EXPECT_EQ(env("ANTHROPIC_API_KEY"), "\"");  // a lone quote is one character
}

TEST_F(ForceLoadCredentials, MissingFileChangesNothingAndDebugNarratesWithoutValues) {
  ::setenv("ORV_TOKEN", "old", 1);
  ::setenv("DEBUG", "", 1);
  ::testing::internal::CaptureStderr();
  force_load_credentials(dir_ / "absent.env");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(env("ORV_TOKEN"), "old");
  EXPECT_NE(err.find("[force_load_credentials] Reading from: " + (dir_ / "absent.env").string() +
                     "\n[force_load_credentials] .env NOT FOUND: No such file or directory\n"),
            std::string::npos)
      << err;

  const auto p = write_env("ORV_TOKEN=tok-secret-value\nOPENAI_API_KEY=\n");
  ::testing::internal::CaptureStderr();
  force_load_credentials(p);
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[force_load_credentials] Reading from: " + p.string() +
                     "\n[force_load_credentials] .env found (43 bytes)\n"
                     "[force_load_credentials] SET ORV_TOKEN\n"
                     "[force_load_credentials] Done. Loaded 1 keys. token_set=true user_set=false "
                     "anthropic_set=false openai_set=false\n");
  EXPECT_EQ(err.find("tok-secret-value"), std::string::npos);
}

TEST_F(ForceLoadCredentials, SilentWithoutDebug) {
  const auto p = write_env("ORV_TOKEN=t\n");
  ::testing::internal::CaptureStderr();
  force_load_credentials(p);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(env("ORV_TOKEN"), "t");
}

using PS = PrincipalSelection;
const std::string kRef = "m_0123456789abcdef01234567";

TEST(ParsePrincipalArg, Selections) {
  const std::vector<std::pair<std::optional<std::string_view>, PS>> cases = {
      {std::nullopt, PS{PS::Owner{}}},
      {"", PS{PS::Owner{}}},
      {"   ", PS{PS::Owner{}}},
      {"owner", PS{PS::Owner{}}},
      {" self\n", PS{PS::Owner{}}},
      {"principal:self:anything at all", PS{PS::Owner{}}},
      {"guest", PS{PS::Guest{}}},
      {"principal:hub:acme:brand", PS{PS::HubBrand{"acme"}}},
      {"principal:circle:family_1", PS{PS::Circle{"family_1"}}},
  };
  for (const auto& [in, want] : cases) {
    auto got = parse_principal_arg(in);
    ASSERT_TRUE(got.has_value()) << in.value_or("<none>") << ": " << got.error().message();
    EXPECT_EQ(*got, want) << in.value_or("<none>");
  }
  const std::string member = " principal:member:ann-1:" + kRef + " ";
  auto got = parse_principal_arg(member);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (PS{PS::Member{"ann-1", kRef}}));
}

TEST(ParsePrincipalArg, Refusals) {
  const std::string member_msg =
      " is not principal:member:<hub [a-z0-9-]{2,20}>:<m_ + 24 lowercase hex>";
  const std::string hub_msg = " is not principal:hub:<hub [a-z0-9-]{2,20}>:brand";
  const std::string other_msg =
      " is not one of: self, guest, principal:circle:<id>, principal:member:<hub>:<m_\u2026>, "
      "principal:hub:<hub>:brand";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"principal:member:acme", "--principal \"principal:member:acme\"" + member_msg},
      {"principal:member:acme:m_bad", "--principal \"principal:member:acme:m_bad\"" + member_msg},
      {" principal:hub:acme ", "--principal \"principal:hub:acme\"" + hub_msg},
      {"principal:hub:acme:brands", "--principal \"principal:hub:acme:brands\"" + hub_msg},
      {"principal:circle:a:b", "--principal \"principal:circle:a:b\"" + other_msg},
      {"Guest", "--principal \"Guest\"" + other_msg},
      {"principal:team:x", "--principal \"principal:team:x\"" + other_msg},
      {"say \"hi\"\t", "--principal \"say \\\"hi\\\"\"" + other_msg},
  };
  for (const auto& [in, want] : cases) {
    auto got = parse_principal_arg(in);
    ASSERT_FALSE(got.has_value()) << in;
    EXPECT_EQ(got.error().message(), want);
    EXPECT_TRUE(got.error().causes().empty());
  }
}

// Only member and brand-hub principals may be written by imports; every
// other principal the parser accepts is refused, malformed ids keep the
// parser's own message.
TEST(ParseMemberPrincipal, AcceptsMembersAndBrandsRefusesTheRest) {
  using memory::import::principal::WritablePrincipal;
  auto member = parse_member_principal("  principal:member:ann-1:" + kRef + "\t");
  ASSERT_TRUE(member) << member.error().message();
  EXPECT_EQ(member->kind, WritablePrincipal::Kind::Member);
  EXPECT_EQ(member->hub, "ann-1");
  EXPECT_EQ(member->member, kRef);
  EXPECT_EQ(member->id, "principal:member:ann-1:" + kRef);
  auto brand = parse_member_principal("principal:hub:acme:brand");
  ASSERT_TRUE(brand) << brand.error().message();
  EXPECT_EQ(brand->kind, WritablePrincipal::Kind::BrandHub);
  EXPECT_EQ(brand->id, "principal:hub:acme:brand");

  const std::string refused =
      " is refused here: only principal:member:<hub>:<m_\u2026> and principal:hub:<hub>:brand may "
      "be written";
  const std::string member_msg =
      " is not principal:member:<hub [a-z0-9-]{2,20}>:<m_ + 24 lowercase hex>";
  const std::string hub_msg = " is not principal:hub:<hub [a-z0-9-]{2,20}>:brand";
  const std::string ref23 = kRef.substr(0, kRef.size() - 1);
  const std::string upper = "m_0123456789ABCDEF01234567";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"self", "principal \"self\"" + refused},
      {"owner", "principal \"owner\"" + refused},
      {"guest", "principal \"guest\"" + refused},
      {"", "principal \"\"" + refused},
      {" self ", "principal \" self \"" + refused},
      {"principal:circle:family_1", "principal \"principal:circle:family_1\"" + refused},
      {"principal:member:acme:" + ref23,
       "--principal \"principal:member:acme:" + ref23 + "\"" + member_msg},
      {"principal:member:acme:" + upper,
       "--principal \"principal:member:acme:" + upper + "\"" + member_msg},
      {"principal:member:a:" + kRef,
       "--principal \"principal:member:a:" + kRef + "\"" + member_msg},
      {"principal:member:" + std::string(21, 'h') + ":" + kRef,
       "--principal \"principal:member:" + std::string(21, 'h') + ":" + kRef + "\"" + member_msg},
      {"principal:member:ac_me:" + kRef,
       "--principal \"principal:member:ac_me:" + kRef + "\"" + member_msg},
      {"principal:hub:a:brand", "--principal \"principal:hub:a:brand\"" + hub_msg},
      {"Guest",
       "--principal \"Guest\" is not one of: self, guest, principal:circle:<id>, "
       "principal:member:<hub>:<m_\u2026>, principal:hub:<hub>:brand"},
  };
  for (const auto& [in, want] : cases) {
    auto got = parse_member_principal(in);
    ASSERT_FALSE(got.has_value()) << in;
    EXPECT_EQ(got.error().message(), want) << in;
  }
}

}  // namespace
}  // namespace orv::cli
