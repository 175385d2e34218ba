/*
 * Connects Qt's QNetworkInformation to the program's platform::NetworkReachability port. statusOf
 * translates Qt's reachability values into the port's statuses. The feed function loads a backend
 * once, reports the current status, and then reports every change through a connection on the
 * information object's reachabilityChanged signal.
 */
#include "app/DesktopNetworkReachability.hpp"

#include <QNetworkInformation>
#include <QObject>

#include <string>

#include "logging/QLLogging.hpp"
#include "platform/net/NetworkReachability.hpp"

namespace tervolo::app {

namespace {

// Unknown, and any value not listed, falls through to Status::unknown.
platform::NetworkReachability::Status statusOf(QNetworkInformation::Reachability reachability) {
    using Status = platform::NetworkReachability::Status;
    switch (reachability) {
        case QNetworkInformation::Reachability::Disconnected:
            return Status::disconnected;
        case QNetworkInformation::Reachability::Local:
            return Status::local;
        case QNetworkInformation::Reachability::Site:
            return Status::site;
        case QNetworkInformation::Reachability::Online:
            return Status::online;
        case QNetworkInformation::Reachability::Unknown:
            break;
    }
    return Status::unknown;
}

}  // namespace

void feedNetworkReachabilityFromDesktop() {
    // The flag is set before the backend is loaded, so a failed load is not retried by later
    // calls.
    static bool fed = false;
    if (fed) return;
    fed = true;
    // NetworkManager's backend first (Linux's default); without NetworkManager
    // any backend that tells reachability (GLib's network monitor follows
    // the kernel's routes).
    if (!QNetworkInformation::loadDefaultBackend() &&
        !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        QLLogInfo("No network information backend: reachability changes are not followed");
        return;
    }
    // Only reached after a backend has loaded, when the instance exists.
    QNetworkInformation* information = QNetworkInformation::instance();
    QLLogInfo("Network reachability from the " + information->backendName().toStdString() + " backend");
    platform::NetworkReachability::shared().report(statusOf(information->reachability()));
    // Delivered on the main thread, where the information object lives.
    QObject::connect(
        information, &QNetworkInformation::reachabilityChanged, information,
        [](QNetworkInformation::Reachability reachability) {
            // Logs the port's status as its integer value.
            QLLogInfo("Network reachability changed to " + std::to_string(int(statusOf(reachability))));
            platform::NetworkReachability::shared().report(statusOf(reachability));
        });
}

}  // namespace tervolo::app
