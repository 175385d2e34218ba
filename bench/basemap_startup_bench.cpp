// The first map frame of a cold start at street level against one at a world view, in the same run.
//
// Each start spawns the real TervoloNG (offscreen, a home of its own whose saved state puts the
// window at 1024 × 768 with a region on its map, every server a closed port on 127.0.0.1) with
// TERVOLO_QUIT_AFTER_FIRST_FRAME=1 and takes the time the program writes ("first map frame after N
// ms", from its application object to the first frame with no cell pending). The saved state is
// written afresh before every start, so each start shows the same region.
//
// BM_FirstFrame_Interleaved starts, in every round, the zoom-5 view and the zoom-18 view of the same
// place (Helsinki) one after the other, so a busy machine loads them alike, and reports the medians
// and "street_over_world", street / world (goal ≤ 1.5): the detailed base map costs what the view
// shows, not the whole world.
// BM_FirstFrame_Places does the same for four places (a city, a fjord coast, open ocean, the sea at
// 0,0) at zoom 5, 12 and 18, one round through all twelve at a time, and reports each median and its
// ratio to the place's zoom 5.
// TERVOLO_STARTUP_PROGRAM runs another build of the program (an older one, say) in place of this
// build's.
#include <benchmark/benchmark.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchmarkFolder.hpp"
#include "platform/dispatch/Environment.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/mapkit/MKGeometry.hpp"
#include "platform/ui/RestorationArchive.hpp"

namespace {

constexpr int kWindowWidth = 1024;
constexpr int kWindowHeight = 768;

struct Place {
    const char* name;
    platform::CLLocationCoordinate2D centre;
};
const Place kPlaces[] = {{"city", {60.1699, 24.9384}},
                         {"fjord", {62.1049, 7.0947}},
                         {"ocean", {35.0, -40.0}},
                         {"zero", {0.0, 0.0}}};

tervolo::bench::BenchmarkFolder& folder() {
    static tervolo::bench::BenchmarkFolder made("basemap-startup");  // removed with its folder at exit
    return made;
}

QString programPath() {
    const QString other = qEnvironmentVariable("TERVOLO_STARTUP_PROGRAM");
    return other.isEmpty() ? QStringLiteral(TERVOLO_PROGRAM_PATH) : other;
}

// The home `name` with the window's saved state showing `place` at `zoom` (the map fills the window
// but for its toolbar, so the level shown is within one of `zoom`).
QProcessEnvironment homeShowing(const std::string& name, const Place& place, int zoom) {
    const std::string root = folder().path(name);
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root + "/config/TervoloNG");
    const double width = kWindowWidth * std::exp2(20 - zoom);
    const double height = kWindowHeight * std::exp2(20 - zoom);
    const platform::MKMapPoint middle = platform::MKMapPointForCoordinate(place.centre);
    platform::RestorationArchive::Contents saved;
    saved.application = {{platform::AppVersionRestorationGate::kAppVersionKey,
                          platform::Bundle::main().infoString("CFBundleVersion").value_or("")}};
    saved.controllers["MainViewController"] = {
        {"mapStyle", "OpenStreetMap"},
        {"mapRect", platform::PropertyValue::Dictionary{{"x", middle.x - width / 2},
                                                        {"y", middle.y - height / 2},
                                                        {"width", width},
                                                        {"height", height}}}};
    saved.windows["MainViewController"] = {
        {"frame",
         platform::PropertyValue::Dictionary{
             {"x", 0}, {"y", 0}, {"width", kWindowWidth}, {"height", kWindowHeight}}},
        {"maximized", false},
        {"fullScreen", false}};
    std::ofstream(root + "/config/TervoloNG/" + platform::RestorationArchive::kFileName)
        << platform::RestorationArchive::encodeFile(saved);

    QProcessEnvironment environment;
    for (const auto& [key, value] : platform::Environment::all())
        environment.insert(QString::fromStdString(key), QString::fromStdString(value));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("TERVOLO_QUIT_AFTER_FIRST_FRAME", "1");
    environment.insert("HOME", QString::fromStdString(root));
    for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const std::string sub =
            std::string(variable) == "XDG_CONFIG_HOME" ? "/config" : std::string("/") + variable;
        environment.insert(variable, QString::fromStdString(root + sub));
    }
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(root + "/runtime"));
    std::filesystem::create_directories(root + "/runtime");
    std::filesystem::permissions(root + "/runtime", std::filesystem::perms::owner_all);
    // No request leaves the machine: every server is a closed port on the loopback address.
    for (const char* key : {"QuovaAPIHost", "QuovaProductWebHost", "QuovaAnalyticsHost", "QuovaGeocoderHost"})
        environment.insert(QString("TERVOLO_") + key, "http://127.0.0.1:9");
    environment.insert("TERVOLO_QuovaTileServerScheme", "http");
    environment.insert("TERVOLO_QuovaTileServerHost", "127.0.0.1:9");
    environment.insert("TERVOLO_QuovaSeaMarkTileServerScheme", "http");
    environment.insert("TERVOLO_QuovaSeaMarkTileServerHost", "127.0.0.1:9");
    environment.insert("TERVOLO_QuovaTilePreloadHost", "");
    return environment;
}

// The program's own count to its first complete frame, in seconds; negative (with `errorText`) when
// none came.
double firstFrame(const Place& place, int zoom, std::string* errorText) {
    QProcess program;
    program.setProcessEnvironment(homeShowing("home", place, zoom));
    program.start(programPath(), {});
    QByteArray errors;
    while (!errors.contains("first map frame after ") && program.waitForReadyRead(120000))
        errors += program.readAllStandardError();
    program.waitForFinished(60000);
    errors += program.readAllStandardError();
    const auto at = errors.indexOf("first map frame after ");
    if (at < 0 || program.exitCode() != 0) {
        *errorText = "no first frame: " + errors.right(400).toStdString();
        return -1;
    }
    const auto from = at + 22;
    return errors.mid(from, errors.indexOf(" ms", from) - from).toDouble() / 1000.0;
}

double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_FirstFrame_Interleaved(benchmark::State& state) {
    std::vector<double> worlds, streets;
    for (auto _ : state) {
        std::string errorText;
        const double world = firstFrame(kPlaces[0], 5, &errorText);
        const double street = world < 0 ? -1 : firstFrame(kPlaces[0], 18, &errorText);
        if (street < 0) {
            state.SkipWithError(errorText.c_str());
            break;
        }
        worlds.push_back(world);
        streets.push_back(street);
        state.SetIterationTime(street);
    }
    if (streets.empty()) return;
    state.counters["world_ms"] = medianOf(worlds) * 1000.0;
    state.counters["street_ms"] = medianOf(streets) * 1000.0;
    state.counters["street_over_world"] = medianOf(streets) / medianOf(worlds);
}
BENCHMARK(BM_FirstFrame_Interleaved)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);

void BM_FirstFrame_Places(benchmark::State& state) {
    const int zooms[] = {5, 12, 18};
    std::vector<double> times[4][3];
    for (auto _ : state) {
        std::string errorText;
        double round = 0;
        for (int p = 0; p < 4; ++p) {
            for (int z = 0; z < 3; ++z) {
                const double seconds = firstFrame(kPlaces[p], zooms[z], &errorText);
                if (seconds < 0) {
                    state.SkipWithError(errorText.c_str());
                    return;
                }
                times[p][z].push_back(seconds);
                round += seconds;
            }
        }
        state.SetIterationTime(round);
    }
    for (int p = 0; p < 4; ++p) {
        const double world = medianOf(times[p][0]);
        for (int z = 0; z < 3; ++z) {
            const std::string name = std::string(kPlaces[p].name) + "_z" + std::to_string(zooms[z]);
            state.counters[name + "_ms"] = medianOf(times[p][z]) * 1000.0;
            if (z > 0) state.counters[name + "_ratio"] = medianOf(times[p][z]) / world;
        }
    }
}
BENCHMARK(BM_FirstFrame_Places)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
