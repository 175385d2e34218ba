#include "platform/dispatch/WorkEnd.hpp"

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dispatch/detail/WorkerPool.hpp"

namespace platform {

namespace {

struct Hooks {
    std::mutex mutex;
    std::vector<std::function<void()>> finish;
    std::vector<std::function<void()>> stop;
};

// Never destroyed: a hook may be added, and the end taken, while statics go away.
Hooks& hooks() {
    static auto* made = new Hooks();
    return *made;
}

std::vector<std::function<void()>> copyOf(const std::vector<std::function<void()>>& list) {
    std::lock_guard lock(hooks().mutex);
    return list;
}

}  // namespace

bool endWork(std::chrono::milliseconds bound, const std::function<void()>& whileWaiting) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    static std::atomic<bool> taken{false};
    if (!taken.exchange(true)) {
        for (const auto& finish : copyOf(hooks().finish)) finish();
        detail::stopPools();
        for (const auto& stop : copyOf(hooks().stop)) stop();
    }
    while (!detail::poolsIdle()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (whileWaiting) whileWaiting();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool workHasEnded() {
    return detail::poolsStopped();
}

void beforeWorkEnds(std::function<void()> finish) {
    std::lock_guard lock(hooks().mutex);
    hooks().finish.push_back(std::move(finish));
}

void whenWorkEnds(std::function<void()> stop) {
    std::lock_guard lock(hooks().mutex);
    hooks().stop.push_back(std::move(stop));
}

}  // namespace platform
