/*
 * Tests the application delegate by handing it recording services that write every call into one
 * shared Journal, next to the log lines a synchronous JournalLogger adds, so that each test can
 * compare one ordered list against what it expects. AppDelegateTest builds those services and
 * installs the logger. IncomingActivityTest adds a window, a recording map screen, a loopback API
 * server and captured standard output for the tests of link handling, short-link lookups,
 * hand-over retries and state restoration. Each test clears the journal with take() after each
 * step, so later expectations see only what the next call added.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>

#include <atomic>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/AppDelegate.hpp"
#include "app/incoming/UserActivity.hpp"
#include "backend/DeviceInformation.hpp"
#include "backend/QuovaDeviceManager.hpp"
#include "backend/ShorturlLookupQueue.hpp"
#include "logging/LoggerMetadataValue.hpp"
#include "logging/QLAbstractLogger.hpp"
#include "logging/QLLog.hpp"
#include "logging/QLLogging.hpp"
#include "platform/dispatch/NotificationCenter.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/dispatch/SharedInstance.hpp"
#include "platform/net/URLSessionConfiguration.hpp"
#include "platform/ui/ApplicationLifecycle.hpp"
#include "platform/ui/Contrast.hpp"
#include "platform/ui/MainWindow.hpp"
#include "platform/ui/NavigationBar.hpp"
#include "platform/ui/RestorationArchive.hpp"
#include "platform/ui/ViewController.hpp"
#include "points/Shorturl.hpp"
#include "testsupport/Eventually.hpp"
#include "testsupport/LoopbackHTTPServer.hpp"
#include "testsupport/ScopedEnvironment.hpp"
#include "testsupport/TemporaryFolder.hpp"
#include "testsupport/VirtualClockScope.hpp"
#include "testsupport/ui/ScreenshotSupport.hpp"
#include "testsupport/ui/TestApplication.hpp"

namespace {

using tervolo::app::AppDelegate;
using tervolo::logging::QLLogFlag;
using tervolo::logging::QLLogLevel;

// One ordered list of everything the delegate does: its log lines and the
// calls it makes of its services.
struct Journal {
    // Guards entries, because lookup completions and server threads add lines from other threads.
    // Helpers that wait on the journal lock this mutex directly.
    std::mutex mutex;
    // Holds lines in arrival order. A test compares this order exactly, so one line that is
    // missing or moved fails the whole comparison.
    std::vector<std::string> entries;
    // Takes the entry by value and moves it in, so callers can pass temporaries built by
    // concatenation.
    void add(std::string entry) {
        std::lock_guard lock(mutex);
        entries.push_back(std::move(entry));
    }
    // Returns everything recorded so far and leaves the journal empty, so the next take() holds
    // only what came after this call.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        // std::exchange hands back the old vector and puts an empty one in its place, all under
        // one lock.
        return std::exchange(entries, {});
    }
};

// Reduces a log flag to the one letter the expected lines use, such as "log E ..." for an error.
char letter(QLLogFlag flag) {
    switch (flag) {
        case QLLogFlag::error:
            return 'E';
        case QLLogFlag::warning:
            return 'W';
        case QLLogFlag::info:
            return 'I';
        case QLLogFlag::debug:
            return 'D';
        // The verbose flag and any flag not listed above both print as 'V'.
        default:
            return 'V';
    }
}

// Forwards each delivered log message into the journal as "log <letter> <text>", next to the
// service calls. Lines then interleave in the order the delegate produced them.
class JournalLogger : public tervolo::logging::QLAbstractLogger {
  public:
    explicit JournalLogger(Journal& journal) : QLAbstractLogger("test.journal"), journal_(journal) {}
    // The wrapper skips lines starting "event logged:" with a prefix test (rfind at position 0
    // equals 0), so that tracked events appear only through the trackEvent services.
    void logMessage(const tervolo::logging::QLLogMessagePtr& message) override {
        // The wrapper's own lines are not the delegate's.
        if (message->message().rfind("event logged:", 0) == 0) return;
        journal_.add(std::string("log ") + letter(message->flag()) + " " + message->message());
    }

  private:
    Journal& journal_;
};

// A location service that only records which of its three calls the delegate made.
class RecordingLocation : public AppDelegate::LocationService {
  public:
    explicit RecordingLocation(Journal& journal) : journal_(journal) {}
    void initLocationServices() override { journal_.add("location initLocationServices"); }
    void locationFullSpeedAhead() override { journal_.add("location locationFullSpeedAhead"); }
    void locationStop() override { journal_.add("location locationStop"); }

  private:
    Journal& journal_;
};

std::string describe(const std::map<std::string, std::string>& properties) {
    std::string text;
    // The comma goes in front of every pair but the first, which it detects by the text still
    // being empty.
    for (const auto& [key, value] : properties) text += (text.empty() ? "" : ",") + key + "=" + value;
    return text;
}

// The delegate with recording services, the log delivered synchronously into
// the same journal, and its own notification centre.
class AppDelegateTest : public ::testing::Test {
  protected:
    // Turns asynchronous logging off before adding the logger, so that each log line reaches the
    // journal during the call that writes it. Lines and service calls then share one order.
    void SetUp() override {
        tervolo::logging::setAsyncLoggingEnabled(false);
        logger_ = std::make_shared<JournalLogger>(journal_);
        tervolo::logging::QLLog::sharedInstance().addLogger(logger_);
        // Flushing here drains anything queued before the logger was added or before logging
        // became synchronous.
        tervolo::logging::QLLog::sharedInstance().flushLog();
    }
    // Undoes SetUp in reverse order and resets the dynamic level, so a test that fails halfway
    // through leaves no logger or level behind for the next test.
    void TearDown() override {
        tervolo::logging::QLLog::sharedInstance().removeLogger(logger_);
        tervolo::logging::QLLog::sharedInstance().flushLog();
        tervolo::logging::setAsyncLoggingEnabled(true);
        tervolo::logging::resetDynamicLogLevel();
    }

    // Builds a full service set in which each service writes a line describing itself. Tests
    // replace single members afterwards to reach a real collaborator or the delegate's own
    // defaults.
    AppDelegate::Services services(bool withLocation = true) {
        AppDelegate::Services made;
        made.applyNavigationBarAppearance = [this] { journal_.add("appearance"); };
        made.addSystemLogger = [this] { journal_.add("addLogger system log"); };
        made.trackEvent = [this](const std::string& name) { journal_.add("event " + name); };
        made.trackEventWithProperties = [this](const std::string& name,
                                               const std::map<std::string, std::string>& properties) {
            journal_.add("event " + name + " {" + describe(properties) + "}");
        };
        // Fixed launch values, so the launch event's expected text is known in advance; the empty
        // adID checks that an empty value is still reported.
        made.launchProperties = [] {
            return std::map<std::string, std::string>{{"version", "2.1.0.7"},
                                                      {"platform", "ThinkPad"},
                                                      {"OS", "12"},
                                                      {"vendorID", "V-1"},
                                                      {"adID", ""}};
        };
        made.temporaryDirectoryURL = [] { return std::string("file:///tmp/"); };
        // The call is recorded before the null return, so the journal shows that the delegate
        // asked for the service even when withLocation is false.
        made.locationServices = [this, withLocation]() -> std::shared_ptr<AppDelegate::LocationService> {
            journal_.add("location shared");
            // A null service lets the tests check that the delegate skips its location calls
            // instead of failing.
            if (!withLocation) return nullptr;
            return std::make_shared<RecordingLocation>(journal_);
        };
        // An absent token would be written as "<absent>", so the expected "device apnsToken
        // (none)" shows that the delegate passes the string "(none)", not an absent value.
        made.setApnsToken = [this](std::optional<std::string> token) {
            journal_.add("device apnsToken " + token.value_or("<absent>"));
        };
        made.registerWithBackend = [this] { journal_.add("device registerWithBackend"); };
        // Records the query and then answers with tagCount_. An empty optional stands for no list
        // at all, which differs from a list of zero tags.
        made.allTagsCount = [this]() {
            journal_.add("tags allTags");
            return tagCount_;
        };
        made.buildDefaultTags = [this] { journal_.add("tags buildDefaultTags"); };
        // Points the delegate at the fixture's own centre, so the focus notices posted in one test
        // do not reach delegates in other tests.
        made.notificationCenter = &center_;
        return made;
    }

    Journal journal_;
    std::shared_ptr<JournalLogger> logger_;
    platform::NotificationCenter center_;
    // Four tags by default, so that launches in the other tests do not add the buildDefaultTags
    // line.
    std::optional<size_t> tagCount_ = size_t{4};
};

// The eleven steps in their order, with and without options, and with the log
// showing errors only: the other steps still run, their lines are not written.
TEST_F(AppDelegateTest, LaunchRunsItsStepsInOrder) {
    // Entries that come before the log lines in every case.
    const std::vector<std::string> head = {"appearance", "addLogger system log"};
    // The std::map in describe sorts the keys, which is why OS comes first and version last.
    const std::string launchEvent =
        "event didFinishLaunchingWithOptions {OS=12,adID=,platform=ThinkPad,vendorID=V-1,version=2.1.0.7}";
    // Entries that follow the log lines in every case. They also appear at the errors-only level,
    // because they are service calls and not log lines.
    const std::vector<std::string> tail = {"location shared", "location initLocationServices",
                                           "device apnsToken (none)", "device registerWithBackend",
                                           "tags allTags"};
    // One launch scenario: the options passed, the log level during the launch, and the entries
    // expected between head and tail.
    struct Case {
        const char* name;
        std::optional<platform::LaunchOptions> options;
        QLLogLevel level;
        std::vector<std::string> middle;
    };
    // The link case expects the options to be logged in dictionary form under
    // UIApplicationLaunchOptionsURLKey, as built by AppDelegate::launchOptions.
    const std::vector<Case> cases = {
        {"no options",
         std::nullopt,
         QLLogLevel::all,
         {"log E This is an error.", "log W This is a warning.", "log I This is just a message.",
          "log V This is a verbose message.", "log I didFinishLaunchingWithOptions", launchEvent,
          "log I temp directory: file:///tmp/"}},
        {"a link",
         AppDelegate::launchOptions({"https://s.example/abcdefgh"}),
         QLLogLevel::all,
         {"log E This is an error.", "log W This is a warning.", "log I This is just a message.",
          "log V This is a verbose message.",
          "log I didFinishLaunchingWithOptions: [\"UIApplicationLaunchOptionsURLKey\": "
          "[\"https://s.example/abcdefgh\"]]",
          launchEvent, "log I temp directory: file:///tmp/"}},
        // Errors only (1); below info: errors and warnings (3).
        {"errors only", std::nullopt, QLLogLevel{1}, {"log E This is an error.", launchEvent}},
    };
    // Each case makes a fresh delegate, so state such as registered observers does not carry from
    // one case to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The level is set only around application(), so the delegate's own logging is filtered
        // but the assertions below are not affected.
        tervolo::logging::setDynamicLogLevel(c.level);
        AppDelegate delegate(services());
        EXPECT_TRUE(delegate.application(c.options));
        tervolo::logging::resetDynamicLogLevel();
        // Expected order is head, then the case's middle, then tail. In the errors-only case this
        // is two head entries, the error line, the launch event, and five tail entries.
        std::vector<std::string> expected = head;
        expected.insert(expected.end(), c.middle.begin(), c.middle.end());
        expected.insert(expected.end(), tail.begin(), tail.end());
        // take() also empties the journal for the next case.
        EXPECT_EQ(journal_.take(), expected);
        // ASSERT stops the loop here, because a missing location manager in one case means the
        // rest cannot be compared either.
        ASSERT_NE(delegate.singleLocationManager(), nullptr);
    }
}

// Default tags are built only for a present, empty list.
TEST_F(AppDelegateTest, DefaultTagsOnlyForAnEmptyList) {
    // Pairs of (tag count, whether default tags are expected). Only the present count of zero
    // expects buildDefaultTags; six tags and no list both expect none.
    const std::vector<std::pair<std::optional<size_t>, bool>> cases = {
        {size_t{6}, false}, {size_t{0}, true}, {std::nullopt, false}};
    // Sets tagCount_ before services() runs, because the allTagsCount closure reads the member
    // when it is called, not when it is made.
    for (const auto& [count, builds] : cases) {
        SCOPED_TRACE(count ? std::to_string(*count) : "no list");
        tagCount_ = count;
        AppDelegate delegate(services());
        delegate.application(std::nullopt);
        const auto entries = journal_.take();
        ASSERT_FALSE(entries.empty());
        // When defaults are built they are the last entry; otherwise allTags is last.
        EXPECT_EQ(entries.back() == "tags buildDefaultTags", builds);
        // Checks that the query comes just before the build. For a count of 0 with 12 entries,
        // index 10 must be "tags allTags" and index 11 the build; for 6 or no list, index 11 is
        // the query.
        EXPECT_EQ(entries[entries.size() - (builds ? 2 : 1)], "tags allTags");
    }
}

// The push token is set to "(none)" before the first registration starts, and
// never to anything else.
TEST_F(AppDelegateTest, PushTokenIsNoneBeforeTheFirstRegistration) {
    // Filters the launch down to device calls, so the test depends only on their relative order
    // and not on the other steps.
    AppDelegate delegate(services());
    delegate.application(std::nullopt);
    const auto entries = journal_.take();
    std::vector<std::string> device;
    for (const auto& entry : entries) {
        // Prefix test: rfind at position 0 returns 0 only when the entry starts with "device ".
        if (entry.rfind("device ", 0) == 0) device.push_back(entry);
    }
    // Exactly two device calls, token first: a second token call or a registration before the
    // token would fail here.
    EXPECT_EQ(device, (std::vector<std::string>{"device apnsToken (none)", "device registerWithBackend"}));
}

// With the real device manager: the first registration request the launch
// starts already carries the push token "(none)".
TEST_F(AppDelegateTest, TheFirstRegistrationRequestCarriesTheTokenNone) {
    // Freezes time so the manager's periodic work cannot send a second request that would break
    // the count below.
    tervolo::testsupport::VirtualClockScope time;  // the 10 s heartbeat stays still
    tervolo::testsupport::LoopbackHTTPServer server;
    // The one canned reply hands out deviceID "42", whose arrival shows that the registration has
    // finished.
    server.route("POST", "/apps/api/device",
                 tervolo::testsupport::CannedReply::json(
                     R"({"deviceID":"42","updateCount":"0","testlevel":"0","pushlevel":"0"})"));
    // Builds the real manager with its dependencies pointed at the loopback server. The tracking
    // and alert hooks do nothing here.
    tervolo::backend::QuovaDeviceManager::Dependencies dependencies;
    dependencies.apiBaseURL = [url = server.url()] { return url; };
    dependencies.deviceInformation = &tervolo::backend::DeviceInformation::current;
    dependencies.trackEvent = [](const std::string&, const std::map<std::string, std::string>&) {};
    dependencies.showTamperedCertAlert = [](std::string) {};
    const auto manager = tervolo::backend::QuovaDeviceManager::make(std::move(dependencies));
    // Before the launch, the manager holds no token, so any token in the request must come from
    // the delegate.
    EXPECT_FALSE(manager->apnsToken().has_value());

    // Starts from the recording services and swaps in only the two device calls, so the other
    // launch steps still run against recorders.
    AppDelegate::Services made = services();
    // The closures capture the shared pointer, so the manager lives at least as long as the
    // delegate's copies of them.
    made.setApnsToken = [manager](std::optional<std::string> token) {
        manager->setApnsToken(std::move(token));
    };
    made.registerWithBackend = [manager] { manager->registerWithBackend(); };
    // Moves the services in, because the delegate is built from them once.
    AppDelegate delegate(std::move(made));
    delegate.application(std::nullopt);
    // Spins the run loop until the registration reply has been handled. ASSERT stops the test if
    // no reply comes within the limit.
    ASSERT_TRUE(platform::RunLoop::runUntil([&] { return manager->deviceID().has_value(); }, 30));
    const auto requests = server.requests();
    // Exactly one request: a registration sent before the token was set would add a second one.
    ASSERT_EQ(requests.size(), 1u);
    // Searches the raw JSON body for the exact field text and prints the body on failure.
    EXPECT_NE(requests[0].body.find("\"push_token\":\"(none)\""), std::string::npos) << requests[0].body;
}

// Every handler: its line, its event, its further actions; without a location
// service only the location calls drop; below info level only the lines drop.
TEST_F(AppDelegateTest, LifecycleHandlersTable) {
    // One handler: how to call it, the extra calls expected with a location service, and those
    // expected without one.
    struct Row {
        const char* name;
        // A plain function pointer; each captureless lambda in the table converts to it.
        void (*call)(AppDelegate&);
        std::vector<std::string> actions;
        std::vector<std::string> actionsWithoutLocation;
    };
    // Every row expects a log line and an event named after the handler, so the table lists only
    // the calls that follow them.
    const std::vector<Row> rows = {
        {"applicationWillResignActive",
         [](AppDelegate& d) { d.applicationWillResignActive(); },
         {"location locationStop"},
         {}},
        {"applicationDidEnterBackground", [](AppDelegate& d) { d.applicationDidEnterBackground(); }, {}, {}},
        {"applicationWillEnterForeground",
         [](AppDelegate& d) { d.applicationWillEnterForeground(); },
         {},
         {}},
        {"applicationDidBecomeActive",
         [](AppDelegate& d) { d.applicationDidBecomeActive(); },
         {"device registerWithBackend", "location locationFullSpeedAhead"},
         {"device registerWithBackend"}},
        {"applicationWillTerminate", [](AppDelegate& d) { d.applicationWillTerminate(); }, {}, {}},
        {"macApplicationDidResignActive", [](AppDelegate& d) { d.macApplicationDidResignActive(); }, {}, {}},
        {"macApplicationDidBecomeActive",
         [](AppDelegate& d) { d.macApplicationDidBecomeActive(); },
         {"device registerWithBackend"},
         {"device registerWithBackend"}},
    };
    // Four passes in all: with and without a location service, each at full level and at the
    // reduced level of 3.
    for (const bool withLocation : {true, false}) {
        for (const bool belowInfo : {false, true}) {
            // Each pass starts a fresh delegate and discards its launch entries, so each row's
            // comparison holds only what that handler did.
            AppDelegate delegate(services(withLocation));
            delegate.application(std::nullopt);
            journal_.take();
            for (const Row& row : rows) {
                SCOPED_TRACE(std::string(row.name) + (withLocation ? " with location" : " without location") +
                             (belowInfo ? " below info" : ""));
                // QLLogLevel{3} is the level this file's first test describes as below info. Only
                // the info line of each handler should disappear.
                tervolo::logging::setDynamicLogLevel(belowInfo ? QLLogLevel{3} : QLLogLevel::all);
                row.call(delegate);
                // Reset after each call, so the next row's setup and the assertion run at the
                // default level.
                tervolo::logging::resetDynamicLogLevel();
                std::vector<std::string> expected;
                // Builds the expectation: the info line unless filtered, then the event, then the
                // row's actions. For applicationDidBecomeActive with location at full level this
                // gives four entries.
                if (!belowInfo) expected.push_back(std::string("log I ") + row.name);
                expected.push_back(std::string("event ") + row.name);
                // Without a location service only the location calls drop out; registerWithBackend
                // stays in both lists.
                const auto& actions = withLocation ? row.actions : row.actionsWithoutLocation;
                expected.insert(expected.end(), actions.begin(), actions.end());
                EXPECT_EQ(journal_.take(), expected);
            }
        }
    }
}

// The desktop's focus notices reach the two desktop handlers from the launch
// on, and no longer once the delegate is gone.
TEST_F(AppDelegateTest, FocusNoticesReachTheDesktopHandlers) {
    // Heap-allocated so the test can destroy the delegate midway and post again afterwards.
    auto delegate = std::make_unique<AppDelegate>(services());
    // Posted before the launch: an empty journal shows that the delegate is not yet listening.
    center_.post(platform::kDesktopApplicationDidBecomeActiveNotification);
    EXPECT_TRUE(journal_.take().empty());
    // Launch entries are discarded; only the handlers' entries are compared below.
    delegate->application(std::nullopt);
    journal_.take();
    // Each notice maps to one desktop handler, in posting order: resign gives two entries,
    // become-active gives three including the registration.
    center_.post(platform::kDesktopApplicationDidResignActiveNotification);
    center_.post(platform::kDesktopApplicationDidBecomeActiveNotification);
    EXPECT_EQ(journal_.take(),
              (std::vector<std::string>{
                  "log I macApplicationDidResignActive", "event macApplicationDidResignActive",
                  "log I macApplicationDidBecomeActive", "event macApplicationDidBecomeActive",
                  "device registerWithBackend"}));
    // After destruction, a notice must reach nothing: no log line, event or registration.
    delegate.reset();
    center_.post(platform::kDesktopApplicationDidBecomeActiveNotification);
    EXPECT_TRUE(journal_.take().empty());
}

// The program's own first step: bars made afterwards are white, with black
// titles, opaque; the launch event's values come from the device and the
// application, with no advertising identifier on a desktop; the temporary
// folder is a file URL.
TEST_F(AppDelegateTest, DefaultServicesOfTheFirstSteps) {
    // Bars and palettes need a QApplication, so the shared test application is created first.
    tervolo::testsupport::sharedTestApplication("tervolo_app_tests");
    AppDelegate::Services made = services();
    // Nulling these three services makes the delegate use its own appearance, launch values and
    // temporary folder, which this test examines.
    made.applyNavigationBarAppearance = nullptr;
    made.launchProperties = nullptr;
    made.temporaryDirectoryURL = nullptr;
    // Captures the launch event's properties instead of journaling them, so their keys can be
    // checked.
    std::map<std::string, std::string> properties;
    made.trackEventWithProperties =
        [&properties](const std::string&, const std::map<std::string, std::string>& p) { properties = p; };
    // The bar appearance is global; it is saved here and restored after the block so that later
    // tests start from the same defaults.
    const auto saved = platform::NavigationBar::appearance();
    {
        // The temporary folder comes from an environment value with a space, which the expected
        // URL must show percent-encoded.
        tervolo::testsupport::ScopedEnvironment temporary("TMPDIR", "/tmp/with space");
        // A bar made before the launch keeps the earlier appearance, while a bar made after it
        // takes the new one.
        platform::NavigationBar before;
        AppDelegate delegate(std::move(made));
        delegate.application(std::nullopt);
        platform::NavigationBar after;
        EXPECT_EQ(after.barTintColor(), QColor(Qt::white));
        EXPECT_EQ(after.titleTextAttributes().foregroundColor, QColor(Qt::black));
        EXPECT_FALSE(after.isTranslucent());
        // The earlier bar has no tint and stays translucent, so the appearance only affects bars
        // made later.
        EXPECT_FALSE(before.barTintColor().has_value());
        EXPECT_TRUE(before.isTranslucent());
    }
    // Restores the appearance after the delegate and bars are gone.
    platform::NavigationBar::appearance() = saved;
    std::vector<std::string> keys;
    for (const auto& [key, value] : properties) keys.push_back(key);
    // Keys in map order. The values come from the running device, so only their presence is
    // checked, plus the empty adID.
    EXPECT_EQ(keys, (std::vector<std::string>{"OS", "adID", "platform", "vendorID", "version"}));
    EXPECT_EQ(properties["adID"], "");
    const auto entries = journal_.take();
    EXPECT_NE(std::find(entries.begin(), entries.end(), "log I temp directory: file:///tmp/with%20space/"),
              entries.end());
}

// On a dark desktop theme the program's bars take the theme's window colour and light titles instead
// of white with black: a sheet's header must not glare white over a dark screen. The title reads on
// the bar.
TEST_F(AppDelegateTest, BarsFollowADarkDesktopTheme) {
    // Same pattern as above: the application exists first, and the palette and bar appearance are
    // saved so they can be put back.
    tervolo::testsupport::sharedTestApplication("tervolo_app_tests");
    const QPalette previous = QApplication::palette();
    const auto saved = platform::NavigationBar::appearance();
    // Switches to a dark palette before the launch, so the delegate sees the dark theme when it
    // applies its appearance.
    QApplication::setPalette(tervolo::testsupport::darkDesktopPalette());
    {
        AppDelegate::Services made = services();
        // Only the appearance service is nulled, so the delegate's own appearance runs and the
        // other steps stay recorded.
        made.applyNavigationBarAppearance = nullptr;
        AppDelegate delegate(std::move(made));
        delegate.application(std::nullopt);
        platform::NavigationBar bar;
        ASSERT_TRUE(bar.barTintColor().has_value());
        // The bar tint must equal the palette's window colour, read after the launch from the
        // palette that is now active.
        EXPECT_EQ(*bar.barTintColor(), QApplication::palette().color(QPalette::Window));
        ASSERT_TRUE(bar.titleTextAttributes().foregroundColor.has_value());
        // Requires a contrast ratio of at least 4.5 between the title colour and the background
        // the bar actually paints, not just its tint.
        EXPECT_GE(
            platform::contrastRatio(*bar.titleTextAttributes().foregroundColor, bar.paintedBackground()),
            4.5);
    }
    // Restores appearance and palette in reverse order of change, then discards the launch
    // entries.
    platform::NavigationBar::appearance() = saved;
    QApplication::setPalette(previous);
    journal_.take();
}

// The map screen as the hand-over sees it, writing its calls into the
// journal and remembering on which thread they came.
class RecordingMapScreen : public AppDelegate::MapScreen {
  public:
    // The hand-over reaches this screen only through the fixture's mapScreenOf service.
    explicit RecordingMapScreen(Journal& journal) : journal_(journal) {}
    // Driven by the public mapView flag, so a test can make the map view appear at a chosen
    // moment.
    bool hasMapView() const override { return mapView; }
    void handleIncomingShorturl(const tervolo::points::Shorturl& shorturl) override {
        // A sticky flag: once any call arrives off the main thread it stays false, so one stray
        // call is enough to fail the test.
        onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        journal_.add("screen handleIncomingShorturl " + shorturl.title);
    }
    void handleIncomingUUID(const std::string& uuid) override {
        onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        journal_.add("screen handleIncomingUUID " + uuid);
    }
    // True by default, so most tests hand over at once.
    bool mapView = true;
    // Atomic because the hand-over may run on another thread while the test reads it.
    std::atomic<bool> onMainThread{true};

  private:
    Journal& journal_;
};

// The delegate with a window whose root is (or is not) the map screen, the
// short-link host "s.example", the web host "web.example", the API server on
// the loopback, and standard output captured.
class IncomingActivityTest : public AppDelegateTest {
  protected:
    // Builds on the parent's logging setup, then creates the application before the window, which
    // needs it.
    void SetUp() override {
        AppDelegateTest::SetUp();
        // The window's root is the fixture's controller, which mapScreenOf recognises as the map
        // screen.
        tervolo::testsupport::sharedTestApplication("tervolo_app_tests");
        window_ = std::make_unique<platform::MainWindow>();
        // Any other root controller maps to no screen, which the drop case of the hand-over test
        // relies on.
        window_->setRootViewController(mapScreenRoot_);
    }

    AppDelegate::Services incomingServices() {
        auto made = services();
        // Only the one known root yields the recording screen; every other root yields null.
        made.mapScreenOf = [this](const std::shared_ptr<platform::ViewController>& root)
            -> std::shared_ptr<AppDelegate::MapScreen> { return root == mapScreenRoot_ ? screen_ : nullptr; };
        made.shortLinkHost = [] { return std::string("s.example"); };
        made.productWebHost = [] { return std::string("web.example"); };
        // Reads apiBaseURL_ at call time, so the lookup test can point later lookups at a closed
        // server.
        made.apiBaseURL = [this] { return apiBaseURL_; };
        made.applicationVersion = [this] { return version_; };
        // Collects what the delegate prints under a lock, because lookup completions can write
        // from another thread.
        made.writeStandardOutput = [this](const std::string& text) {
            std::lock_guard lock(outputMutex_);
            output_ += text;
        };
        return made;
    }

    // Returns a copy taken under the lock.
    std::string output() {
        std::lock_guard lock(outputMutex_);
        return output_;
    }

    // Waits for a line the lookup's completion writes on its own queue.
    bool journalReaches(const std::string& entry) {
        // Polls the journal for up to ten seconds for an exact entry, holding the journal's lock
        // during each check.
        return tervolo::testsupport::eventually(
            [&] {
                std::lock_guard lock(journal_.mutex);
                return std::find(journal_.entries.begin(), journal_.entries.end(), entry) !=
                       journal_.entries.end();
            },
            std::chrono::seconds(10));
    }

    // Declared before apiBaseURL_, so the server already exists when its URL is read in the next
    // initializer.
    tervolo::testsupport::LoopbackHTTPServer server_;
    // Fixed at construction; tests change it to aim lookups elsewhere.
    std::string apiBaseURL_ = server_.url();
    // The running version that state restoration compares with the saved stamp.
    std::optional<std::string> version_ = "2.0.1";
    // The root the window shows and the key that mapScreenOf compares with.
    std::shared_ptr<platform::ViewController> mapScreenRoot_ = std::make_shared<platform::ViewController>();
    // Made after the base class's journal_, so the reference it keeps is valid.
    std::shared_ptr<RecordingMapScreen> screen_ = std::make_shared<RecordingMapScreen>(journal_);
    std::unique_ptr<platform::MainWindow> window_;
    std::mutex outputMutex_;
    std::string output_;
};

// A web-browsing activity carrying only a URL.
tervolo::app::UserActivity webActivity(const std::string& link) {
    return {tervolo::app::NSUserActivityTypeBrowsingWeb, link, std::nullopt};
}

// A search-index item activity carrying only the user-info dictionary, which may be absent.
tervolo::app::UserActivity itemActivity(std::optional<platform::PropertyValue::Dictionary> userInfo) {
    return {tervolo::app::kSearchableItemActivityType, std::nullopt, std::move(userInfo)};
}

// Routing by activity type and the web-link rules, with their log lines and
// the analytics event every link past the split records.
TEST_F(IncomingActivityTest, RoutesActivitiesAndAppliesTheWebLinkRules) {
    // One delegate for all cases, so state carried between cases would show up in the journal
    // comparisons.
    AppDelegate delegate(incomingServices());
    delegate.setWindow(window_.get());
    // Every web activity that gets past the early checks starts with these two entries: the
    // detection line and the event carrying the URL.
    const auto seen = [](const std::string& link) {
        return std::vector<std::string>{"log D universal link detected; URL: \"" + link + "\"",
                                        "event continueUserActivityForURL {URL=" + link + "}"};
    };
    // Joins two entry lists, keeping the first list's order.
    const auto plus = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // Longer than the 2 KiB named by the "over 2 KiB" case, and expected to produce no entries at
    // all.
    const std::string longLink = "https://s.example/shared-location/" + std::string(2048, 'a');
    // The common start of the item log line; the cases add the user-info part and the closing
    // bracket.
    const std::string item =
        "log I received userActivity from CoreSpotlight: <UserActivity: type \"com.apple.corespotlightitem\"";
    // One activity: what it is, the answer expected from the delegate, and the entries expected.
    struct Case {
        const char* name;
        tervolo::app::UserActivity activity;
        bool answer;
        std::vector<std::string> journal;
    };
    // The cases trace the rules. The host is compared after lower-casing, as "S.EXAMPLE" logs
    // "s.example". The key is the last path segment: "/x/shared-location/zz/abcdefgh" gives
    // "abcdefgh", while "/abcdefg" gives none. The web host is analysed but opens nothing. Other
    // schemes and hosts are ignored. An item needs a string identifier to reach the screen.
    const std::vector<Case> cases = {
        {"short link", webActivity("https://s.example/abcdefgh"), true,
         plus(seen("https://s.example/abcdefgh"),
              {"log D hostname s.example passed to app; analyzing", "log D path: \"/abcdefgh\"",
               "log D decoding shorturl key \"abcdefgh\""})},
        {"shared location, upper-case host", webActivity("https://S.EXAMPLE/x/shared-location/zz/abcdefgh"),
         true,
         plus(
             seen("https://S.EXAMPLE/x/shared-location/zz/abcdefgh"),
             {"log D hostname s.example passed to app; analyzing",
              "log D path: \"/x/shared-location/zz/abcdefgh\"", "log D decoding shorturl key \"abcdefgh\""})},
        {"no key", webActivity("https://s.example/abcdefg"), false,
         plus(seen("https://s.example/abcdefg"),
              {"log D hostname s.example passed to app; analyzing", "log D path: \"/abcdefg\""})},
        {"web host", webActivity("https://web.example/shared-location/abcdefgh"), false,
         plus(seen("https://web.example/shared-location/abcdefgh"),
              {"log D hostname web.example passed to app; analyzing",
               "log D path: \"/shared-location/abcdefgh\""})},
        {"scheme", webActivity("ftp://s.example/abcdefgh"), false,
         plus(seen("ftp://s.example/abcdefgh"),
              {"log D unknown scheme passed to app [no http(s)]; ignoring"})},
        {"other host", webActivity("https://other.example/abcdefgh"), false,
         plus(seen("https://other.example/abcdefgh"), {"log D unknown hostname passed to app; ignoring"})},
        {"no host", webActivity("https:///abcdefgh"), false,
         plus(seen("https:///abcdefgh"), {"log D unknown hostname passed to app; ignoring"})},
        {"over 2 KiB", webActivity(longLink), false, {}},
        {"not a URL", webActivity("https://s.example/a b"), false, {}},
        {"web activity without URL",
         {tervolo::app::NSUserActivityTypeBrowsingWeb, std::nullopt, std::nullopt},
         false,
         {}},
        {"another type", {"com.example.handoff", "https://s.example/abcdefgh", std::nullopt}, false, {}},
        {"search-index item",
         itemActivity(platform::PropertyValue::Dictionary{{"kCSSearchableItemActivityIdentifier", "UUID-1"}}),
         true,
         {item + ", userInfo [\"kCSSearchableItemActivityIdentifier\": \"UUID-1\"]>",
          "log I received userInfo [\"kCSSearchableItemActivityIdentifier\": \"UUID-1\"] from CoreSpotlight",
          "log I received point with UUID \"UUID-1\" from CoreSpotlight",
          "screen handleIncomingUUID UUID-1"}},
        {"item without user info", itemActivity(std::nullopt), false, {item + ">"}},
        {"item with a number",
         itemActivity(platform::PropertyValue::Dictionary{{"kCSSearchableItemActivityIdentifier", 5}}),
         false,
         {item + ", userInfo [\"kCSSearchableItemActivityIdentifier\": 5]>",
          "log I received userInfo [\"kCSSearchableItemActivityIdentifier\": 5] from CoreSpotlight"}},
        {"item without identifier",
         itemActivity(platform::PropertyValue::Dictionary{}),
         false,
         {item + ", userInfo [:]>", "log I received userInfo [:] from CoreSpotlight"}},
    };
    // Cases run in table order on the same delegate and server.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only cases answered true that carry a URL start a network lookup. The search-item case
        // is answered true but carries no URL.
        const bool lookup = c.answer && c.activity.webpageURL.has_value();
        // The count before the call is taken, so waiting can target exactly one more request.
        const size_t requestsBefore = server_.requestCount();
        // The second argument is an empty value; only the answer and the entries are checked.
        EXPECT_EQ(delegate.application(c.activity, {}), c.answer);
        // Waits for the request and for the lookup's nil result, so that lines from its completion
        // cannot land in a later case.
        if (lookup) {
            // The lookup ends (the loopback has no such route) before the next case.
            ASSERT_TRUE(server_.waitForRequests(requestsBefore + 1));
            ASSERT_TRUE(journalReaches("log I shorturl: nil"));
        }
        auto entries = journal_.take();
        // Keeps only the expected leading entries, dropping the completion lines the lookup added
        // after them.
        if (lookup) entries.resize(std::min(entries.size(), c.journal.size()));
        EXPECT_EQ(entries, c.journal);
    }
    // Two requests: one from "short link" and one from "shared location", both for key "abcdefgh".
    // No other case may reach the server.
    const auto requests = server_.requests();
    // ASSERT stops here if the count is wrong, before the loop reads fields of requests that are
    // missing.
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "GET");
        // Every lookup is a GET on the shorturl path with a JSON content type and an empty body.
        EXPECT_EQ(request.target, "/apps/api/location/shorturl/abcdefgh");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(request.body, "");
    }
}

// A JSON record for the lookup tests. Without its last field the record lacks "modified", which
// the delegate's decoding reports as a missing key.
std::string shorturlReply(bool withModified) {
    std::string json = R"({"id":12,"device_id":3,"device_hw_details":"ThinkPad","ios_version":"12",)"
                       R"("app_version":"2.0.1","shorturl":"https://s.example/abcdefgh","title":"Harbour",)"
                       R"("longitude":"8.5","latitude":"47.25","maptype":"s","zoom":14,)"
                       R"("timestamp":"1700000000","created":"2026-01-02")";
    // The optional field is appended before the closing brace, so both forms are valid JSON.
    if (withModified) json += R"(,"modified":"2026-01-03")";
    return json + "}";
}

// The lookup on the loopback server: a record reaches the map screen on the
// main thread; an error body prints its diagnostic and hands nothing over; a
// transport error writes its two lines; the key travels as one segment.
TEST_F(IncomingActivityTest, LooksUpShortLinksOnTheAPIServer) {
    using tervolo::testsupport::CannedReply;
    // Routes are per key. A 500 with a valid body, a 200 with a non-text body, and a 404 for the
    // encoded key cover the ways a lookup ends without a record.
    server_.route("GET", "/apps/api/location/shorturl/abcdefgh", CannedReply::json(shorturlReply(true)));
    // A 500 status carrying the record without "modified".
    server_.route("GET", "/apps/api/location/shorturl/missing1",
                  CannedReply::json(shorturlReply(false), 500));
    // A 200 reply whose body the delegate logs as "data: none" rather than as text.
    server_.route("GET", "/apps/api/location/shorturl/binary12", CannedReply::text("\xFF\xFE", 200));
    // The route is stored with the slash already percent-encoded, matching the target the key
    // "abc/defg" must produce.
    server_.route("GET", "/apps/api/location/shorturl/abc%2Fdefg", CannedReply::text("{}", 404));
    AppDelegate delegate(incomingServices());
    delegate.setWindow(window_.get());

    // Starts a lookup directly; the map screen is reached through the window set above.
    delegate.decodeShorturlKey("abcdefgh");
    // Waits until the screen's call is the last entry, since the hand-over is the final step of a
    // successful lookup.
    ASSERT_TRUE(platform::RunLoop::runUntil(
        [&] {
            std::lock_guard lock(journal_.mutex);
            return !journal_.entries.empty() &&
                   journal_.entries.back() == "screen handleIncomingShorturl Harbour";
        },
        10.0));
    // The record must reach the screen on the main thread, even though the reply arrives
    // elsewhere.
    EXPECT_TRUE(screen_->onMainThread);
    auto entries = journal_.take();
    // Four entries: decoding, the quoted data, the decoded record, and the screen call.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0], "log D decoding shorturl key \"abcdefgh\"");
    // The raw body is logged in debugQuoted form.
    EXPECT_EQ(entries[1], "log I data: " + tervolo::logging::debugQuoted(shorturlReply(true)));
    EXPECT_EQ(entries[2].rfind("log I shorturl: Shorturl(id: 12, device_id: 3, ", 0), 0u) << entries[2];
    EXPECT_NE(entries[2].find("title: \"Harbour\""), std::string::npos);
    EXPECT_NE(entries[2].find("dataSourceName: nil"), std::string::npos);
    // A successful decode prints nothing to standard output.
    EXPECT_EQ(output(), "");

    // A server's error reply is not a record, whatever its status.
    delegate.decodeShorturlKey("missing1");
    // Nil here comes from the missing field, not from the status.
    ASSERT_TRUE(journalReaches("log I shorturl: nil"));
    EXPECT_EQ(journal_.take(),
              (std::vector<std::string>{"log D decoding shorturl key \"missing1\"",
                                        "log I data: " + tervolo::logging::debugQuoted(shorturlReply(false)),
                                        "log I shorturl: nil"}));
    // The diagnostic starts with the missing key, holds a codingPath line, and ends with a
    // newline.
    EXPECT_EQ(output().rfind("Key 'modified' not found: ", 0), 0u) << output();
    EXPECT_NE(output().find("\ncodingPath: "), std::string::npos) << output();
    EXPECT_EQ(output().back(), '\n');

    delegate.decodeShorturlKey("binary12");
    ASSERT_TRUE(journalReaches("log I shorturl: nil"));
    const auto binary = journal_.take();
    EXPECT_NE(std::find(binary.begin(), binary.end(), "log I data: none"), binary.end());

    // A key holding "/" stays one segment of the lookup.
    delegate.decodeShorturlKey("abc/defg");
    // Waits for the 404's nil result before checking the target the server recorded.
    ASSERT_TRUE(journalReaches("log I shorturl: nil"));
    journal_.take();
    // The last recorded request shows the slash sent as %2F.
    EXPECT_EQ(server_.requests().back().target, "/apps/api/location/shorturl/abc%2Fdefg");

    // Nobody listens: the transport error's two lines, nothing more.
    tervolo::testsupport::LoopbackHTTPServer closed;
    // Takes the URL of a server that is then stopped, so connecting to it fails.
    apiBaseURL_ = closed.url();
    closed.stop();
    // This lookup goes to the closed server, because apiBaseURL is read at call time.
    delegate.decodeShorturlKey("abcdefgh");
    // Waits for at least three entries, since the error lines are written off the main thread.
    ASSERT_TRUE(tervolo::testsupport::eventually(
        [&] {
            std::lock_guard lock(journal_.mutex);
            return journal_.entries.size() >= 3;
        },
        std::chrono::seconds(10)));
    // Drains pending main-thread work, so any entry queued after the three would already show up
    // in the exact count.
    platform::RunLoop::runUntilIdle();
    entries = journal_.take();
    // Three entries: decoding, an empty response, and an error line with some text after its
    // prefix.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1], "log I decoding response: none");
    EXPECT_EQ(entries[2].rfind("log I decoding error: ", 0), 0u);
    EXPECT_GT(entries[2].size(), std::string("log I decoding error: ").size());
}

// The hand-over waits in 300 ms steps while the window, its root or the map
// view is missing, and reaches the screen exactly once; a root of another
// kind drops it.
TEST_F(IncomingActivityTest, HandOverWaitsForTheMapView) {
    // Virtual time lets the test step through the 300 ms retries exactly.
    tervolo::testsupport::VirtualClockScope time;
    AppDelegate delegate(incomingServices());
    // A record with only a title, enough for the screen's journal line.
    tervolo::points::Shorturl record;
    record.title = "Harbour";
    const std::string noRoot =
        "log I no root view controller so far, will retry to pass on shorturl in a bit";
    const std::string noMap = "log I no map view so far, will retry to pass on shorturl in a bit";

    // The window is not set yet, so the first wait is for the root; the map view is switched off
    // for later.
    screen_->mapView = false;
    // The first attempt runs at once and logs the missing root.
    delegate.passShorturlToMainViewController(record);
    EXPECT_EQ(journal_.take(), std::vector<std::string>{noRoot});
    // 0.299 s passes without a retry; one more millisecond reaches 0.3 s and fires one.
    time.advance(0.299);
    EXPECT_TRUE(journal_.take().empty());
    time.advance(0.001);
    EXPECT_EQ(journal_.take(), std::vector<std::string>{noRoot});
    // With the window set, the root is found but the map view is still missing.
    delegate.setWindow(window_.get());
    time.advance(0.3);
    time.advance(0.3);
    time.advance(0.3);
    // Three steps of 0.3 s each give three missing-map lines, one per retry.
    EXPECT_EQ(journal_.take(), (std::vector<std::string>{noMap, noMap, noMap}));
    // Once the map view exists, the next 0.3 s step hands the record over.
    screen_->mapView = true;
    time.advance(0.3);
    // The extra 3 s adds no second hand-over, which shows it happens exactly once.
    time.advance(3.0);
    EXPECT_EQ(journal_.take(), std::vector<std::string>{"screen handleIncomingShorturl Harbour"});

    // The identifier's hand-over is the same.
    delegate.setWindow(nullptr);
    // With no window, the identifier waits for the root as the record did, and logs "uuid" in its
    // line.
    delegate.passPointUUIDToMainViewController("UUID-1");
    delegate.setWindow(window_.get());
    time.advance(0.3);
    time.advance(3.0);
    EXPECT_EQ(
        journal_.take(),
        (std::vector<std::string>{"log I no root view controller so far, will retry to pass on uuid in a bit",
                                  "screen handleIncomingUUID UUID-1"}));

    // Waiting cannot make another root the map screen.
    platform::MainWindow other;
    // A window whose root is a plain controller, which mapScreenOf turns into no screen.
    other.setRootViewController(std::make_shared<platform::ViewController>());
    delegate.setWindow(&other);
    delegate.passShorturlToMainViewController(record);
    delegate.passPointUUIDToMainViewController("UUID-1");
    // Both hand-overs are dropped at once and logged; 3 s of waiting adds nothing.
    time.advance(3.0);
    EXPECT_EQ(journal_.take(),
              (std::vector<std::string>{"log I root view controller is not the map screen; dropping shorturl",
                                        "log I root view controller is not the map screen; dropping uuid"}));
    // No timers are left pending, so drops and finished hand-overs schedule no further retries.
    EXPECT_EQ(time.clock().pendingCount(), 0u);
}

// Links that come before the launch handler ends wait for it, in order;
// later ones are continued at once; what is no link of the program is logged.
TEST_F(IncomingActivityTest, LinksBeforeTheLaunchWaitForIt) {
    // The window is set before any links, so the only thing links wait for is the launch.
    AppDelegate delegate(incomingServices());
    delegate.setWindow(window_.get());
    // Links opened before the launch are held: the journal stays empty until application() runs.
    delegate.openLinks({"tervolo://point/A", "tervolo://point/B"});
    EXPECT_TRUE(journal_.take().empty());
    // The held links are handled during the launch, in the order they were opened.
    delegate.application(std::nullopt);
    std::vector<std::string> calls;
    for (const auto& entry : journal_.take()) {
        if (entry.rfind("screen ", 0) == 0) calls.push_back(entry);
    }
    // Only screen calls are compared; the launch steps between them are not.
    EXPECT_EQ(calls,
              (std::vector<std::string>{"screen handleIncomingUUID A", "screen handleIncomingUUID B"}));
    // After the launch, links are handled at once; the gopher link is not one the program opens.
    delegate.openLinks({"tervolo://point/C", "gopher://x/y"});
    const auto after = journal_.take();
    // The ignored link's line is the last entry, after C's hand-over.
    EXPECT_EQ(after.back(), "log I ignoring link the program does not open: \"gopher://x/y\"");
    EXPECT_NE(std::find(after.begin(), after.end(), "screen handleIncomingUUID C"), after.end());
}

// Links whose lookups find the queue full are dropped, and openLinks answers
// how many, so that a later start can tell its caller; a key that waits
// already is served by its lookup and not counted, nor are links that need
// no lookup.
TEST_F(IncomingActivityTest, OpenLinksCountsLookupsDroppedByAFullQueue) {
    using tervolo::backend::ShorturlLookupQueue;
    using tervolo::testsupport::CannedReply;
    // A gate that holds every server reply until release() opens it, so lookups stay in flight and
    // the queue fills.
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    // Any request without a route waits on the gate and then answers 404, ending the lookup
    // without a record.
    server_.setFallback([&](const tervolo::testsupport::RecordedRequest&) {
        std::unique_lock lock(mutex);
        // The predicate guards against wakeups before the gate is opened.
        released.wait(lock, [&] { return open; });
        return CannedReply::text("{}", 404);
    });
    // Opens the gate under the lock and wakes every blocked reply.
    const auto release = [&] {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        released.notify_all();
    };
    // The queue limits are chosen so that, as the comments below trace, one lookup runs and two
    // can wait.
    ShorturlLookupQueue queue(platform::URLSessionConfiguration::defaultConfiguration(), 1, 2);
    // The returned handle is kept for the whole test, and the delegate's lookups go into this
    // local queue, as the waiting() check below shows.
    auto replacement = platform::SharedInstance<ShorturlLookupQueue>::replaceForTesting(queue);
    // Built after the replacement, so the delegate sees the local queue.
    AppDelegate delegate(incomingServices());
    delegate.setWindow(window_.get());
    // Launching first makes openLinks handle links at once instead of holding them.
    delegate.application(std::nullopt);

    // One runs, one waits.
    EXPECT_EQ(
        delegate.openLinks({"https://s.example/aaaaaaaa", "https://s.example/bbbbbbbb", "tervolo://point/A"}),
        0u);
    // One more waits, "bbbbbbbb" waits already, two find no place.
    EXPECT_EQ(delegate.openLinks({"https://s.example/cccccccc", "https://s.example/bbbbbbbb",
                                  "https://s.example/dddddddd", "https://s.example/eeeeeeee"}),
              2u);
    // "bbbbbbbb" and "cccccccc" wait. "aaaaaaaa" is still in flight because its reply is held.
    EXPECT_EQ(queue.waiting(), 2u);
    // Each dropped key has its own log line; the tolerated duplicate "bbbbbbbb" has none.
    const auto entries = journal_.take();
    // Only the two dropped keys are checked, by searching for their exact lines.
    for (const char* key : {"dddddddd", "eeeeeeee"}) {
        EXPECT_NE(std::find(entries.begin(), entries.end(),
                            std::string("log I short-link lookup of \"") + key +
                                "\" dropped: too many lookups wait already"),
                  entries.end())
            << key;
    }
    // Opening the gate lets each held reply finish, so the queue can empty.
    release();
    // Waits until nothing runs or waits, so no lookup is still active at teardown.
    EXPECT_TRUE(tervolo::testsupport::eventually(
        [&] { return queue.inFlight() == 0 && queue.waiting() == 0; }, std::chrono::seconds(30)));
    // Three requests: aaaaaaaa, bbbbbbbb and cccccccc. The duplicate and the two dropped keys sent
    // none.
    EXPECT_EQ(server_.requestCount(), 3u);
}

// The gate: both save operations stamp the version; both restore operations
// agree only on an equal string stamp, and give the same answer.
TEST_F(IncomingActivityTest, RestorationGateTable) {
    // A stamp to store (or none), the running version (or none), and whether restoring is allowed.
    struct Case {
        const char* name;
        std::optional<platform::PropertyValue> stamp;
        std::optional<std::string> running;
        bool restores;
    };
    // Comparison is exact string equality. "2.0.1 " and "2.0" fail against "2.0.1" and "2.0.0",
    // and the number 201 fails against "201" because it is not a string. A missing stamp or a
    // missing running version also refuses.
    const std::vector<Case> cases = {
        {"equal", platform::PropertyValue("2.0.1"), "2.0.1", true},
        {"other version", platform::PropertyValue("2.0.1"), "2.0.2", false},
        {"trailing blank", platform::PropertyValue("2.0.1 "), "2.0.1", false},
        {"fewer components", platform::PropertyValue("2.0"), "2.0.0", false},
        {"no stamp", std::nullopt, "2.0.1", false},
        {"not a string", platform::PropertyValue(201), "201", false},
        {"version absent", platform::PropertyValue("2.0.1"), std::nullopt, false},
    };
    // Each case sets the version before building the delegate, whose applicationVersion service
    // reads version_ when called.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        version_ = c.running;
        AppDelegate delegate(incomingServices());
        // A fresh coder per case, holding at most the one stamp.
        platform::RestorationCoder coder;
        if (c.stamp) coder.encode("appVersion", *c.stamp);
        // The secure and plain questions must give the same answer for the same coder.
        EXPECT_EQ(delegate.applicationShouldRestoreSecureApplicationState(coder), c.restores);
        EXPECT_EQ(delegate.applicationShouldRestoreApplicationState(coder), c.restores);
        // The journal below shows that this third form logs the secure operation's name.
        EXPECT_EQ(delegate.shouldRestoreApplicationState(coder), c.restores);
        // Three lines per case whatever the answer, so a refused restore is still logged.
        EXPECT_EQ(journal_.take(),
                  (std::vector<std::string>{"log I application(_:shouldRestoreSecureApplicationState:)",
                                            "log I application(_:shouldRestoreApplicationState:)",
                                            "log I application(_:shouldRestoreSecureApplicationState:)"}));
    }
    // Saving is checked with and without a running version.
    for (const std::optional<std::string>& running :
         {std::optional<std::string>("2.0.1"), std::optional<std::string>()}) {
        SCOPED_TRACE(running.value_or("no version"));
        version_ = running;
        AppDelegate delegate(incomingServices());
        platform::RestorationCoder plain;
        platform::RestorationCoder secure;
        // Both save operations answer true, even when no version is known.
        EXPECT_TRUE(delegate.applicationShouldSaveApplicationState(plain));
        EXPECT_TRUE(delegate.applicationShouldSaveSecureApplicationState(secure));
        // Plain and secure saves write identical contents.
        EXPECT_EQ(plain.values(), secure.values());
        EXPECT_EQ(plain.decode<std::string>("appVersion"), running);
        // Without a version nothing is written, not even an empty stamp.
        EXPECT_EQ(plain.values().size(), running ? 1u : 0u);
        EXPECT_EQ(journal_.take(),
                  (std::vector<std::string>{
                      "log I application(_:shouldSaveApplicationState:)", "log I saveWithCoder(_:)",
                      "log I application(_:shouldSaveSecureApplicationState:)", "log I saveWithCoder(_:)"}));
    }
}

// A controller that keeps one value across a restart.
class RestorableScreen : public platform::ViewController {
  public:
    // The restoration identifier is what the archive uses to match this controller's saved state
    // when restoring.
    RestorableScreen() { setRestorationIdentifier("Map"); }
    // Saves the style under "mapStyle"; the restore reads the same key.
    void encodeRestorableState(platform::RestorationCoder& coder) override {
        coder.encode("mapStyle", style);
    }
    void decodeRestorableState(const platform::RestorationCoder& coder) override {
        // Stays empty if the archive never calls this method, which is how the test tells a
        // refused restore from a made one.
        restored = coder.decode<int64_t>("mapStyle");
    }
    // The value to save; the test sets 3.
    int64_t style = 0;
    // Empty until a restore has happened.
    std::optional<int64_t> restored;
};

// Saved when the program loses the focus, restored by the next run of the
// same version, not by another version's.
TEST_F(IncomingActivityTest, SaveRestartRestoreRoundTrip) {
    // The archive file lives in a temporary folder that is removed with the test.
    tervolo::testsupport::TemporaryFolder home;
    // A path inside that folder; the file is shared by the save block and the later runs.
    const std::string file = home.file("RestorationState.json");
    {
        // Shared ownership, because the archive is handed the delegate as its delegate.
        auto delegate = std::make_shared<AppDelegate>(incomingServices());
        auto screen = std::make_shared<RestorableScreen>();
        screen->style = 3;
        platform::MainWindow window;
        window.setRootViewController(screen);
        platform::RestorationArchive archive(file);
        // The delegate decides whether saving and restoring go ahead; it stamps the version
        // version_ held at the time, "2.0.1".
        archive.setDelegate(delegate);
        // Registers the archive to save when focus is lost or the program quits.
        archive.saveOnResignActiveAndQuit();
        // Posted on the default centre, not the fixture's, since that is where the archive
        // listens; leaving the block then ends this run.
        platform::NotificationCenter::defaultCenter().post(
            platform::kDesktopApplicationDidResignActiveNotification, nullptr, {});
    }
    // Only the secure save is asked for, and its state is written once.
    EXPECT_EQ(journal_.take(),
              (std::vector<std::string>{"log I application(_:shouldSaveSecureApplicationState:)",
                                        "log I saveWithCoder(_:)"}));
    // The other version tries first and is refused. The same file still restores afterwards for
    // 2.0.1, so a refused restore does not consume the saved state.
    for (const std::string running : {"2.0.2", "2.0.1"}) {
        SCOPED_TRACE(running);
        version_ = running;
        auto delegate = std::make_shared<AppDelegate>(incomingServices());
        auto screen = std::make_shared<RestorableScreen>();
        platform::RestorationArchive archive(file);
        archive.setDelegate(delegate);
        // Only the matching version restores, and its screen then holds the saved 3.
        EXPECT_EQ(archive.restore({screen}), running == "2.0.1");
        EXPECT_EQ(screen->restored, running == "2.0.1" ? std::optional<int64_t>(3) : std::nullopt);
        // Once per run.
        EXPECT_FALSE(archive.restore({screen}));
        // One question per run: the second restore call is answered without asking the delegate
        // again.
        EXPECT_EQ(journal_.take(),
                  std::vector<std::string>{"log I application(_:shouldRestoreSecureApplicationState:)"});
    }
}

}  // namespace
