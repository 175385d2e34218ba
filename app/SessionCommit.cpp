#include "app/SessionCommit.hpp"

#include <QApplication>
#include <QSessionManager>

#include "logging/QLLogging.hpp"
#include "platform/ui/MainWindow.hpp"
#include "platform/ui/RestorationArchive.hpp"

namespace tervolo::app {

namespace {

// Qt's session manager as the request. Qt's X11 side ends a granted interaction itself once the
// commitDataRequest handlers return, telling the manager then whether the logout is cancelled; a
// release() before would end it as "not cancelled", and the cancel would need a second, error
// interaction of Qt's own.
class ManagerRequest final : public SessionSaveRequest {
  public:
    explicit ManagerRequest(QSessionManager& manager) : manager_(manager) {}
    bool allowsErrorInteraction() override { return manager_.allowsErrorInteraction(); }
    void cancel() override { manager_.cancel(); }

  private:
    QSessionManager& manager_;
};

}  // namespace

bool commitSessionData(platform::RestorationArchive& archive) {
    bool written = true;
    for (platform::MainWindow* window : platform::MainWindow::windows())
        written = window->controllersAgreeToClose() && written;
    // The state after the sheets: a sheet that saved may have changed what the map shows. A file
    // that cannot be written is logged by the archive; the next save tries again.
    if (!archive.saveAllWindows())
        QLLogInfo("the map's and the window's state was not saved for the session; the session goes on");
    return written;
}

void answerSessionSaveRequest(platform::RestorationArchive& archive, SessionSaveRequest& request) {
    QLLogInfo("the session manager asks for the program's data, saving it");
    if (commitSessionData(archive)) return;
    QLLogError("an edit could not be saved for the session's end");
    // An edit that cannot be written is an error to tell the person of: the manager grants that
    // interaction where it grants any, and where it lets only errors be told.
    if (!request.allowsErrorInteraction()) {
        QLLogError("the session manager lets the program ask nothing: the edit stays unsaved on its sheet");
        return;
    }
    QLLogInfo("cancelling the logout, so that the reason on the sheet is seen");
    request.cancel();
}

void commitWhenTheSessionEnds(std::shared_ptr<platform::RestorationArchive> archive) {
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (application == nullptr) return;
    QObject::connect(application, &QGuiApplication::commitDataRequest, application,
                     [archive](QSessionManager& manager) {
                         ManagerRequest request(manager);
                         answerSessionSaveRequest(*archive, request);
                     });
}

}  // namespace tervolo::app
