/*
 * Checks the order and fallbacks of Locale::preferredLanguages with a table. Each row sets
 * LANGUAGE, LC_ALL, LC_MESSAGES and LANG through a ScopedEnvironment and compares the returned tag
 * list.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/text/Locale.hpp"
#include "testsupport/ScopedEnvironment.hpp"

namespace platform::text {
namespace {

TEST(PreferredLanguages, ListFromLanguageElseFromTheLocaleInOrder) {
    struct Row {
        const char* name;
        std::optional<std::string> language, lcAll, lcMessages, lang;
        std::vector<std::string> expected;
    };
    // In "C locale names no language", LC_ALL=C is found first and ends the search, so LANG's
    // de_DE is never read and the result is the fallback "en".
    const Row rows[] = {
        {"LANGUAGE list in order",
         "fi:en_GB:de",
         "de_DE.UTF-8",
         std::nullopt,
         std::nullopt,
         {"fi", "en-GB", "de"}},
        {"repeats and C entries dropped",
         "fi::C:fi_FI.UTF-8@euro:fi",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {"fi", "fi-FI"}},
        {"empty LANGUAGE falls back to LC_ALL", "", "de_AT.UTF-8", "fr_FR", "sv_SE", {"de-AT"}},
        {"LC_MESSAGES before LANG", std::nullopt, std::nullopt, "fr_CH.UTF-8", "sv_SE.UTF-8", {"fr-CH"}},
        {"LANG alone", std::nullopt, std::nullopt, std::nullopt, "sv_SE.UTF-8", {"sv-SE"}},
        {"LANGUAGE naming only C", "C", std::nullopt, std::nullopt, "nb_NO", {"nb-NO"}},
        {"C locale names no language", std::nullopt, "C", std::nullopt, "de_DE", {"en"}},
        {"nothing set", std::nullopt, std::nullopt, std::nullopt, std::nullopt, {"en"}},
    };
    for (const auto& row : rows) {
        // If an expectation fails, gtest adds the row's name to the failure message.
        SCOPED_TRACE(row.name);
        // It is declared inside the loop, so it is destroyed at the end of each row, before the
        // next row sets its values.
        tervolo::testsupport::ScopedEnvironment variables;
        variables.set("LANGUAGE", row.language);
        variables.set("LC_ALL", row.lcAll);
        variables.set("LC_MESSAGES", row.lcMessages);
        variables.set("LANG", row.lang);
        EXPECT_EQ(Locale::preferredLanguages(), row.expected);
    }
}

}  // namespace
}  // namespace platform::text
