#pragma once

#include <QApplication>

#include <memory>

namespace tervolo::testsupport {

// The Qt application a widget test needs (fonts, widgets, painting). Test
// binaries differ in whether one application lives for the whole run or each
// test gets a fresh one; both forms reuse an application that exists already.
// Main thread only. `name` is the program name the application reports.

// The binary's one application, made at the first call and never destroyed.
QApplication& sharedTestApplication(const char* name);

// The screen's pixel ratio is fixed when the application starts: a test that needs ratio 2 runs again
// in a second run of this program with QT_SCALE_FACTOR=2, `testFilter` naming it. True in that run,
// where the test goes on; in the first, it waits for the second run and reports its failures, and
// returns false.
bool runsAtRatioTwo(const char* testFilter);

// An application for the lifetime of this object, made only when none exists
// (and then destroyed with it), so tests that make their own still can.
class ScopedTestApplication {
  public:
    explicit ScopedTestApplication(const char* name);
    ~ScopedTestApplication();
    ScopedTestApplication(const ScopedTestApplication&) = delete;
    ScopedTestApplication& operator=(const ScopedTestApplication&) = delete;

  private:
    std::unique_ptr<QApplication> owned_;
};

}  // namespace tervolo::testsupport
