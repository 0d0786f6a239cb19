#include "fill_plan/sensitive.h"

#include <gtest/gtest.h>

#include <string>

namespace orv::memory::fill_plan {
namespace {

using records::FormField;

struct Case {
  const char* what;
  FormField f;
  bool sensitive;
};

FormField field(std::string label, std::string name = "", std::string type = "",
                std::string autocomplete = "", std::string placeholder = "") {
  FormField f;
  f.id = "f";
  f.label = std::move(label);
  f.name = std::move(name);
  f.type = std::move(type);
  f.autocomplete = std::move(autocomplete);
  f.placeholder = std::move(placeholder);
  return f;
}

TEST(SensitiveField, TableOfFields) {
  FormField value_only = field("Notes", "notes", "text");
  value_only.value = "my password is hunter2";
  value_only.options = {"ssn", "otp"};

  const Case cases[] = {
      {"password type in capitals", field("Nickname", "nick", "PASSWORD"), true},
      {"hidden with nothing else", field("", "", "hidden"), true},
      {"hidden in mixed case", field("City", "city", "Hidden"), true},
      {"card expiry hint", field("Expires", "exp", "text", "cc-exp"), true},
      {"bare cc hint", field("Colour", "colour", "text", "cc"), false},
      {"one-time-code in capitals", field("Code", "code", "text", "ONE-TIME-CODE"), true},
      {"longer one-time-code hint", field("Code", "code", "text", "one-time-code-x"), false},
      {"new-password hint", field("Choose one", "pick", "text", "new-password"), true},
      {"plain email", field("E-mail", "email", "email", "email", "you@example.com"), false},
      {"otp inside a longer name", field("Shoe size", "footprint"), true},
      {"ssn inside a longer label", field("Classname"), true},
      {"card no. abbreviated", field("Card no."), false},
      {"card number spelt out", field("Card Number"), true},
      {"cvv in the placeholder", field("Back", "back", "text", "", "CVV"), true},
      {"passcode in the name", field("Door", "door_passcode"), true},
      {"social security across label", field("Social Security"), true},
      {"verification code in placeholder", field("", "", "", "", "Verification Code"), true},
      // The name, label and placeholder are joined by one blank each.
      {"words joined across parts", field("number", "card"), true},
      {"sensitive words only in value and options", value_only, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_sensitive_field(c.f), c.sensitive) << c.what;
    EXPECT_EQ(is_fillable(c.f), !c.sensitive) << c.what;
  }
}

}  // namespace
}  // namespace orv::memory::fill_plan
