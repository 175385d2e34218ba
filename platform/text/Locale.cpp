/*
 * Turns a locale name from the environment, or from a test override, into an ICU identifier and a
 * measurement system, and lists the user's preferred languages as language tags. Names lose their
 * encoding and modifier first. "C", "POSIX" and "" become en_US_POSIX but keep metric units, so
 * the identifier and the units are each derived from the same raw name. current() checks the
 * override under overrideMutex before it reads LC_ALL, LANG and LC_MEASUREMENT, and
 * setCurrentForTesting sets or clears that override.
 */
#include "platform/text/Locale.hpp"

#include <unicode/uloc.h>
#include <unicode/ulocdata.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "platform/dispatch/Environment.hpp"

namespace platform::text {
namespace {

// "C", "POSIX" and "" (with or without an encoding: "C.UTF-8"), the locale of no country: it formats
// like en_US_POSIX but measures in metric units, as the C locale does.
bool isPosixLocale(std::string identifier) {
    // The encoding and modifier are cut before the comparison, so "C.UTF-8" and "POSIX@x" both
    // count as the C locale.
    const size_t cut = identifier.find_first_of(".@");
    if (cut != std::string::npos) identifier.resize(cut);
    return identifier.empty() || identifier == "C" || identifier == "POSIX";
}

// "de_DE.UTF-8@euro" → "de_DE"; "C"/"POSIX"/"" → "en_US_POSIX".
std::string icuIdentifier(std::string identifier) {
    const size_t cut = identifier.find_first_of(".@");
    if (cut != std::string::npos) identifier.resize(cut);
    if (identifier.empty() || identifier == "C" || identifier == "POSIX") return "en_US_POSIX";
    // ICU identifiers use underscores, so "de-AT" becomes "de_AT".
    for (char& c : identifier) {
        if (c == '-') c = '_';
    }
    return identifier;
}

// The units of a locale as the user names it: the C/POSIX locale measures in metres (its
// LC_MEASUREMENT is metric), although ICU treats its stand-in en_US_POSIX as American.
MeasurementSystem systemOf(const std::string& name) {
    // This is tested on the raw name before icuIdentifier maps it to en_US_POSIX, because ICU
    // reports US units for en_US_POSIX.
    if (isPosixLocale(name)) return MeasurementSystem::Metric;
    const std::string identifier = icuIdentifier(name);
    UErrorCode status = U_ZERO_ERROR;
    const UMeasurementSystem system = ulocdata_getMeasurementSystem(identifier.c_str(), &status);
    // An ICU failure falls back to metric, and so does any system value other than US or UK.
    if (U_FAILURE(status)) return MeasurementSystem::Metric;
    switch (system) {
        case UMS_US:
            return MeasurementSystem::US;
        case UMS_UK:
            return MeasurementSystem::UK;
        default:
            return MeasurementSystem::Metric;
    }
}

std::optional<std::string> environment(const char* name) {
    return Environment::nonEmptyValue(name);
}

std::mutex overrideMutex;
// The static is built on first use. Every read and write goes through overrideMutex.
std::optional<Locale>& overrideLocale() {
    static std::optional<Locale> locale;
    return locale;
}

}  // namespace

Locale::Locale(std::string identifier) : identifier_(icuIdentifier(identifier)) {
    // The units come from the raw argument, not from identifier_, so Locale("C") keeps identifier_
    // "en_US_POSIX" with Metric units. The argument was copied rather than moved into
    // icuIdentifier, so it is still intact here.
    system_ = systemOf(identifier);
}

Locale::Locale(std::string identifier, MeasurementSystem system)
    : identifier_(icuIdentifier(std::move(identifier))), system_(system) {}

Locale Locale::current() {
    {
        std::lock_guard lock(overrideMutex);
        if (overrideLocale()) return *overrideLocale();
    }
    const auto all = environment("LC_ALL");
    // environment() yields nothing for an unset or empty variable, so LC_ALL="" falls through to
    // LANG.
    const auto name = all ? all : environment("LANG");
    Locale locale(name.value_or(""));
    const auto measurement = environment("LC_MEASUREMENT");
    // LC_MEASUREMENT changes only the units, and only when LC_ALL gave no name. For example,
    // LANG=de_AT.UTF-8 with LC_MEASUREMENT=en_US gives identifier de_AT with US units.
    if (!all && measurement) locale.system_ = systemOf(*measurement);
    locale.current_ = true;
    return locale;
}

std::vector<std::string> Locale::preferredLanguages() {
    // "en_GB.UTF-8@euro" → "en-GB"; nothing for "C", "POSIX" and empty entries.
    auto languageTag = [](std::string_view entry) -> std::optional<std::string> {
        // When there is no '.' or '@', find_first_of returns npos and substr keeps the whole
        // entry.
        entry = entry.substr(0, entry.find_first_of(".@"));
        if (entry.empty() || entry == "C" || entry == "POSIX") return std::nullopt;
        std::string tag(entry);
        std::replace(tag.begin(), tag.end(), '_', '-');
        return tag;
    };
    std::vector<std::string> languages;
    auto add = [&](std::string_view entry) {
        auto tag = languageTag(entry);
        // Duplicates are compared after normalising, so "fi" and a later "fi" add one tag, while
        // "fi_FI" adds a second.
        if (tag && std::find(languages.begin(), languages.end(), *tag) == languages.end()) {
            languages.push_back(std::move(*tag));
        }
    };
    if (const auto list = environment("LANGUAGE")) {
        std::string_view rest(*list);
        // Empty pieces, as between "::", produce no tag, and a trailing colon ends the loop with
        // rest empty.
        while (!rest.empty()) {
            const size_t colon = rest.find(':');
            add(rest.substr(0, colon));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    // LANGUAGE counts only when it gives at least one tag, so LANGUAGE="C" falls back to the
    // locale variables.
    if (languages.empty()) {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            if (const auto value = environment(name)) {
                add(*value);
                // Only the first variable that is set is consulted, even when it gives no tag.
                // LC_ALL=C with LANG=de_DE therefore ends with "en".
                break;
            }
        }
    }
    if (languages.empty()) languages.push_back("en");
    return languages;
}

void Locale::setCurrentForTesting(std::optional<Locale> locale) {
    std::lock_guard lock(overrideMutex);
    overrideLocale() = std::move(locale);
}

std::string Locale::description() const {
    // current_ is set only by current(), so every other Locale reads "(fixed)".
    return identifier_ + (current_ ? " (current)" : " (fixed)");
}

}  // namespace platform::text
