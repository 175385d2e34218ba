/*
 * Tests QLLog, the registry that pairs loggers with level masks and delivers each record to every
 * logger whose mask holds the record's flag. The fixture builds a fresh registry for each test and
 * runs every test twice, with the processor count set to 1 and to 4. On tear-down it removes the
 * loggers, flushes and restores the count. Small QLLogger subclasses provoke reentrant logging,
 * blocking registry calls from inside a delivery, and thrown exceptions, and AssertionCapture
 * collects the assertions the registry raises. The ordering tests hold the shared logging queue
 * with a blocked block so that queue order alone decides delivery, then release it and flush, and
 * one case runs in a child process while the work ends.
 */
#include "LogFileTestSupport.hpp"
#include "logging/QLLog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchSemaphore.hpp"
#include "platform/dispatch/NotificationCenter.hpp"
#include "platform/dispatch/ProcessorCount.hpp"
#include "platform/dispatch/WorkEnd.hpp"
#include "platform/foundation/Assertion.hpp"
#include "platform/foundation/Diagnostics.hpp"
#include "testsupport/logging/LogRecorder.hpp"

namespace tervolo::logging {
namespace {

using RecordingLogger = tervolo::testsupport::LogRecorder;

// One reported assertion, keeping the file and message the handler received; the handler's first
// view argument is not kept.
struct CapturedAssertion {
    std::string file;
    std::string message;
};

// Collects assertion failures instead of stopping the program.
class AssertionCapture {
  public:
    // The handler runs on whichever thread raises the assertion, so it appends under the mutex.
    // scope_ is declared last, so it is built after mutex_ and failures_ and destroyed before
    // them, and the handler never sees them dead.
    AssertionCapture()
        : scope_([this](std::string_view, std::string_view file, std::string_view message) {
              std::lock_guard lock(mutex_);
              failures_.push_back({std::string(file), std::string(message)});
          }) {}
    // Returns a copy taken under the lock, so a test can read it while delivery threads may still
    // be reporting.
    std::vector<CapturedAssertion> failures() const {
        std::lock_guard lock(mutex_);
        return failures_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<CapturedAssertion> failures_;
    platform::ScopedAssertionHandler scope_;
};

// Every registry test runs on both delivery paths: one processor (loggers
// served one after the other with sync) and several (in parallel through the
// logging group).
class QLLogTest : public ::testing::TestWithParam<int> {
  protected:
    // The processor count is set before the registry is built, so anything the registry reads from
    // it sees this test's value of 1 or 4.
    QLLogTest() {
        platform::setProcessorCountForTesting(GetParam());
        registry_ = std::make_unique<QLLog>();
    }
    // Loggers are removed and pending work flushed while the registry still exists; only then is
    // it destroyed and the processor override cleared for the next test.
    ~QLLogTest() override {
        registry_->removeAllLoggers();
        registry_->flushLog();
        registry_.reset();
        platform::setProcessorCountForTesting(std::nullopt);
    }

    QLLog& registry() { return *registry_; }

  private:
    std::unique_ptr<QLLog> registry_;
};

// Values 1 and 4 become the processor count, and the name generator turns them into Serial and
// Parallel suffixes in the test names.
INSTANTIATE_TEST_SUITE_P(DeliveryPaths, QLLogTest, ::testing::Values(1, 4),
                         [](const auto& info) { return info.param == 1 ? "Serial" : "Parallel"; });

// Four loggers with different masks receive the same seven records, and each must get exactly the
// flags its mask holds, in logging order.
TEST_P(QLLogTest, LoggersReceiveTheFlagsTheirLevelHolds) {
    struct Case {
        const char* name;
        QLLogLevel level;
        std::vector<QLLogFlag> received;
    };
    // The zero flag matches no mask and is expected nowhere. The combined error|warning flag
    // reaches any logger whose mask holds either of the two.
    const std::vector<QLLogFlag> flags = {QLLogFlag::error,
                                          QLLogFlag::warning,
                                          QLLogFlag::info,
                                          QLLogFlag::debug,
                                          QLLogFlag::verbose,
                                          QLLogFlag{0},
                                          QLLogFlag::error | QLLogFlag::warning};
    // The off mask receives nothing. The error+info mask receives error, info and the combined
    // flag but not warning. The verbose mask receives only verbose.
    const Case cases[] = {
        {"all",
         QLLogLevel::all,
         {QLLogFlag::error, QLLogFlag::warning, QLLogFlag::info, QLLogFlag::debug, QLLogFlag::verbose,
          QLLogFlag::error | QLLogFlag::warning}},
        {"zero", QLLogLevel::off, {}},
        {"error+info",
         QLLogLevel{1 | 4},
         {QLLogFlag::error, QLLogFlag::info, QLLogFlag::error | QLLogFlag::warning}},
        {"verbose", QLLogLevel{16}, {QLLogFlag::verbose}},
    };
    std::vector<std::shared_ptr<RecordingLogger>> loggers;
    for (const auto& c : cases) {
        loggers.push_back(std::make_shared<RecordingLogger>(c.name));
        registry().addLogger(loggers.back(), c.level);
    }
    // Passing false logs synchronously, so every delivery has finished before the records are read
    // below.
    for (const auto flag : flags) registry().log(false, testing::makeRecord(flag));

    for (size_t i = 0; i < loggers.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        std::vector<QLLogFlag> got;
        for (const auto& r : loggers[i]->records()) got.push_back(r->flag());
        EXPECT_EQ(got, cases[i].received);
        // Every call reached the logger on its own queue, labelled with its name.
        EXPECT_EQ(loggers[i]->offQueueCalls(), 0);
        for (const auto& label : loggers[i]->labels()) EXPECT_EQ(label, cases[i].name);
    }
}

// The record's own level is off, yet the logger still receives it: only the registry's mask for
// that logger and the record's flag decide delivery.
TEST_P(QLLogTest, TheRecordsOwnLevelPlaysNoPartInDelivery) {
    auto logger = std::make_shared<RecordingLogger>();
    registry().addLogger(logger);
    registry().log(false, std::make_shared<const QLLogMessage>("x", QLLogLevel::off, QLLogFlag::info, 0, "f",
                                                               "g", 1, std::any{}, 0, std::nullopt));
    EXPECT_EQ(logger->count(), 1u);
}

// A node pairs a logger with a level. Adding the same pair again is ignored, and removeLogger
// drops only the first node found for that logger.
TEST_P(QLLogTest, DuplicateAddsAndRemovalOfTheFirstNodeOnly) {
    auto logger = std::make_shared<RecordingLogger>();
    registry().addLogger(logger, QLLogLevel{1});
    registry().addLogger(logger, QLLogLevel{1});  // same logger, same level: still one node
    EXPECT_EQ(registry().allLoggers().size(), 1u);

    registry().addLogger(logger, QLLogLevel{3});  // another level: a second node
    const auto info = registry().allLoggersWithLevel();
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(info[0].logger, logger);
    EXPECT_EQ(info[0].level, QLLogLevel{1});
    EXPECT_EQ(info[1].level, QLLogLevel{3});
    // allLoggers lists one entry per node, so the same logger appears twice.
    EXPECT_EQ(registry().allLoggers(), (std::vector<std::shared_ptr<QLLogger>>{logger, logger}));

    // Once per node whose mask holds the flag.
    registry().log(false, testing::makeRecord(QLLogFlag::error, "both"));
    // Warning is in the level-3 node's mask but not the level-1 node's, so it is delivered once,
    // while error reached both nodes.
    registry().log(false, testing::makeRecord(QLLogFlag::warning, "second"));
    EXPECT_EQ(logger->messages(), (std::vector<std::string>{"both", "both", "second"}));

    // Drops only the level-1 node, which was added first; the level-3 node stays.
    registry().removeLogger(logger);
    const auto left = registry().allLoggersWithLevel();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].level, QLLogLevel{3});

    // Removing a logger that is not installed changes nothing.
    registry().removeLogger(std::make_shared<RecordingLogger>());
    // Null is ignored both by removal and by addition, so the count stays at one.
    registry().removeLogger(nullptr);
    registry().addLogger(nullptr);
    EXPECT_EQ(registry().allLoggers().size(), 1u);
}

// Each add and each removal notifies the logger. The recorder notes the queue each
// added-notification ran on, and removeAllLoggers sends one will-remove per node, two here.
TEST_P(QLLogTest, NotificationsArriveOnTheLoggersQueue) {
    auto logger = std::make_shared<RecordingLogger>("test.notified");
    registry().addLogger(logger);
    registry().addLogger(logger, QLLogLevel{1});
    registry().removeAllLoggers();
    EXPECT_TRUE(registry().allLoggers().empty());
    logger->drain();

    const auto queues = logger->addedInQueue();
    ASSERT_EQ(queues.size(), 2u);
    EXPECT_EQ(queues[0], logger->loggerQueue());  // the logger's own queue was used
    EXPECT_EQ(logger->willRemoveCount(), 2);
}

// A logger with no queue of its own gets a serial queue labelled with its name.
class PlainLogger : public QLLogger {
  public:
    // Records the label of the queue it runs on, under the mutex because delivery runs on a queue
    // other than the test thread.
    void logMessage(const QLLogMessagePtr&) override {
        std::lock_guard lock(mutex);
        labels.push_back(platform::DispatchQueue::currentLabel());
    }
    std::shared_ptr<QLLogFormatter> logFormatter() override { return nullptr; }
    void setLogFormatter(std::shared_ptr<QLLogFormatter>) override {}
    std::string loggerName() const override { return "test.plainLogger"; }
    std::mutex mutex;
    std::vector<std::string> labels;
};

// With synchronous logging the delivery has finished when log returns, so the label list is
// complete without a flush.
TEST_P(QLLogTest, ALoggerWithoutAQueueGetsOneNamedAfterIt) {
    auto logger = std::make_shared<PlainLogger>();
    registry().addLogger(logger);
    registry().log(false, testing::makeRecord(QLLogFlag::info));
    std::lock_guard lock(logger->mutex);
    EXPECT_EQ(logger->labels, std::vector<std::string>{"test.plainLogger"});
}

// A synchronous record, an asynchronous record and a flush, all with no loggers installed, must
// return without effect; reaching SUCCEED is the whole check.
TEST_P(QLLogTest, WithoutLoggersRecordsAreDroppedQuietly) {
    registry().log(false, testing::makeRecord(QLLogFlag::error));
    registry().log(true, testing::makeRecord(QLLogFlag::info));
    registry().flushLog();
    SUCCEED();
}

// A synchronous log from a block already running on the logging queue must deliver in place;
// waiting on that queue would mean waiting on itself.
TEST_P(QLLogTest, SynchronousLoggingFromTheLoggingQueueRunsInline) {
    auto logger = std::make_shared<RecordingLogger>();
    registry().addLogger(logger);
    size_t seenInside = 0;
    QLLog::loggingQueue()->sync([&] {
        registry().log(false, testing::makeRecord(QLLogFlag::error, "inline"));
        seenInside = logger->count();  // delivered before log returned
    });
    EXPECT_EQ(seenInside, 1u);

    // Also from an asynchronous block on the logging queue.
    platform::DispatchSemaphore done(0);
    // async returns before the block runs, so the semaphore makes the test wait until the nested
    // log has happened.
    QLLog::loggingQueue()->async([&] {
        registry().log(false, testing::makeRecord(QLLogFlag::error, "inline async"));
        done.signal();
    });
    done.wait();
    EXPECT_EQ(logger->messages(), (std::vector<std::string>{"inline", "inline async"}));
}

// The held block keeps anything queued behind it from being delivered. The hundred asynchronous
// logs must still return at once, which the zero count proves before the release.
TEST_P(QLLogTest, AsynchronousCallersNeverWaitForTheLoggingQueue) {
    auto logger = std::make_shared<RecordingLogger>();
    registry().addLogger(logger);
    platform::DispatchSemaphore release(0);
    QLLog::loggingQueue()->async([&] { release.wait(); });  // hold the logging queue
    for (int i = 0; i < 100; ++i)
        registry().log(true, testing::makeRecord(QLLogFlag::info, std::to_string(i)));
    EXPECT_EQ(logger->count(), 0u);  // all still queued behind the held block
    release.signal();
    // flushLog waits until the hundred queued records have been delivered.
    registry().flushLog();
    EXPECT_EQ(logger->count(), 100u);
}

TEST_P(QLLogTest, AsynchronousRecordsKeepTheirPlaceAmongRegistryChangesAndOtherBlocks) {
    // Everything waits behind a held logging queue, so the order in which
    // records, registry changes and plain blocks were queued is all that
    // decides what each logger sees.
    auto first = std::make_shared<RecordingLogger>("test.first");
    auto second = std::make_shared<RecordingLogger>("test.second");
    registry().addLogger(first);
    // Flushes before holding the queue so that the first logger is already in place; only the
    // later changes queue up behind the held block.
    registry().flushLog();
    platform::DispatchSemaphore release(0);
    QLLog::loggingQueue()->async([&] { release.wait(); });
    std::vector<std::string> seenByBlock;
    registry().log(true, testing::makeRecord(QLLogFlag::info, "a"));
    registry().addLogger(second);
    registry().log(true, testing::makeRecord(QLLogFlag::info, "b"));
    // This block is queued between b and c, so it sees only a and b in first's records.
    QLLog::loggingQueue()->async([&] { seenByBlock = first->messages(); });
    registry().log(true, testing::makeRecord(QLLogFlag::info, "c"));
    // The removal is queued after c, so first gets a, b and c. second, added after a, gets b, c
    // and d.
    registry().removeLogger(first);
    registry().log(true, testing::makeRecord(QLLogFlag::info, "d"));
    release.signal();
    registry().flushLog();
    EXPECT_EQ(first->messages(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(second->messages(), (std::vector<std::string>{"b", "c", "d"}));
    EXPECT_EQ(seenByBlock, (std::vector<std::string>{"a", "b"}));
}

TEST_P(QLLogTest, ARecordHandedOverAgainBeforeItsFirstDeliveryArrivesEachTimeInItsPlace) {
    // The same record object queued several times while the logging queue is
    // held: every hand-over is one delivery, in the order they were queued.
    auto logger = std::make_shared<RecordingLogger>();
    registry().addLogger(logger);
    registry().flushLog();
    platform::DispatchSemaphore release(0);
    QLLog::loggingQueue()->async([&] { release.wait(); });
    // Built directly rather than through makeRecord, so the test keeps the pointer and can hand
    // the same object over three times and check its use count.
    const auto again = QLLogMessage::make("again", QLLogLevel::all, QLLogFlag::info, 0,
                                          QLLogText::borrowed(__FILE__), QLLogText::borrowed("fn"), 1, {}, 3);
    registry().log(true, again);
    registry().log(true, testing::makeRecord(QLLogFlag::info, "other"));
    registry().log(true, again);
    registry().log(true, again);
    release.signal();
    registry().flushLog();
    EXPECT_EQ(logger->messages(), (std::vector<std::string>{"again", "other", "again", "again"}));
    // Delivered and released by the registry: the caller holds the last reference.
    logger->clear();
    EXPECT_EQ(again.use_count(), 1);
}

// Four threads log 500 asynchronous records each. After one flush both loggers must hold all of
// them, each thread's records in that thread's order, and the same interleaving in both loggers.
TEST_P(QLLogTest, FlushAfterABurstDeliversEverythingToEveryLoggerInOrder) {
    auto first = std::make_shared<RecordingLogger>("test.first");
    auto second = std::make_shared<RecordingLogger>("test.second");
    registry().addLogger(first);
    // Mask 4 still lets these info records through, as the error+info case above shows.
    registry().addLogger(second, QLLogLevel{4});
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                registry().log(
                    true, testing::makeRecord(QLLogFlag::info, std::to_string(t) + ":" + std::to_string(i)));
            }
        });
    }
    for (auto& t : threads) t.join();
    registry().flushLog();

    for (const auto& logger : {first, second}) {
        const auto messages = logger->messages();
        // kThreads * kPerThread = 4 * 500 = 2000 records per logger.
        ASSERT_EQ(messages.size(), size_t{kThreads * kPerThread});
        // Each thread's records in the order it logged them.
        std::vector<int> next(kThreads, 0);
        for (const auto& m : messages) {
            // A message such as "2:17" parses to thread 2 and index 17, which must equal next[2]
            // before the increment, so any reordering within a thread fails.
            const int t = std::stoi(m.substr(0, m.find(':')));
            EXPECT_EQ(std::stoi(m.substr(m.find(':') + 1)), next[t]++);
        }
        // The single flushLog call reaches each logger exactly once.
        EXPECT_EQ(logger->flushCount(), 1);
    }
    // Both loggers saw the records in the same (logging-queue) order.
    EXPECT_EQ(first->messages(), second->messages());
}

// A logger that logs an error from inside logMessage, while the registry waits for it.
class ReentrantLogger : public RecordingLogger {
  public:
    // Holds a reference, so the registry must outlive every delivery to this logger.
    explicit ReentrantLogger(QLLog& registry) : registry_(registry) {}
    void logMessage(const QLLogMessagePtr& logMessage) override {
        RecordingLogger::logMessage(logMessage);
        // Only the outer record triggers the nested synchronous log, so the nesting stops after
        // one level.
        if (logMessage->message() == "outer")
            registry_.log(false, testing::makeRecord(QLLogFlag::error, "from logger"));
    }

  private:
    QLLog& registry_;
};

// Both records must arrive, outer first, without the nested synchronous log blocking on the
// delivery that called it.
TEST_P(QLLogTest, ALoggerLoggingSynchronouslyFromItsOwnDeliveryDoesNotDeadlock) {
    auto logger = std::make_shared<ReentrantLogger>(registry());
    registry().addLogger(logger);
    registry().log(false, testing::makeRecord(QLLogFlag::error, "outer"));
    registry().flushLog();
    EXPECT_EQ(logger->messages(), (std::vector<std::string>{"outer", "from logger"}));
}

// A logger that asks the registry for its loggers and flushes it from inside
// logMessage: both would wait for the logging queue, which waits for it.
class WaitingLogger : public RecordingLogger {
  public:
    explicit WaitingLogger(QLLog& registry) : registry_(registry) {}
    void logMessage(const QLLogMessagePtr& logMessage) override {
        RecordingLogger::logMessage(logMessage);
        listed = registry_.allLoggers().size();
        registry_.flushLog();
    }
    // 99 is a sentinel, so a stored 0 proves allLoggers ran and returned an empty list.
    std::atomic<size_t> listed{99};

  private:
    QLLog& registry_;
};

// The listing and the flush made from inside a delivery each raise one assertion; the listing
// comes back empty, and the outer log still completes with one record delivered.
TEST_P(QLLogTest, WaitingOnTheRegistryFromADeliveryIsReportedInsteadOfDeadlocking) {
    AssertionCapture capture;
    auto logger = std::make_shared<WaitingLogger>(registry());
    registry().addLogger(logger);
    registry().log(false, testing::makeRecord(QLLogFlag::error, "outer"));
    EXPECT_EQ(logger->count(), 1u);
    EXPECT_EQ(logger->listed.load(), 0u);  // nothing could be listed
    const auto failures = capture.failures();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].message,
              "QLLog: allLoggers called from a logger the registry is waiting for would deadlock");
    EXPECT_EQ(failures[1].message,
              "QLLog: flushLog called from a logger the registry is waiting for would deadlock");

    // From the logging queue itself the list is read inline.
    size_t listed = 0;
    // The same question asked from a block on the logging queue itself is answered directly and
    // lists the one installed node.
    QLLog::loggingQueue()->sync([&] { listed = registry().allLoggersWithLevel().size(); });
    EXPECT_EQ(listed, 1u);
}

// Throws a standard exception from every delivery and an int from flush, so both kinds of report
// text are exercised.
class ThrowingLogger : public RecordingLogger {
  public:
    void logMessage(const QLLogMessagePtr& logMessage) override {
        RecordingLogger::logMessage(logMessage);
        throw std::runtime_error("disk gone");
    }
    void flush() override { throw 7; }
};

// Expects three stderr lines. The two deliveries to the throwing logger, one synchronous and one
// asynchronous, report the exception's text, and the flush reports unknown exception because an
// int carries no message. The steady logger still gets both records.
TEST_P(QLLogTest, ALoggerThatThrowsIsReportedOnStandardErrorAndOthersStillReceive) {
    platform::LineCapture stderrLines(platform::LineWriter::standardError());
    auto throwing = std::make_shared<ThrowingLogger>();
    auto steady = std::make_shared<RecordingLogger>();
    registry().addLogger(throwing);
    registry().addLogger(steady);
    registry().log(false, testing::makeRecord(QLLogFlag::error, "one"));
    registry().log(true, testing::makeRecord(QLLogFlag::info, "two"));
    registry().flushLog();
    EXPECT_EQ(throwing->count(), 2u);
    EXPECT_EQ(steady->messages(), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(stderrLines.lines(),
              (std::vector<std::string>{"QLLog: a logger threw an exception: disk gone",
                                        "QLLog: a logger threw an exception: disk gone",
                                        "QLLog: a logger threw an exception: unknown exception"}));
}

// Posting the will-terminate notification must deliver all 50 queued asynchronous records and
// flush the logger before post returns, since the counts are read right after it.
TEST_P(QLLogTest, WillTerminateFlushesTheLoggers) {
    auto logger = std::make_shared<RecordingLogger>();
    registry().addLogger(logger);
    for (int i = 0; i < 50; ++i) registry().log(true, testing::makeRecord(QLLogFlag::debug));
    platform::NotificationCenter::defaultCenter().post(QLLog::kWillTerminateNotification);
    EXPECT_EQ(logger->count(), 50u);
    EXPECT_GE(logger->flushCount(), 1);
}

// Exposes the queue-bound operations to call them from the wrong place.
class ExposedQLLog : public QLLog {
  public:
    using QLLog::lt_allLoggers;
    using QLLog::lt_log;
};

// Three misuses: lt_allLoggers and lt_log off the logging queue, then flushLog on it. Each is
// reported once with file QLLog, and the flush returns instead of waiting on its own queue.
TEST_P(QLLogTest, AssertionTextsNameTheMisuse) {
    ExposedQLLog exposed;
    AssertionCapture capture;
    exposed.lt_allLoggers();  // off the logging queue
    exposed.lt_log(testing::makeRecord(QLLogFlag::info));
    QLLog::loggingQueue()->sync([&] { exposed.flushLog(); });  // flush from the logging queue returns

    const auto failures = capture.failures();
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_EQ(failures[0].file, "QLLog");
    EXPECT_EQ(failures[0].message, "This method should only be run on the logging thread/queue");
    EXPECT_EQ(failures[1].message, "This method should only be run on the logging thread/queue");
    EXPECT_EQ(failures[2].file, "QLLog");
    EXPECT_EQ(failures[2].message,
              "This method shouldn't be run on the logging thread/queue that make flush fast enough");
}

// sharedInstance returns the same object on every call. isOnLoggingQueue is true only while a
// block of the logging queue is the one running.
TEST(QLLogSharedTest, SharedInstanceIsOneRegistryOnTheLabelledQueue) {
    EXPECT_EQ(&QLLog::sharedInstance(), &QLLog::sharedInstance());
    EXPECT_EQ(QLLog::loggingQueue()->label(), "quova.logging");
    EXPECT_FALSE(QLLog::isOnLoggingQueue());
    bool inside = false;
    QLLog::loggingQueue()->sync([&] { inside = QLLog::isOnLoggingQueue(); });
    EXPECT_TRUE(inside);
    // A block of another queue run from a logging-queue block is not on the
    // logging queue (a logger's queue during delivery); back out of it, it is.
    auto other = platform::DispatchQueue::serial("other");
    bool nested = true;
    bool after = false;
    QLLog::loggingQueue()->sync([&] {
        other->sync([&] { nested = QLLog::isOnLoggingQueue(); });
        after = QLLog::isOnLoggingQueue();
    });
    EXPECT_FALSE(nested);
    EXPECT_TRUE(after);
}

// The format entry points substitute their arguments. The plain entry point takes its message as a
// literal, so "100% {literal}" passes through unchanged and a null function becomes an empty
// string.
TEST(QLLogSharedTest, FormatEntryPointsFormatAndNeverTakeTheMessageAsFormat) {
    QLLog registry;
    auto logger = std::make_shared<RecordingLogger>();
    registry.addLogger(logger);
    registry.log(false, QLLogLevel::all, QLLogFlag::info, 5, "/x/File.cpp", "fn", 9, std::any{},
                 "point {} of {}", 3, 4);
    const int n = 8;
    registry.logWithFormatArgs(false, QLLogLevel::all, QLLogFlag::info, 0, "f", "g", 1, std::any{}, "n={}",
                               fmt::make_format_args(n));
    // A null format yields no record, so these four calls produce three records.
    registry.logWithFormatArgs(false, QLLogLevel::all, QLLogFlag::info, 0, "f", "g", 1, std::any{}, nullptr,
                               fmt::make_format_args(n));
    registry.log(false, "100% {literal}", QLLogLevel::all, QLLogFlag::info, 0, "f", nullptr, 1, std::any{});
    const auto records = logger->records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]->message(), "point 3 of 4");
    EXPECT_EQ(records[0]->context(), 5);
    // The path "/x/File.cpp" is reduced to "File": the directory and extension are dropped.
    EXPECT_EQ(records[0]->fileName(), "File");
    EXPECT_EQ(records[0]->options(), 0);
    EXPECT_EQ(records[1]->message(), "n=8");
    EXPECT_EQ(records[2]->message(), "100% {literal}");
    EXPECT_EQ(records[2]->function(), "");
    registry.removeAllLoggers();
}

// A class takes part only if it gives both a level getter and a setter. The half class has no
// setter, so it is not registered, and lookups for it or for an unknown name return
// QLLogLevel::all.
TEST(QLLogClassRegistryTest, OnlyClassesGivingBothFunctionsTakePart) {
    auto level = std::make_shared<std::atomic<uint64_t>>(2);
    // The getter and setter share one atomic through the captured shared_ptr, so a setLevel made
    // through the registry shows up in level.
    auto full = std::make_shared<QLLogClass>(
        QLLogClass{"TestFullClass", [level] { return QLLogLevel{level->load()}; },
                   [level](QLLogLevel l) { level->store(rawValue(l)); }});
    auto half = std::make_shared<QLLogClass>(QLLogClass{"TestHalfClass", [] { return QLLogLevel{1}; }, {}});
    QLLog::registerClass(full);
    QLLog::registerClass(half);

    EXPECT_TRUE(QLLog::isRegisteredClass(*full));
    EXPECT_FALSE(QLLog::isRegisteredClass(*half));
    const auto names = QLLog::registeredClassNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "TestFullClass"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "TestHalfClass"), names.end());

    EXPECT_EQ(QLLog::levelForClass(*full), QLLogLevel{2});
    EXPECT_EQ(QLLog::levelForClass(*half), QLLogLevel::all);
    EXPECT_EQ(QLLog::levelForClassWithName("TestHalfClass"), QLLogLevel::all);
    EXPECT_EQ(QLLog::levelForClassWithName("NoSuchClass"), QLLogLevel::all);

    // Setting by name goes through the class's setter, so the name lookup then reads back 8.
    QLLog::setLevel(QLLogLevel{8}, "TestFullClass");
    EXPECT_EQ(QLLog::levelForClassWithName("TestFullClass"), QLLogLevel{8});
    QLLog::setLevel(QLLogLevel{16}, *full);
    EXPECT_EQ(level->load(), 16u);
    QLLog::setLevel(QLLogLevel{16}, *half);  // not registered: nothing
    QLLog::setLevel(QLLogLevel{16}, "NoSuchClass");
    EXPECT_EQ(QLLog::levelForClass(*half), QLLogLevel::all);
}

// The end of the work is for good, so the case runs in a process of its own: a job running at the
// stop logs an error to two loggers (delivered in parallel, on their own queues, which run no
// block any more). The log returns, every logger has the record, and the end is quiet.
[[noreturn]] void logAnErrorAsTheWorkEnds() {
    // Four processors force the parallel path, so the two loggers are served on their own queues.
    platform::setProcessorCountForTesting(4);
    auto* registry = new QLLog();  // never destroyed: the process ends with it in use
    auto first = std::make_shared<RecordingLogger>("test.first");
    auto second = std::make_shared<RecordingLogger>("test.second");
    registry->addLogger(first);
    registry->addLogger(second);
    registry->flushLog();
    std::mutex mutex;
    std::condition_variable opened;
    bool stopped = false;
    // The whenWorkEnds callback opens the gate that the global-queue job waits on, so the log
    // happens only after the end has begun.
    platform::whenWorkEnds([&] {
        std::lock_guard lock(mutex);
        stopped = true;
        opened.notify_all();
    });
    std::atomic<bool> logged{false};
    platform::DispatchSemaphore started(0);
    platform::DispatchQueue::global()->async([&] {
        started.signal();
        {
            std::unique_lock lock(mutex);
            opened.wait(lock, [&] { return stopped; });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the end waits by then
        registry->log(false, testing::makeRecord(QLLogFlag::error, "at the end"));
        logged = true;
    });
    started.wait();
    // endWork is bounded at 1000 ms; report.quiet is one of the three checks below.
    const auto report = platform::endWork(std::chrono::milliseconds(1000));
    const auto has = [](const RecordingLogger& logger) {
        const auto messages = logger.messages();
        return std::find(messages.begin(), messages.end(), "at the end") != messages.end();
    };
    const std::pair<const char*, bool> checks[] = {
        {"quiet before the bound", report.quiet},
        {"the log returned", logged.load()},
        {"every logger has the record", has(*first) && has(*second)}};
    // A failed check is printed and the process exits with 1. std::_Exit skips destructors and
    // atexit handlers, so the registry still in use is never torn down.
    for (const auto& [what, held] : checks) {
        if (held) continue;
        std::fprintf(stderr, "failed: %s\n", what);
        std::fflush(stderr);
        std::_Exit(1);
    }
    std::_Exit(0);
}

TEST(QLLogDeathTest, AnErrorLoggedToSeveralLoggersAsTheWorkEndsReturns) {
    // The threadsafe style re-runs the test binary for the child instead of forking a process that
    // already has running threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Passes only if the child exits with 0, which it reaches only after all three checks hold.
    EXPECT_EXIT(logAnErrorAsTheWorkEnds(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tervolo::logging
