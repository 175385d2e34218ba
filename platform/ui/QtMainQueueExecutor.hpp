#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "platform/dispatch/MainQueueExecutor.hpp"

class QObject;

namespace platform {

// Runs the main queue on the Qt event loop: queued blocks are drained from a posted event on the GUI
// thread (one posted event at a time, however many blocks arrive). A delay asked on the GUI thread
// runs on a Qt timer of the loop, which hands the block to the main queue when it falls due, in turn
// with the blocks queued before it, as the dispatch scheduler would: the scheduler's thread woke
// twice for each such delay (once to take it, once when due), which was most of what ten position
// fixes a second cost. The timers belong to the application, not to the executor, so delayed work
// outlives an executor that is replaced. Other delays stay with the scheduler: those asked on other
// threads and those past an hour (Qt timers count an int of milliseconds).
class QtMainQueueExecutor : public MainQueueExecutor,
                            public std::enable_shared_from_this<QtMainQueueExecutor> {
  public:
    // Creates the executor and installs it for the main queue. Call on the main thread once the
    // QCoreApplication exists; blocks queued before are drained on the first turn of the loop.
    static std::shared_ptr<QtMainQueueExecutor> install();

    void wakeUp() override;
    bool scheduleAfter(double delaySeconds, std::function<void()> fire) override;

    ~QtMainQueueExecutor() override;
    QtMainQueueExecutor(const QtMainQueueExecutor&) = delete;
    QtMainQueueExecutor& operator=(const QtMainQueueExecutor&) = delete;

  private:
    QtMainQueueExecutor();

    QObject* context_;                 // lives on the GUI thread; posted events and timers target it
    std::atomic<bool> posted_{false};  // a drain event is on its way
};

}  // namespace platform
