#include "app/startup/ProgramEnd.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/startup/DesktopAnswers.hpp"
#include "logging/QLLog.hpp"
#include "platform/dispatch/WorkEnd.hpp"
#include "platform/foundation/OSLog.hpp"
#include "platform/mapkit/qt/MKMapViewCells.hpp"

namespace tervolo::app {

namespace {

using Clock = std::chrono::steady_clock;

// Every moment of the way out, in the order they come.
enum class Moment { quitAsked, handlersStarted, handlersDone, afterTheLoop, logFlushed, workEnded, exiting };
constexpr size_t kMoments = 7;

struct Timeline {
    std::array<std::optional<Clock::time_point>, kMoments> at;
    std::optional<bool> quiet;
    platform::WorkEndReport work;  // the end of the work's own stages
    int answered = 0;  // times the desktop's requests were answered while the work ended
    // The parts of the stage from the quit's handlers' end to the end of the loop's turn.
    std::optional<Clock::time_point> loopReturned;
    std::optional<Clock::time_point> drawingEnded;
    std::optional<Clock::time_point> windowGone;
    platform::CellCache::DrawingEnd drawing;
    int answeredWhileDrawing = 0;  // times the desktop was answered while the drawing ended

    void mark(Moment moment) {
        auto& slot = at[static_cast<size_t>(moment)];
        if (!slot) slot = Clock::now();
    }
};

// Never destroyed: the process ends without running destructors anyway.
Timeline& timeline() {
    static auto* made = new Timeline();
    return *made;
}

const std::shared_ptr<platform::OSLog>& endLog() {
    static const auto* log =
        new std::shared_ptr<platform::OSLog>(platform::OSLog::make("org.tervolo.TervoloNG", "app"));
    return *log;
}

std::string milliseconds(Clock::duration duration) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()) + " ms";
}

// The parts of the stage that ends the loop's turn, where they were marked: a quit that took
// seconds there tells which of them held it.
std::string teardownParts(const Timeline& line, Clock::time_point from) {
    const auto& ended = line.at[static_cast<size_t>(Moment::afterTheLoop)];
    if (!line.loopReturned || !line.windowGone || !ended) return {};
    std::string parts = " (the loop's return " + milliseconds(*line.loopReturned - from);
    Clock::time_point teardownFrom = *line.loopReturned;
    if (line.drawingEnded) {
        parts += ", the map's drawing " + milliseconds(*line.drawingEnded - *line.loopReturned) + ": " +
                 std::to_string(line.drawing.dropped) + " queued cells dropped, " +
                 std::to_string(line.drawing.running) + " running waited for, the desktop answered " +
                 std::to_string(line.answeredWhileDrawing) + " times";
        teardownFrom = *line.drawingEnded;
    }
    return parts + "; the window's teardown " + milliseconds(*line.windowGone - teardownFrom) +
           ", the main queue's stop " + milliseconds(*ended - *line.windowGone) + ")";
}

}  // namespace

void markTheEnd(EndMoment moment) {
    switch (moment) {
        case EndMoment::quitAsked:
            timeline().mark(Moment::quitAsked);
            break;
        case EndMoment::handlersStarted:
            timeline().mark(Moment::handlersStarted);
            break;
        case EndMoment::handlersDone:
            timeline().mark(Moment::handlersDone);
            break;
        case EndMoment::loopReturned:
            if (!timeline().loopReturned) timeline().loopReturned = Clock::now();
            break;
        case EndMoment::windowGone:
            if (!timeline().windowGone) timeline().windowGone = Clock::now();
            break;
    }
}

std::string endSummary(int status) {
    const Timeline& line = timeline();
    // Each stage runs from the moment before it that was marked to its own.
    static constexpr std::array<const char*, kMoments> kStages = {
        "",
        "the windows' closing",
        "the quit's handlers",
        "the loop's end and the window's teardown",
        "the log's flush",
        "the end of the work",
        "the application's teardown",
    };
    std::optional<Clock::time_point> first;
    std::optional<Clock::time_point> last;
    std::string stages;
    for (size_t i = 0; i < kMoments; ++i) {
        if (!line.at[i]) continue;
        // An end that could not wait exits where it stands: no teardown to time.
        if (static_cast<Moment>(i) == Moment::exiting && line.quiet == false) continue;
        if (last) {
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(*line.at[i] - *last).count();
            stages += std::string(stages.empty() ? "" : ", ") + kStages[i] + " " + std::to_string(ms) + " ms";
            if (static_cast<Moment>(i) == Moment::afterTheLoop) stages += teardownParts(line, *last);
            if (static_cast<Moment>(i) == Moment::workEnded && line.quiet) {
                stages += " (hooks " + milliseconds(line.work.finishing) + ", stop " +
                          milliseconds(line.work.stopping) + ", running jobs " + milliseconds(line.work.waiting);
                stages += *line.quiet ? ", quiet"
                                      : ", a job still ran after " +
                                            std::to_string(kRunningJobsBound.count()) + " ms";
                stages += "; the desktop answered " + std::to_string(line.answered) + " times)";
            }
        }
        if (!first) first = line.at[i];
        last = line.at[i];
    }
    const auto total =
        first ? std::chrono::duration_cast<std::chrono::milliseconds>(*last - *first).count() : 0;
    return "the program ended with status " + std::to_string(status) + " in " + std::to_string(total) +
           " ms: " + (stages.empty() ? "no stage timed" : stages);
}

void endTheDrawing() {
    markTheEnd(EndMoment::loopReturned);
    {
        DesktopAnswers desktop;
        const auto answer = [&desktop] {
            desktop.answer();
            ++timeline().answeredWhileDrawing;
        };
        // A request that came while the quit's handlers ran is answered first, jobs or none.
        answer();
        timeline().drawing = platform::CellCache::endDrawing(answer);
    }
    timeline().drawingEnded = Clock::now();
}

void endTheWork(int status) {
    timeline().mark(Moment::afterTheLoop);
    endLog();  // made now: nothing is allocated for it once the work ended
    // The records logged so far reach their loggers while the queues still run.
    logging::QLLog::sharedInstance().flushLog();
    timeline().mark(Moment::logFlushed);
    bool quiet = false;
    {
        DesktopAnswers desktop;
        const auto answer = [&desktop] {
            desktop.answer();
            ++timeline().answered;
        };
        // A request that came while the quit's handlers and the window's teardown ran has waited
        // long enough; it is answered first, whether or not the end has jobs to wait for. Once more
        // at the end: the application and its connection go next, and a request left unanswered
        // then keeps its asker waiting for nothing, so the clipboard goes to its keeper before.
        answer();
        timeline().work = platform::endWork(kRunningJobsBound, answer);
        quiet = timeline().work.quiet;
        answer();
        desktop.handOverTheClipboard();
        // The hand-over reaches the X server, and a request made just before it is refused rather
        // than left open.
        answer();
    }
    timeline().mark(Moment::workEnded);
    timeline().quiet = quiet;
    // The log's own queue no longer runs: these lines go straight to the system log.
    for (const auto& name : timeline().work.unfinished) {
        endLog()->write(platform::OSLogType::Error,
                        "\"" + name + "\" did not finish within " + milliseconds(platform::kWorkEndHookBound) +
                            " as the program's work ended; the end went on without it");
    }
    if (quiet) return;
    endLog()->write(platform::OSLogType::Error,
                    "a background job still ran " + std::to_string(kRunningJobsBound.count()) +
                        " ms after the program's work ended; ending without waiting for it");
    endProcess(status);
}

void endProcess(int status) {
    // Straight to the system log, which has it before the process is gone; a run that never had
    // an event loop (`--version`) has nothing to tell.
    if (timeline().at[static_cast<size_t>(Moment::afterTheLoop)]) {
        timeline().mark(Moment::exiting);
        endLog()->write(platform::OSLogType::Default, endSummary(status));
    }
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace tervolo::app
