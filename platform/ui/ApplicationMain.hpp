#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/ApplicationDelegate.hpp"

class QApplication;

namespace platform {

class ApplicationLifecycle;
class MainWindow;
class ViewController;

// What the application main is given by the program.
struct ApplicationMainConfiguration {
    // The desktop entry the running program belongs to (its name without ".desktop").
    std::string desktopFileName = "org.tervolo.TervoloNG";
    // Right after the application object exists, before anything else is made.
    std::function<void(QApplication&)> applicationCreated;
    // Makes the one delegate (required).
    std::function<std::shared_ptr<ApplicationDelegate>()> makeDelegate;
    // Makes the window's root view controller; none leaves the window empty.
    std::function<std::shared_ptr<ViewController>()> makeRootViewController;
    // Title, size and the like, before the window is handed to the delegate.
    std::function<void(MainWindow&)> configureWindow;
    // After the launch handler, right before the window is first shown (the
    // restorable state is handed to the screens here).
    std::function<void(MainWindow&)> willShowWindow;
    // The options the program was started with.
    std::optional<LaunchOptions> launchOptions;
    // Told once the lifecycle source exists (the services that follow the
    // application's activity subscribe here).
    std::function<void(ApplicationLifecycle&)> lifecycleCreated;
    // Asked after each step of the start-up (the application object, the
    // delegate, the window with its root, the launch handler, willShowWindow):
    // true stops the start-up there, for a program asked to end while it
    // starts. The window is then never shown and the event loop runs only to
    // end at once with status 0, so everything that runs on a quit runs
    // (aboutToQuit's handlers, afterRun). None: never stopped.
    std::function<bool()> startUpInterrupted;
    // Right after the event loop returned, while the window still exists
    // (the end takes its time from here).
    std::function<void()> loopEnded;
    // Once the window and its views are destroyed.
    std::function<void()> windowGone;
    // After the event loop has ended, with its exit status, while the
    // application object still exists (the log's queued records are written
    // here, and the program's background work ended).
    std::function<void(int status)> afterRun;
};

// The program's entry into the application object, in this order: makes the
// QApplication with its desktop file name, installs the Qt event loop as the
// main queue's executor, makes the delegate, builds the main window with its
// root view controller, gives the window to the delegate, runs the launch
// handler with the options, calls `willShowWindow`, shows the window (unless `startUpInterrupted`
// said to stop), runs the event loop, and after
// it ends runs `loopEnded`, destroys the window, runs `windowGone`, stops the
// main queue's executor and runs `afterRun`. The lifecycle
// source turns Qt's state changes into the delegate's activity handlers from
// before the window is shown. Answers the event loop's exit status. Main
// thread; `argc` and `argv` must outlive the call (Qt keeps them).
int applicationMain(int& argc, char** argv, ApplicationMainConfiguration configuration);

}  // namespace platform
