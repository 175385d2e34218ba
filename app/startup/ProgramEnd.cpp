#include "app/startup/ProgramEnd.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "logging/QLLog.hpp"
#include "platform/dispatch/WorkEnd.hpp"
#include "platform/foundation/OSLog.hpp"

namespace tervolo::app {

namespace {

std::string milliseconds(std::chrono::steady_clock::duration duration) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()) + " ms";
}

}  // namespace

void endTheWork(int status) {
    // The records logged so far reach their loggers while the queues still run.
    logging::QLLog::sharedInstance().flushLog();
    const platform::WorkEndReport report = platform::endWork(kRunningJobsBound);
    // The log's own queue no longer runs: these lines go straight to the system log.
    const auto log = platform::OSLog::make("org.tervolo.TervoloNG", "app");
    for (const auto& name : report.unfinished) {
        log->write(platform::OSLogType::Error, "\"" + name + "\" did not finish within " +
                                                   milliseconds(platform::kWorkEndHookBound) +
                                                   " as the program's work ended; the end went on without it");
    }
    // One line for the whole end, so a slow quit shows where its time went.
    log->write(platform::OSLogType::Info,
               "work ended in " + milliseconds(report.finishing + report.stopping + report.waiting) + ": hooks " +
                   milliseconds(report.finishing) + ", stop " + milliseconds(report.stopping) + ", running jobs " +
                   milliseconds(report.waiting));
    if (report.quiet) return;
    log->write(platform::OSLogType::Error,
               "a background job still ran " + std::to_string(kRunningJobsBound.count()) +
                   " ms after the program's work ended; ending without waiting for it");
    endProcess(status);
}

void endProcess(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace tervolo::app
