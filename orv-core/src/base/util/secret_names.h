// Whether a name (a tool argument, a startup setting, an environment
// variable) marks its value as a secret. One table of secret words, matched
// against the words of the name.
//
// Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orv::util {

// The words of a name: cut at "_", "-", a lower-case letter or digit
// followed by an upper-case one, and before the last capital of a run of
// capitals followed by a lower-case letter ("APIKey" → API, Key).
std::vector<std::string> name_words(std::string_view name);

// True when a word of the name, in any case, is one of key, token, secret,
// password, credential, auth, apikey, authorization or oauth, or one of them
// with a plural "s" ("credentials"). A secret word inside a longer word does
// not count ("keyword", "author", "tokenizer").
bool is_secret_name(std::string_view name);

// True when one of the secret words above appears anywhere in the name, in
// any case ("tokenizer" too): for values that are hidden or sealed, where
// one too many costs nothing and one too few leaks a secret.
bool mentions_secret_word(std::string_view name);

// The environment variables taken out of the environment of every program
// orv starts for someone else's code (MCP servers, hook commands): orv's own
// account tokens.
std::vector<std::string_view> withheld_child_variables();

}  // namespace orv::util
