#include "platform/ui/QtMainQueueExecutor.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cmath>

#include "platform/dispatch/DispatchQueue.hpp"

namespace platform {

QtMainQueueExecutor::QtMainQueueExecutor() : context_(new QObject()) {
    // The context belongs to the GUI thread whatever thread builds the executor.
    if (auto* app = QCoreApplication::instance()) context_->moveToThread(app->thread());
}

QtMainQueueExecutor::~QtMainQueueExecutor() {
    // Deleting the context drops its pending posted events and timers; do it on its own thread.
    if (QThread::currentThread() == context_->thread()) {
        delete context_;
    } else {
        context_->deleteLater();
    }
}

std::shared_ptr<QtMainQueueExecutor> QtMainQueueExecutor::install() {
    auto executor = std::shared_ptr<QtMainQueueExecutor>(new QtMainQueueExecutor());
    setMainQueueExecutor(executor);
    executor->wakeUp();
    return executor;
}

void QtMainQueueExecutor::wakeUp() {
    if (posted_.exchange(true)) return;
    std::weak_ptr<QtMainQueueExecutor> weak = weak_from_this();
    QMetaObject::invokeMethod(
        context_,
        [weak] {
            auto self = weak.lock();
            if (!self) return;
            // Cleared before draining, so blocks queued meanwhile post the next drain.
            self->posted_.store(false);
            drainMainQueue();
        },
        Qt::QueuedConnection);
}

bool QtMainQueueExecutor::scheduleAfter(double delaySeconds, std::function<void()> fire) {
    constexpr double kLongestTimer = 3600;
    if (!(delaySeconds > 0) || delaySeconds > kLongestTimer) return false;
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() != app->thread()) return false;
    // Whole milliseconds, rounded up and one more: a Qt timer may fire within its last millisecond,
    // and callers that check the clock must never find their delay short.
    const auto milliseconds =
        std::chrono::milliseconds(static_cast<long long>(std::ceil(delaySeconds * 1000)) + 1);
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, app,
                       [fire = std::move(fire)]() mutable { DispatchQueue::main()->async(std::move(fire)); });
    return true;
}

}  // namespace platform
