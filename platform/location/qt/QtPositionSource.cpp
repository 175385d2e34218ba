/*
 * Adapts a Qt QGeoPositionInfoSource to the platform's PositionSource. make picks a Qt plugin
 * source. The constructor routes Qt's position and error signals into whichever Listener
 * setListener last stored. start and stop drive Qt's updates, with running_ keeping startUpdates
 * and stopUpdates from repeating. locationFrom turns each valid QGeoPositionInfo into a
 * CLLocation, with -1 for each measure Qt does not supply, and installAsDefault registers a
 * factory that replays an NMEA file when TERVOLO_NMEA_FILE is set and otherwise builds a Qt
 * source.
 */
#include "platform/location/qt/QtPositionSource.hpp"

#include <QGeoPositionInfoSource>

#include <cmath>
#include <cstdlib>

#include "platform/dispatch/Environment.hpp"
#include "platform/foundation/OSLog.hpp"
#include "platform/location/CLError.hpp"
#include "platform/location/NMEAReplaySource.hpp"

namespace platform {

std::shared_ptr<QtPositionSource> QtPositionSource::make(const std::string& plugin) {
    // An empty plugin name asks Qt for its default source; any other name asks for that named
    // plugin. Either call can return null when no such source exists, and make then returns null
    // instead of an object.
    QGeoPositionInfoSource* source =
        plugin.empty() ? QGeoPositionInfoSource::createDefaultSource(nullptr)
                       : QGeoPositionInfoSource::createSource(QString::fromStdString(plugin), nullptr);
    if (source == nullptr) return nullptr;
    return std::shared_ptr<QtPositionSource>(new QtPositionSource(source));
}

// Both connections use source_ as their context object, so deleting source_ in the destructor also
// breaks them. listener_ is read at each signal, so a listener set after construction still
// receives every later update.
QtPositionSource::QtPositionSource(QGeoPositionInfoSource* source) : source_(source) {
    QObject::connect(source_, &QGeoPositionInfoSource::positionUpdated, source_,
                     [this](const QGeoPositionInfo& info) {
                         // Invalid infos are dropped, and so is every fix while no fix callback is
                         // set.
                         if (!info.isValid() || !listener_.fix) return;
                         listener_.fix(locationFrom(info));
                     });
    QObject::connect(source_, &QGeoPositionInfoSource::errorOccurred, source_,
                     [this](QGeoPositionInfoSource::Error error) {
                         if (error == QGeoPositionInfoSource::NoError) return;
                         // A refused access is reported twice, first as a denied authorization and
                         // then as a denied error, each only if its callback is set.
                         if (error == QGeoPositionInfoSource::AccessError) {
                             if (listener_.authorization)
                                 listener_.authorization(CLAuthorizationStatus::denied);
                             if (listener_.error) {
                                 listener_.error(CLError::make(CLError::denied,
                                                               "Access to the position service was refused"));
                             }
                             return;
                         }
                         // Every other error maps to locationUnknown; only the message tells a
                         // closed service from a failed one.
                         if (listener_.error) {
                             listener_.error(CLError::make(CLError::locationUnknown,
                                                           error == QGeoPositionInfoSource::ClosedError
                                                               ? "The position service closed"
                                                               : "The position service failed"));
                         }
                     });
}

QtPositionSource::~QtPositionSource() {
    source_->stopUpdates();
    delete source_;
}

void QtPositionSource::setListener(Listener listener) {
    listener_ = std::move(listener);
}

// Method and interval are applied on every call, so calling start again while running changes the
// settings without a second startUpdates.
void QtPositionSource::start(const Settings& settings) {
    source_->setPreferredPositioningMethods(settings.preferSatellites
                                                ? QGeoPositionInfoSource::AllPositioningMethods
                                                : QGeoPositionInfoSource::NonSatellitePositioningMethods);
    source_->setUpdateInterval(settings.updateIntervalMilliseconds);
    if (!running_) {
        running_ = true;
        source_->startUpdates();
    }
}

void QtPositionSource::stop() {
    // stop does nothing unless start ran, so repeated calls stop Qt only once.
    if (!running_) return;
    running_ = false;
    source_->stopUpdates();
}

CLLocation QtPositionSource::locationFrom(const QGeoPositionInfo& info) {
    // A missing or non-finite attribute becomes -1, the CLLocation value for an unknown measure.
    auto attribute = [&](QGeoPositionInfo::Attribute which) {
        if (!info.hasAttribute(which)) return -1.0;
        const double value = info.attribute(which);
        return std::isfinite(value) ? value : -1.0;
    };
    const QGeoCoordinate coordinate = info.coordinate();
    const bool hasAltitude =
        coordinate.type() == QGeoCoordinate::Coordinate3D && std::isfinite(coordinate.altitude());
    double verticalAccuracy = attribute(QGeoPositionInfo::VerticalAccuracy);
    // Without a finite 3D altitude a vertical accuracy means nothing, so it is forced to -1 while
    // the altitude falls back to 0.
    if (!hasAltitude) verticalAccuracy = -1;
    // Milliseconds since 1970 become seconds and are then shifted onto Date's reference by
    // subtracting Date::kUnixOffset. For example, a timestamp kUnixOffset + 100 seconds after 1970
    // gives Date{100}.
    const double unixSeconds = static_cast<double>(info.timestamp().toMSecsSinceEpoch()) / 1000.0;
    return CLLocation(CLLocationCoordinate2D{coordinate.latitude(), coordinate.longitude()},
                      hasAltitude ? coordinate.altitude() : 0.0,
                      attribute(QGeoPositionInfo::HorizontalAccuracy), verticalAccuracy,
                      attribute(QGeoPositionInfo::Direction), attribute(QGeoPositionInfo::GroundSpeed),
                      Date{unixSeconds - Date::kUnixOffset});
}

void QtPositionSource::installAsDefault() {
    setPositionSourceFactory([]() -> std::shared_ptr<PositionSource> {
        // The variable is read each time the factory runs, not when it is installed.
        const auto variable = Environment::nonEmptyValue("TERVOLO_NMEA_FILE");
        if (variable) {
            const std::string& track = *variable;
            // Our own reader, not Qt's NMEA plugin: it dates tracks of GGA
            // sentences alone, rolls over at midnight, gives fixes their
            // accuracy from HDOP and loses no fix next to a broken sentence.
            auto source = NMEAReplaySource::make(track);
            // A track that cannot be replayed is logged and yields no source at all; this branch
            // never falls back to Qt.
            if (!source.ok()) {
                OSLog::defaultLog()->write(OSLogType::Error,
                                           std::string("TERVOLO_NMEA_FILE: cannot replay ") + track + ": " +
                                               source.error().description);
                return nullptr;
            }
            return std::move(source).value();
        }
        // Without the variable, a Qt source is built through make's default argument; it is null
        // when Qt offers none.
        return make();
    });
}

}  // namespace platform
