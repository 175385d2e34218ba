/*
 * Records tile download tasks instead of sending them and lets a test answer each one by hand.
 * dataTask stores a Task under the session's mutex, and the test later passes it to finish, which
 * takes the completion out under the task's own mutex and calls it at most once. FakeTileSessions
 * keeps one such session per prefix and hands them out through its factory. It gathers their tasks
 * and, when destroyed, answers every task not yet answered with a cancelled error.
 */
#include "testsupport/tiles/FakeTileDownloadSession.hpp"

#include "platform/net/URLError.hpp"

namespace tervolo::testsupport {

// A task made while the session refused resumes stays suspended, and so does one already
// cancelled. Calling resume after cancel does nothing.
void FakeTileDownloadSession::Task::resume() {
    std::lock_guard lock(mutex);
    if (!refuseResume && !cancelled) resumed = true;
}

void FakeTileDownloadSession::Task::cancel() {
    std::lock_guard lock(mutex);
    cancelled = true;
}

// A cancelled task that was never resumed reads as not suspended.
bool FakeTileDownloadSession::Task::isSuspended() const {
    std::lock_guard lock(mutex);
    return !resumed && !cancelled;
}

std::shared_ptr<tervolo::tiles::TileDownloadTask> FakeTileDownloadSession::dataTask(const std::string& url,
                                                                                    Completion completion) {
    // A URL without "://" gets no task: the caller gets null and nothing is recorded.
    if (url.find("://") == std::string::npos) return nullptr;
    auto task = std::make_shared<Task>();
    task->url = url;
    task->completion = std::move(completion);
    // The refuse flag in force now is copied into the task, so later setRefuseResume calls leave
    // this task alone.
    std::lock_guard lock(mutex_);
    task->refuseResume = refuseResume_;
    tasks_.push_back(task);
    return task;
}

// Returns a copy, so callers can walk it while other threads add tasks.
std::vector<std::shared_ptr<FakeTileDownloadSession::Task>> FakeTileDownloadSession::tasks() {
    std::lock_guard lock(mutex_);
    return tasks_;
}

std::vector<std::shared_ptr<FakeTileDownloadSession::Task>> FakeTileDownloadSession::tasksFrom(size_t first) {
    std::lock_guard lock(mutex_);
    // With 3 tasks, tasksFrom(1) gives the second and third, and tasksFrom(3) or more gives none.
    if (first >= tasks_.size()) return {};
    return {tasks_.begin() + std::ptrdiff_t(first), tasks_.end()};
}

void FakeTileDownloadSession::finish(const std::shared_ptr<Task>& task,
                                     tervolo::tiles::TileDownloadReply reply) {
    // The completion is moved out under the lock and called after the lock is released, so a
    // completion that calls cancel or resume on the same task does not block on its mutex. The
    // finished flag makes any later call return before taking anything.
    Completion completion;
    {
        std::lock_guard lock(task->mutex);
        if (task->finished) return;
        task->finished = true;
        completion = std::move(task->completion);
    }
    completion(std::move(reply));
}

void FakeTileDownloadSession::finishCancelled(const std::shared_ptr<Task>& task) {
    finish(task, errorReply(task->url, platform::URLError::cancelled));
}

FakeTileSessions::~FakeTileSessions() {
    finishAllCancelled();
}

// allTasks takes a snapshot first, so the completions run without the sessions' lock held. Tasks
// already answered are skipped by finish.
void FakeTileSessions::finishAllCancelled() {
    for (auto& task : allTasks()) FakeTileDownloadSession::finishCancelled(task);
}

// The lambda captures this, so it may only be called while this object lives. The configuration is
// ignored.
tervolo::tiles::TileSessionFactory FakeTileSessions::factory() {
    return [this](const std::string& prefix, const platform::URLSessionConfiguration&) {
        return session(prefix);
    };
}

// The first call for a prefix makes the session, and later calls return that same one, so a test
// reaches the session a manager was given.
std::shared_ptr<FakeTileDownloadSession> FakeTileSessions::session(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    auto& slot = sessions_[prefix];
    if (!slot) slot = std::make_shared<FakeTileDownloadSession>();
    return slot;
}

// Sessions come in the map's key order, and each session's tasks come in creation order. mutex_ is
// held while each session's own lock is taken.
std::vector<std::shared_ptr<FakeTileDownloadSession::Task>> FakeTileSessions::allTasks() {
    std::vector<std::shared_ptr<FakeTileDownloadSession::Task>> all;
    std::lock_guard lock(mutex_);
    for (auto& [prefix, session] : sessions_) {
        for (auto& task : session->tasks()) all.push_back(task);
    }
    return all;
}

// A task that was resumed, then cancelled, but not yet finished still counts as running.
std::vector<std::shared_ptr<FakeTileDownloadSession::Task>> FakeTileSessions::runningTasks() {
    std::vector<std::shared_ptr<FakeTileDownloadSession::Task>> running;
    for (auto& task : allTasks()) {
        std::lock_guard lock(task->mutex);
        if (task->resumed && !task->finished) running.push_back(task);
    }
    return running;
}

tervolo::tiles::TileDownloadReply httpReply(const std::string& url, int64_t status, const std::string& body,
                                            platform::HTTPHeaderFields headers) {
    return {std::vector<uint8_t>(body.begin(), body.end()),
            platform::HTTPURLResponse(url, status, std::move(headers)), std::nullopt};
}

tervolo::tiles::TileDownloadReply errorReply(const std::string& url, int64_t code) {
    return {std::nullopt, std::nullopt, platform::URLError::make(code, url)};
}

}  // namespace tervolo::testsupport
