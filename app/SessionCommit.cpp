#include "app/SessionCommit.hpp"

#include <QApplication>
#include <QSessionManager>

#include "logging/QLLogging.hpp"
#include "platform/ui/MainWindow.hpp"
#include "platform/ui/RestorationArchive.hpp"

namespace tervolo::app {

bool commitSessionData(platform::RestorationArchive& archive) {
    bool written = true;
    for (platform::MainWindow* window : platform::MainWindow::windows())
        written = window->controllersAgreeToClose() && written;
    // The state after the sheets: a sheet that saved may have changed what the map shows.
    written = archive.saveAllWindows() && written;
    return written;
}

void commitWhenTheSessionEnds(std::shared_ptr<platform::RestorationArchive> archive) {
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (application == nullptr) return;
    QObject::connect(application, &QGuiApplication::commitDataRequest, application,
                     [archive](QSessionManager& manager) {
                         QLLogInfo("the session manager asks for the program's data, saving it");
                         if (commitSessionData(*archive)) return;
                         QLLogError("not everything could be saved for the session's end");
                         if (manager.allowsInteraction()) {
                             manager.cancel();
                             manager.release();
                         }
                     });
}

}  // namespace tervolo::app
