#pragma once

// Steps run on the event loop of a program composed as runProgram composes it, for tests that run
// the whole program in a process of its own: one step after the other, each when the step before
// has had its effect. Main thread only.

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "logging/QLLog.hpp"
#include "mapscreen/MainViewController.hpp"
#include "platform/ui/ApplicationMain.hpp"
#include "platform/ui/MainWindow.hpp"

namespace tervolo::app::tests {

class ProgramScript {
  public:
    using Step = std::function<bool()>;  // true once done

    void add(Step step) { steps_.push_back(std::move(step)); }

    // Starts on the running loop, a step tried every 50 ms. A script whose steps, and the end they
    // lead to, have not come after `patience` tries says where it stopped, with `state`'s words
    // after it, and ends the process with 4.
    void start(int patience = 600, std::function<std::string()> state = {}) {
        auto* timer = new QTimer(QCoreApplication::instance());
        QObject::connect(timer, &QTimer::timeout, timer, [this, patience, state = std::move(state)] {
            if (++ticks_ > patience) {
                const std::string words = state ? " (" + state() + ")" : std::string();
                if (next_ >= steps_.size()) {
                    std::fprintf(stderr, "the program did not end after the last step%s\n", words.c_str());
                } else {
                    std::fprintf(stderr, "the script stopped at step %zu of %zu%s\n", next_ + 1,
                                 steps_.size(), words.c_str());
                }
                std::fflush(stderr);
                std::_Exit(4);
            }
            if (next_ < steps_.size() && steps_[next_]()) ++next_;
        });
        timer->start(50);
    }

    // Runs the program `configuration` composes to its end, `start` called on its loop as soon as the
    // application is made (where a script starts); the log flushed after. The application main's
    // status.
    static int runToTheEnd(platform::ApplicationMainConfiguration configuration, char** argv,
                           const std::function<void()>& start) {
        const auto created = configuration.applicationCreated;
        configuration.applicationCreated = [&](QApplication& application) {
            created(application);
            start();
        };
        int argc = 1;
        const int status = platform::applicationMain(argc, argv, std::move(configuration));
        logging::QLLog::sharedInstance().flushLog();
        return status;
    }

    // The program's window, none before it is made.
    static platform::MainWindow* window() {
        const auto windows = platform::MainWindow::windows();
        return windows.empty() ? nullptr : windows.front();
    }
    // Its map screen.
    static mapscreen::MainViewController* screen() {
        platform::MainWindow* shown = window();
        return shown ? dynamic_cast<mapscreen::MainViewController*>(shown->rootViewController().get())
                     : nullptr;
    }

  private:
    std::vector<Step> steps_;
    size_t next_ = 0;
    int ticks_ = 0;
};

}  // namespace tervolo::app::tests
