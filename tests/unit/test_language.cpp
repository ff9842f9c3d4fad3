/*
 * Runs detect_language() against a table of locale environments and compares the language it
 * picks. Each case lists just the variables it sets; the loop lays them over a map in which all
 * four start as unset, hands that map to an EnvGuard and makes the call while the guard is alive.
 */
#include <gtest/gtest.h>

#include "env_guard.h"
#include "page/language.h"

namespace {

using Env = std::map<std::string, std::optional<std::string>>;

struct Case {
  const char* name;
  Env env;  // the four variables; the ones not named here are unset
  Language expected;
};

TEST(DetectLanguage, FirstUsableLocaleVariableDecides) {
  const std::optional<std::string> unset;
  // The bytes ff and fe occur nowhere in valid UTF-8, yet the value still begins with tr. A check
  // of the first letters alone would answer Turkish, whereas the case expects LANG's en_GB to
  // decide.
  const std::string invalid_utf8 = "tr_TR\xff\xfe";
  const std::vector<Case> cases = {
      {"nothing set", {}, Language::English},
      {"LC_ALL decides before LANG", {{"LC_ALL", "C"}, {"LANG", "tr_TR.UTF-8"}}, Language::English},
      {"empty LC_ALL is skipped", {{"LC_ALL", ""}, {"LANG", "tr_TR.UTF-8"}}, Language::Turkish},
      {"invalid UTF-8 is skipped",
       {{"LC_MESSAGES", "en_US\xff"}, {"LANG", "tr_TR"}},
       Language::Turkish},
      {"invalid UTF-8 Turkish-looking value is skipped too",
       {{"LC_ALL", invalid_utf8}, {"LANG", "en_GB.UTF-8"}},
       Language::English},
      {"LC_MESSAGES before LANG",
       {{"LC_MESSAGES", "tr_TR.UTF-8"}, {"LANG", "en_US"}},
       Language::Turkish},
      {"upper case", {{"LANG", "TR_tr"}}, Language::Turkish},
      {"mixed case", {{"LANG", "Tr"}}, Language::Turkish},
      {"bare tr", {{"LANG", "tr"}}, Language::Turkish},
      {"single t", {{"LANG", "t"}}, Language::English},
      {"turkish begins with tu", {{"LANG", "turkish"}}, Language::English},
      {"POSIX", {{"LANG", "POSIX"}}, Language::English},
      {"only LANGUAGE, a list", {{"LANGUAGE", "tr:en"}}, Language::Turkish},
      {"LANGUAGE comes after LANG",
       {{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "tr"}},
       Language::English},
      {"all empty",
       {{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", ""}, {"LANGUAGE", ""}},
       Language::English},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env env = {{"LC_ALL", unset}, {"LC_MESSAGES", unset}, {"LANG", unset}, {"LANGUAGE", unset}};
    for (const auto& [name, value] : c.env) env[name] = value;
    // The guard needs a name: an unnamed temporary would be gone before detect_language() runs on
    // the next line.
    EnvGuard guard(env);
    EXPECT_EQ(detect_language(), c.expected);
  }
}

}  // namespace
