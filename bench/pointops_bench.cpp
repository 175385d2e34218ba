// Point list work per keystroke: filtering 10,000 points and sorting the
// result, against a floor of the same work with ASCII-only case folding and
// byte comparison, and against the original per-comparison sort keys (an NFC
// form or a geodesic computed anew in every comparison).
#include <algorithm>
#include <cctype>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/BenchmarkFolder.hpp"
#include "bench/NullSearchIndex.hpp"
#include "platform/searchindex/SearchIndex.hpp"
#include "platform/text/Unicode.hpp"
#include "points/BestKnownLocation.hpp"
#include "points/QuovaMapPointStore.hpp"

namespace {

using tervolo::points::QuovaMapPoint;
using tervolo::points::QuovaMapPointStore;
using PointList = std::vector<std::shared_ptr<QuovaMapPoint>>;
using SortOrder = QuovaMapPointStore::SortOrder;

// A store of 10,000 points like a user's: mostly ASCII names, a fifth with
// accents or other non-ASCII letters, a tenth deleted, half with a subtitle.
QuovaMapPointStore& store() {
    // Built once, on the first call; every later call returns the same filled store.
    static QuovaMapPointStore* made = [] {
        static tervolo::bench::BenchmarkFolder folder("pointops");  // removed at exit
        // Installed before the store is first reached through shared(), so the store never meets
        // the default index in this benchmark.
        platform::SearchIndex::setDefaultForTesting(std::make_shared<tervolo::bench::NullSearchIndex>());
        auto& store = QuovaMapPointStore::shared();
        const std::vector<std::string> words = {
            "Harbour", "Pier",   "Caf\u00e9",          "Bar",     "Restaurant",
            "Park",    "Museum", "Stra\u00dfe",        "Kirche",  "M\u00fchle",
            "Zoo",     "apple",  "\u00c5ngstr\u00f6m", "Bahnhof", "Platz"};
        // A fixed seed, so every run builds the same titles, subtitles, coordinates and dates.
        std::mt19937 random(42);
        std::vector<std::shared_ptr<QuovaMapPoint>> points;
        // Returns a uniform index in [0, n - 1]; n must not be zero, since n - 1 would wrap to the
        // largest size_t.
        auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
        for (int i = 0; i < 10000; ++i) {
            // The running number keeps every title distinct, for example "Park 17".
            std::string title = words[pick(words.size())] + " " + std::to_string(i);
            if (pick(5) != 0) {
                // Keep four in five titles plain ASCII.
                title.erase(std::remove_if(title.begin(), title.end(), [](char c) { return c & 0x80; }),
                            title.end());
            }
            auto point = QuovaMapPoint::make(title);
            // About half get a subtitle. Subtitles are never stripped, so they can hold non-ASCII
            // letters, with a number from 0 to 99.
            if (pick(2) == 0) point->setSubtitle(words[pick(words.size())] + " " + std::to_string(pick(100)));
            // Latitudes run from 47.0 to 52.9999 and longitudes from 6.0 to 14.9999, in steps of
            // 0.0001.
            point->setCoordinate({47.0 + static_cast<double>(pick(60000)) / 10000.0,
                                  6.0 + static_cast<double>(pick(90000)) / 10000.0});
            // Save times spread over a million values, so the byLastChange order sees few ties.
            point->setLastSavedAt(platform::Date{static_cast<double>(pick(1000000))});
            // About one point in ten is marked deleted; the floor below skips these explicitly.
            if (pick(10) == 0) point->setDeletedAt(platform::Date{1});
            points.push_back(point);
        }
        // The generated points become the store's whole list, so no point file is read.
        store.replacePointsForTesting(std::move(points));
        // Every caller of the provider gets the same location as `here` in BM_PerComparisonKeys.
        tervolo::points::setBestKnownLocationProvider(
            [] { return std::optional(platform::CLLocation(52.52, 13.405)); });
        return &store;
    }();
    return *made;
}

constexpr const char* kFilter = "ar";  // matches about half the points

void BM_FilterAndSort(benchmark::State& state) {
    auto& points = store();
    // The integer from the Arg list below, turned back into a SortOrder.
    const auto order = static_cast<SortOrder>(state.range(0));
    for (auto _ : state) {
        // Filtering and sorting are both inside the timed loop.
        auto result = QuovaMapPointStore::sortedPoints(points.validPointsWithFilter(kFilter), order);
        benchmark::DoNotOptimize(result.data());
    }
    // Counts all 10,000 points scanned, not the size of the filtered result.
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_FilterAndSort)
    ->ArgName("order")
    ->Arg(static_cast<int>(SortOrder::alphabetically))
    ->Arg(static_cast<int>(SortOrder::byDistance))
    ->Arg(static_cast<int>(SortOrder::byLastChange))
    ->Unit(benchmark::kMillisecond);

// Filtering alone, so BM_FilterAndSort minus this time gives the sort's share.
void BM_FilterOnly(benchmark::State& state) {
    auto& points = store();
    for (auto _ : state) {
        auto result = points.validPointsWithFilter(kFilter);
        benchmark::DoNotOptimize(result.data());
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_FilterOnly)->Unit(benchmark::kMillisecond);

// The floor: ASCII case folding only, titles compared as raw bytes. Wrong for
// "Straße" or decomposed accents; it bounds what the Unicode rules cost.
bool asciiContains(const std::string& haystack, const std::string& needle) {
    // Compares byte by byte after tolower. The unsigned char cast avoids passing a negative char
    // to tolower. An empty needle matches at the start and returns true.
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           }) != haystack.end();
}

void BM_Floor_AsciiFilterAndByteSort(benchmark::State& state) {
    auto& points = store();
    const std::string filter = kFilter;
    for (auto _ : state) {
        PointList result;
        for (const auto& point : points.points()) {
            // Same exclusion as a valid point list: deleted or hidden points never match.
            if (point->deletedAt() || point->hiddenAt()) continue;
            // A point matches on its title or its subtitle; a missing field is skipped, not
            // treated as empty.
            if ((point->title() && asciiContains(*point->title(), filter)) ||
                (point->subtitle() && asciiContains(*point->subtitle(), filter))) {
                result.push_back(point);
            }
        }
        // stable_sort keeps store order among equal titles; a missing title sorts as the empty
        // string, ahead of all others.
        std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) {
            return a->title().value_or("") < b->title().value_or("");
        });
        benchmark::DoNotOptimize(result.data());
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_Floor_AsciiFilterAndByteSort)->Unit(benchmark::kMillisecond);

// The original's way: the keys made in every comparison.
void BM_PerComparisonKeys(benchmark::State& state) {
    auto& points = store();
    // Filtered once, outside the loop, so only the sort is timed.
    const auto input = points.validPointsWithFilter(kFilter);
    const platform::CLLocation here(52.52, 13.405);
    const bool byDistance = state.range(0) == static_cast<int>(SortOrder::byDistance);
    for (auto _ : state) {
        // A fresh copy each iteration, so every sort starts from the same unsorted order.
        auto result = input;
        if (byDistance) {
            std::stable_sort(result.begin(), result.end(), [&](const auto& a, const auto& b) {
                // Both distances are computed anew in every comparison, about n log n pairs per
                // sort.
                return a->distance(here) < b->distance(here);
            });
        } else {
            std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) {
                // A negative result means a sorts before b.
                return platform::text::compareCodePoints(a->title().value_or(""), b->title().value_or("")) <
                       0;
            });
        }
        benchmark::DoNotOptimize(result.data());
    }
    // Counts only the filtered points, unlike the other benchmarks, which count 10,000.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(input.size()));
}
BENCHMARK(BM_PerComparisonKeys)
    ->ArgName("order")
    ->Arg(static_cast<int>(SortOrder::alphabetically))
    ->Arg(static_cast<int>(SortOrder::byDistance))
    ->Unit(benchmark::kMillisecond);

void BM_WithinDistance(benchmark::State& state) {
    auto& points = store();
    auto origin = QuovaMapPoint::make("origin");
    // The exact middle of the generated area: latitude 47 to 53, longitude 6 to 15.
    origin->setCoordinate({50.0, 10.5});
    for (auto _ : state) {
        auto result = points.validPointsWithinDistance(25.0, *origin);
        benchmark::DoNotOptimize(result.data());
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_WithinDistance)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, which runs every benchmark registered in this program.
BENCHMARK_MAIN();
