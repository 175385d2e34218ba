/*
 * Supplies the QApplication that widget tests need, either once for the whole binary or scoped to
 * an object, and reruns one test in a child process at pixel ratio 2.
 */
#include "testsupport/ui/TestApplication.hpp"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace tervolo::testsupport {

namespace {

// QApplication keeps references to its argc and argv for its whole life, and
// at most one exists at a time: one static set serves every application made here.
std::unique_ptr<QApplication> makeApplication(const char* name) {
    // argc is reset on every call because QApplication may rewrite it when it takes its own
    // arguments.
    static int argc = 1;
    static char programName[128];
    static char* argv[] = {programName, nullptr};
    // Names longer than 127 characters are cut; the last byte is never written and stays zero.
    std::strncpy(programName, name, sizeof programName - 1);
    argc = 1;
    return std::make_unique<QApplication>(argc, argv);
}

}  // namespace

QApplication& sharedTestApplication(const char* name) {
    // Runs once, so name matters only on the first call; release() keeps the application alive
    // until the process ends.
    static QApplication* application = [name] {
        if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return existing;
        return makeApplication(name).release();
    }();
    return *application;
}

bool runsAtRatioTwo(const char* testFilter) {
    // The marker variable identifies the child run, which goes on with the test instead of
    // starting another run.
    if (std::getenv("TERVOLO_RATIO_TWO_RUN") != nullptr) return true;
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("TERVOLO_RATIO_TWO_RUN"), QStringLiteral("1"));
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=") + QString::fromUtf8(testFilter)});
    EXPECT_TRUE(run.waitForFinished(240000)) << "the run at ratio 2 did not end";
    const std::string output = run.readAll().toStdString();
    EXPECT_EQ(run.exitCode(), 0) << output;
    // The child must report exactly one passed test, so testFilter has to name a single test.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    return false;
}

ScopedTestApplication::ScopedTestApplication(const char* name) {
    // When an application already exists, owned_ stays empty and destroying this object leaves
    // that application alone.
    if (!QCoreApplication::instance()) owned_ = makeApplication(name);
}

ScopedTestApplication::~ScopedTestApplication() = default;

}  // namespace tervolo::testsupport
