/*
 * Gathers the process's memory use into a JSON object and turns that object into a readable
 * summary. memoryFigures reads resident and anonymous sizes from /proc and heap figures from
 * glibc's mallinfo2 and malloc_info. It then appends one entry per cache with its budget and
 * current use. describeMemoryFigures reads the same keys back and treats any missing key as zero,
 * so the two functions must agree on key names. A null map leaves out the per-map caches.
 */
#include "e2e/MemoryFigures.hpp"

#include <malloc.h>

#include <QPixmapCache>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "mapscreen/QuovaMKMapView.hpp"
#include "platform/mapkit/qt/MKBaseMap.hpp"
#include "platform/mapkit/qt/MKMapViewCells.hpp"
#include "tiles/QuovaTileOverlay.hpp"
#include "tiles/TileCacheManager.hpp"
#include "tiles/TileOverlayRenderer.hpp"

namespace tervolo::e2e {

namespace {

// A "<name>: <n> kB" line of a /proc file, in bytes; 0 when missing.
size_t procKilobytes(const char* file, const std::string& name) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // The rfind at position 0 is a prefix test. stoull skips the spaces and stops at " kB", so
        // "VmRSS:   123 kB" gives 123 * 1024 = 125952.
        if (line.rfind(name + ":", 0) == 0) return std::stoull(line.substr(name.size() + 1)) * 1024;
    }
    return 0;
}

// The C heap's arenas, counted in malloc_info's report.
size_t mallocArenas() {
    char* text = nullptr;
    size_t size = 0;
    // The stream writes into a growing malloc'd buffer. text and size are only valid after fclose,
    // so the report is copied out before the buffer is freed.
    FILE* stream = open_memstream(&text, &size);
    if (stream == nullptr) return 0;
    malloc_info(0, stream);
    std::fclose(stream);
    const std::string report(text, size);
    std::free(text);
    size_t count = 0;
    // Counts each "<heap nr=" tag in the XML report. Searching again from at + 1 steps past the
    // match just found.
    for (size_t at = report.find("<heap nr="); at != std::string::npos; at = report.find("<heap nr=", at + 1))
        ++count;
    return count;
}

// `beyondBudget`: what the cache keeps whatever its budget, when it keeps anything so.
nlohmann::json cache(const std::string& name, size_t budgetBytes, size_t budgetItems, size_t bytes,
                     size_t items, const std::string& beyondBudget = {}) {
    nlohmann::json entry = {{"name", name},
                            {"budgetBytes", budgetBytes},
                            {"budgetItems", budgetItems},
                            {"bytes", bytes},
                            {"items", items}};
    // The key exists only when a text is given, and describeMemoryFigures checks for it with
    // contains.
    if (!beyondBudget.empty()) entry["beyondBudget"] = beyondBudget;
    return entry;
}

std::string megabytes(double bytes) {
    char text[32];
    // The byte count is divided by 1024², so 1572864 bytes prints as "1.5 MB".
    std::snprintf(text, sizeof text, "%.1f MB", bytes / (1024.0 * 1024.0));
    return text;
}

}  // namespace

nlohmann::json memoryFigures(mapscreen::QuovaMKMapView* map) {
    nlohmann::json figures;
    figures["residentBytes"] = procKilobytes("/proc/self/status", "VmRSS");
    figures["anonymousBytes"] = procKilobytes("/proc/self/smaps_rollup", "Anonymous");
    // uordblks is the allocated bytes, fordblks the free bytes the allocator keeps, and hblkhd the
    // bytes held in separately mmapped blocks.
    const struct mallinfo2 heap = mallinfo2();
    figures["heapInUseBytes"] = heap.uordblks;
    figures["heapFreeKeptBytes"] = heap.fordblks;
    figures["heapMappedBytes"] = heap.hblkhd;
    figures["heapArenas"] = mallocArenas();

    nlohmann::json caches = nlohmann::json::array();
    auto& cells = platform::CellCache::shared();
    caches.push_back(cache("map cells", cells.byteLimit(), 0, cells.byteCount(), cells.cellCount(),
                           "the cells the views show and those being drawn"));
    const auto& baseMap = platform::MKBaseMap::shared();
    const char* scales[] = {"base map 1:110m", "base map 1:50m", "base map 1:10m"};
    // Each detail value 0..2 is cast to Detail and must line up with the order of scales. Items is
    // 1 when that level's geometry has bytes and 0 otherwise, and these entries carry no budget.
    for (int detail = 0; detail < 3; ++detail) {
        const size_t bytes = baseMap.geometryBytes(static_cast<platform::MKBaseMap::Detail>(detail));
        caches.push_back(cache(scales[detail], 0, 0, bytes, bytes > 0 ? 1 : 0));
    }
    if (map != nullptr) {
        for (const auto& overlay : map->overlays()) {
            // Only tile overlays have caches to report, so other overlays are skipped.
            auto tileOverlay = std::dynamic_pointer_cast<tiles::QuovaTileOverlay>(overlay);
            if (!tileOverlay) continue;
            auto renderer = std::dynamic_pointer_cast<tiles::TileOverlayRenderer>(
                map->existingRendererForOverlay(overlay.get()));
            // When the overlay has no renderer yet, the lower-level entry is left out, and the
            // manager lookup runs with the name "?".
            const std::string name = renderer ? renderer->map() : std::string("?");
            if (renderer) {
                caches.push_back(cache("lower-level tiles " + name,
                                       tiles::TileOverlayRenderer::kZoomedCacheBytes,
                                       tiles::TileOverlayRenderer::kZoomedCacheCapacity,
                                       renderer->zoomedTileBytes(), renderer->zoomedTileCount()));
            }
            if (auto manager = tiles::TileCacheManager::sharedInstanceForMap(name)) {
                caches.push_back(cache("tiles not yet stored " + name,
                                       tiles::TileCacheManager::kUnstoredTileBytes,
                                       tiles::TileCacheManager::kUnstoredTileCapacity,
                                       manager->unstoredTileBytes(), manager->unstoredTileCount()));
            }
        }
        // The marker images have no budget, so 0, 0 is passed.
        caches.push_back(cache("marker images", 0, 0, map->markerImageBytes(), map->markerImageCount()));
    }
    // cacheLimit is in kilobytes and is turned into bytes here. Bytes and items stay 0 because the
    // cache's use is not measured.
    caches.push_back(cache("pixmap cache", static_cast<size_t>(QPixmapCache::cacheLimit()) * 1024, 0, 0, 0));
    figures["caches"] = caches;
    return figures;
}

std::string describeMemoryFigures(const nlohmann::json& figures) {
    std::ostringstream out;
    // Reading with a 0.0 default yields a double, which is what megabytes takes.
    out << "resident " << megabytes(figures.value("residentBytes", 0.0)) << " (anonymous "
        << megabytes(figures.value("anonymousBytes", 0.0)) << "); heap in use "
        << megabytes(figures.value("heapInUseBytes", 0.0)) << ", free but kept "
        << megabytes(figures.value("heapFreeKeptBytes", 0.0)) << ", own mappings "
        << megabytes(figures.value("heapMappedBytes", 0.0)) << ", " << figures.value("heapArenas", 0)
        << " arenas";
    for (const auto& entry : figures.value("caches", nlohmann::json::array())) {
        out << "\n  " << entry.value("name", "") << ": " << megabytes(entry.value("bytes", 0.0));
        if (entry.value("items", 0) > 0) out << " in " << entry.value("items", 0) << " items";
        out << ", budget ";
        const size_t budgetBytes = entry.value("budgetBytes", size_t{0});
        const size_t budgetItems = entry.value("budgetItems", size_t{0});
        // When both budgets are zero the text is "none"; otherwise, for example, 64 MiB and 200
        // items print "64.0 MB or 200 items".
        if (budgetBytes == 0 && budgetItems == 0) out << "none (fixed data or few)";
        if (budgetBytes > 0) out << megabytes(static_cast<double>(budgetBytes));
        if (budgetBytes > 0 && budgetItems > 0) out << " or ";
        if (budgetItems > 0) out << budgetItems << " items";
        if (entry.contains("beyondBudget"))
            out << ", beyond it " << entry.value("beyondBudget", "");
    }
    return out.str();
}

}  // namespace tervolo::e2e
