#include "app/startup/ProgramEnd.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "logging/QLLog.hpp"
#include "platform/dispatch/WorkEnd.hpp"
#include "platform/foundation/OSLog.hpp"

namespace tervolo::app {

void endTheWork(int status) {
    // The records logged so far reach their loggers while the queues still run.
    logging::QLLog::sharedInstance().flushLog();
    if (platform::endWork(kRunningJobsBound)) return;
    // The log's own queue no longer runs: this line goes straight to the system log.
    platform::OSLog::make("org.tervolo.TervoloNG", "app")
        ->write(platform::OSLogType::Error,
                "a background job still ran " + std::to_string(kRunningJobsBound.count()) +
                    " ms after the program's work ended; ending without waiting for it");
    endProcess(status);
}

void endProcess(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace tervolo::app
