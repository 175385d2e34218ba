// The search controller's query flow: the pending search and the answer wait,
// the two sources and their answers, the merged list, the table's height, and
// the network-usage count behind the spinner.

#include "search/ui/QuovaLocationSearchController.hpp"

#include <QRectF>
#include <QWidget>

#include <algorithm>
#include <any>

#include "logging/LoggerMetadataValue.hpp"
#include "logging/QLLogging.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/Timer.hpp"
#include "platform/location/CLError.hpp"
#include "platform/text/Numbers.hpp"
#include "platform/ui/KeyboardNotifications.hpp"
#include "points/QuovaMapPointStore.hpp"
#include "search/GeocoderPlacemark.hpp"
#include "search/SearchResultMerge.hpp"

namespace tervolo::search {

namespace {

// Titles come from the geocoders' replies: each is quoted for the log, so a
// title cannot end its record and start a forged one.
std::string describeList(const std::vector<std::string>& list) {
    std::string text = "[";
    for (size_t i = 0; i < list.size(); ++i) text += (i ? ", " : "") + logging::debugQuoted(list[i]);
    return text + "]";
}

std::string describePlaces(const std::vector<points::QuovaPlacemark>& places) {
    std::vector<std::string> titles;
    titles.reserve(places.size());
    for (const auto& place : places) titles.push_back(place.title);
    return describeList(titles);
}

}  // namespace

// ---- Pending search and answer wait ------------------------------------------------

void QuovaLocationSearchController::cancelPendingSearch() {
    if (searchDelayTimer_) searchDelayTimer_->invalidate();
    searchDelayTimer_.reset();
}

void QuovaLocationSearchController::cancelAnswerWait() {
    if (answerWaitTimer_) answerWaitTimer_->invalidate();
    answerWaitTimer_.reset();
    answerWaitOver_ = false;
}

void QuovaLocationSearchController::answerWaitEnded() {
    answerWaitTimer_.reset();
    answerWaitOver_ = true;
    if (appleSource_ == SourceState::working || backendSource_ == SourceState::working) {
        QLLogInfo("a source has not answered in time - showing what was found");
    }
    // A source still at work ends its turn of the spinner here; its answer, when it comes, is listed.
    if (appleUsesNetwork_ && appleSource_ == SourceState::working) {
        appleUsesNetwork_ = false;
        stopUsingNetworkForDomain(kAppleGeocoderDomain);
    }
    // The backend's search goes on (a start that failed is tried again for a while) without the spinner.
    if (backendUsesNetwork_ && backendSource_ == SourceState::working) {
        backendUsesNetwork_ = false;
        stopUsingNetworkForDomain(kQuovaGeocoderDomain);
    }
    mergeResults();
}

bool QuovaLocationSearchController::hasPendingSearch() const {
    return searchDelayTimer_ && searchDelayTimer_->isValid();
}

// ---- Query flow -------------------------------------------------------------------

std::optional<platform::CLLocationCoordinate2D> QuovaLocationSearchController::mapCenter() const {
    return parent_ ? parent_->mapCenter() : std::nullopt;
}

void QuovaLocationSearchController::startGeocoding(const std::string& searchString) {
    platform::CLLocationCoordinate2D userLocation = platform::kCLLocationCoordinate2DInvalid;
    platform::CLLocationCoordinate2D center = platform::kCLLocationCoordinate2DInvalid;
    std::optional<platform::CLLocationCoordinate2D> regionCenter;

    if (auto mapViewCenter = mapCenter()) {
        QLLogInfo("using mapView centerCoordinate for SearchController");
        center = *mapViewCenter;
        regionCenter = center;
        if (dependencies_.logMapCenterAddress) {
            if (!centerGeocoder_) centerGeocoder_ = std::make_unique<platform::CLGeocoder>();
            centerGeocoder_->reverseGeocodeLocation(
                platform::CLLocation(center.latitude, center.longitude),
                [](std::optional<std::vector<platform::CLPlacemark>> placemarks,
                   std::optional<platform::Error>) {
                    if (placemarks && !placemarks->empty()) {
                        QLLogInfo("location at center: " +
                                  logging::debugQuoted(placemarks->front().name.value_or("")));
                    }
                });
        } else {
            QLLogDebug("reverse geocoding of the map centre skipped");
        }
    }
    if (auto best = dependencies_.bestKnownLocation ? dependencies_.bestKnownLocation() : std::nullopt) {
        QLLogInfo("LocationServices delivered valid location to SearchController");
        userLocation = best->coordinate();
        if (!regionCenter) regionCenter = userLocation;
    }
    if (!iOSGeocoder_) iOSGeocoder_ = std::make_unique<platform::CLGeocoder>();
    if (regionCenter) {
        platform::CLCircularRegion region{*regionCenter, kGeocoderRegionRadius, "surroundingRegion"};
        QLLogInfo("Starting geocoding for search string " + logging::debugQuoted(searchString));
        startUsingNetworkForDomain(kAppleGeocoderDomain);
        appleUsesNetwork_ = true;
        appleSource_ = SourceState::working;
        std::weak_ptr<QuovaLocationSearchController> weak = weak_from_this();
        iOSGeocoder_->geocodeAddressString(
            searchString, region,
            [weak](std::optional<std::vector<platform::CLPlacemark>> placemarks,
                   std::optional<platform::Error> error) {
                if (auto self = weak.lock()) self->geoHandler(std::move(placemarks), std::move(error));
            });
    }
    startQuovaGeocoding(searchString, center, userLocation);
    cancelAnswerWait();
    std::weak_ptr<QuovaLocationSearchController> weak = weak_from_this();
    answerWaitTimer_ = platform::Timer::scheduled(kAnswerWait, false, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->answerWaitEnded();
    });
    mergeResults();
}

void QuovaLocationSearchController::startQuovaGeocoding(const std::string& searchString,
                                                        platform::CLLocationCoordinate2D center,
                                                        platform::CLLocationCoordinate2D userLocation) {
    if (!quovaGeocoder_) quovaGeocoder_ = dependencies_.makeBackendSearch();
    endBackendSearch();
    startUsingNetworkForDomain(kQuovaGeocoderDomain);
    backendUsesNetwork_ = true;
    backendSource_ = SourceState::working;
    std::weak_ptr<QuovaLocationSearchController> weak = weak_from_this();
    quovaGeocoder_->geocodeAddressString(searchString, center, userLocation,
                                         [weak](std::optional<std::vector<points::QuovaPlacemark>> placemarks,
                                                bool done, std::optional<platform::Error> error) {
                                             if (auto self = weak.lock())
                                                 self->backendHandler(std::move(placemarks), done,
                                                                      std::move(error));
                                         });
}

void QuovaLocationSearchController::endBackendSearch() {
    if (!quovaGeocoder_) return;
    // In every state, a failed start waiting for its retry included: a
    // search left running would start again and answer under other text.
    if (backendUsesNetwork_ || quovaGeocoder_->isSearching()) quovaGeocoder_->cancel();
    // A cancelled search never calls its handler, so its turn of the spinner ends here.
    if (backendUsesNetwork_) {
        backendUsesNetwork_ = false;
        stopUsingNetworkForDomain(kQuovaGeocoderDomain);
    }
}

void QuovaLocationSearchController::backendHandler(
    std::optional<std::vector<points::QuovaPlacemark>> placemarks, bool done,
    std::optional<platform::Error> error) {
    if (done && backendUsesNetwork_) {
        backendUsesNetwork_ = false;
        stopUsingNetworkForDomain(kQuovaGeocoderDomain);
    }
    if (error) {
        QLLogInfo("error: " + logging::debugQuoted(error->description));
        // The search ended without a reply (start or polling limit). One
        // that listed places before has answered all the same.
        if (done && backendSource_ != SourceState::answered) {
            backendSource_ = SourceState::failed;
            mergeResults();
        }
        return;
    }
    if (placemarks && !placemarks->empty()) {
        QLLogInfo("places: " + describePlaces(*placemarks));
        backendSource_ = SourceState::answered;
        resultsFromBackend_ = std::move(*placemarks);
        mergeResults();
        return;
    }
    QLLogInfo("No places received from backend, nothing to do.");
    if (done && backendSource_ != SourceState::answered) {
        backendSource_ = SourceState::answered;
        // A notice that named it goes.
        mergeResults();
    }
}

void QuovaLocationSearchController::geoHandler(std::optional<std::vector<platform::CLPlacemark>> placemarks,
                                               std::optional<platform::Error> error) {
    // Its turn of the spinner may have ended with the answer wait or the search.
    if (appleUsesNetwork_) {
        appleUsesNetwork_ = false;
        stopUsingNetworkForDomain(kAppleGeocoderDomain);
    }
    if (error) {
        QLLogInfo("geoHandler called with error " + logging::debugQuoted(error->description));
        const bool platformError = error->domain == platform::CLError::domain;
        if (platformError && error->code == platform::CLError::geocodeCanceled) return;
        // "Found no result" is the geocoder's answer that there are no places.
        if (platformError && error->code == platform::CLError::geocodeFoundNoResult) {
            appleSource_ = SourceState::answered;
            mergeResults();  // a notice that named it goes
            return;
        }
        appleSource_ = SourceState::failed;
        mergeResults();
        return;
    }
    appleSource_ = SourceState::answered;
    if (!placemarks) {
        QLLogInfo("Geocoding completed without results - clearing results.");
        resultsFromApple_.clear();
        // The merge sizes the table for what the other sources listed; a
        // collapse to 0 here would hide their results.
        mergeResults();
        return;
    }
    if (placemarks->empty()) {
        mergeResults();  // a notice that named it goes
        return;
    }
    QLLogInfo("Geocoding found " + std::to_string(placemarks->size()) + " places:");
    std::vector<points::QuovaPlacemark> converted;
    for (const auto& placemark : *placemarks) {
        if (auto place = makeQuovaPlacemark(placemark)) converted.push_back(std::move(*place));
    }
    QLLogInfo(describePlaces(converted));
    resultsFromApple_ = std::move(converted);
    mergeResults();
}

void QuovaLocationSearchController::mergeResults() {
    std::vector<points::QuovaPlacemark> own;
    if (searchBar_ && !searchBar_->text().isEmpty()) {
        const std::string filter = trimmingWhitespaceAndLineBreaks(searchBar_->text().toStdString());
        own = ownPointResults(points::QuovaMapPointStore::shared().validPointsWithFilter(filter));
    }
    allResults_ = mergeSearchResults(resultsFromBackend_, resultsFromApple_, std::move(own), mapCenter());
    setSearchTableHeight(allResults_.size());
    if (tableView_) tableView_->reloadData();
}

void QuovaLocationSearchController::clearResults() {
    // A new search asks every source again, and waits for them afresh.
    appleSource_ = SourceState::notAsked;
    backendSource_ = SourceState::notAsked;
    cancelAnswerWait();
    allResults_.clear();
    resultsFromApple_.clear();
    resultsFromBackend_.clear();
    if (tableView_) tableView_->reloadData();
}

void QuovaLocationSearchController::setSearchTableHeight(size_t numberOfRows) {
    if (!tableView_) return;
    SearchTableLimits limits;
    limits.keyboardOriginY = keyboardOriginY_;
    limits.tableOriginY = tableView_->geometry().y();
    if (keyboardOriginY_ == 0) {
        QLLogInfo("keyboard height not set");
        if (QWidget* window = tableView_->window(); window && window != tableView_.data()) {
            // Both edges in the window's points: the table's own y is in the map view's, which the
            // window's toolbar pushes down, so a table capped by that y ran past the window's bottom
            // by the toolbar's height. What holds the table cuts it at its own bottom as well.
            int bottom = window->height();
            if (const QWidget* holder = tableView_->parentWidget(); holder && holder != window) {
                bottom = std::min(bottom, holder->mapTo(window, QPoint(0, holder->height())).y());
            }
            limits.tableOriginY = tableView_->mapTo(window, QPoint(0, 0)).y();
            limits.windowHeight = bottom;
            QLLogInfo("window height: " + std::to_string(bottom));
            QLLogInfo("table view Y position: " + std::to_string(static_cast<int>(limits.tableOriginY)));
        }
    }
    // The line takes its own height and the table's frame: alone, without rows (whose sum keeps a
    // row's room to spare), it would otherwise not fit and a scroll bar would stand beside it.
    const double notice = noticeText() != nullptr ? noticeHeight() + 2.0 * tableView_->frameWidth() : 0.0;
    const double height = searchTableHeight(numberOfRows, limits, notice);
    QLLogInfo("setting heigt to " + platform::text::describe(height));
    if (searchTableHeight_) searchTableHeight_->setConstant(height);
}

void QuovaLocationSearchController::handleKeyboardShowNotification(
    const platform::NotificationCenter::Notification& notification) {
    QLLogInfo("handleKeyboardShowNotification(notification:)");
    auto found = notification.userInfo.find(platform::UIKeyboardFrameEndUserInfoKey);
    if (found == notification.userInfo.end()) return;
    const auto* rect = std::any_cast<QRectF>(&found->second);
    if (!rect) return;
    QLLogInfo("keyboardRect: " + platform::text::describe(rect->y()));
    keyboardOriginY_ = rect->y();
    setSearchTableHeight(allResults_.size());
}

void QuovaLocationSearchController::setParent(mapscreen::MainViewController* parent) {
    if (!parent) {
        parent_ = nullptr;
        return;
    }
    parent_ = std::make_shared<MainViewSearchHost>(
        parent, dependencies_.pointOperations.value_or(MainViewSearchHost::screenOperations(parent)));
}

void QuovaLocationSearchController::traitCollectionDidChange(const platform::TraitCollection&) {
    QLLogInfo("traitCollectionDidChange(_:)");
    std::weak_ptr<QuovaLocationSearchController> weak = weak_from_this();
    platform::DispatchQueue::main()->asyncAfter(0.5, [weak] {
        if (auto self = weak.lock()) self->setSearchTableHeight(self->allResults_.size());
    });
}

// ---- Network usage and spinner ---------------------------------------------------

void QuovaLocationSearchController::logCountLine(int64_t before, int64_t after, const std::string& domain) {
    QLLogInfo("network usage count: " + std::to_string(before) + " -> " + std::to_string(after) +
              " - caller: " + domain + " - \nlisted domains: " + describeList(spinnerDomains_));
}

void QuovaLocationSearchController::startUsingNetworkForDomain(const std::string& domain) {
    std::lock_guard lock(spinnerMutex_);
    const int64_t before = networkUsageCount_++;
    spinnerDomains_.push_back(domain);
    logCountLine(before, networkUsageCount_, domain);
    if (networkUsageCount_ == 1) {
        QLLogInfo("starting spinner");
        queueSpinner(true);
    }
}

void QuovaLocationSearchController::stopUsingNetworkForDomain(const std::string& domain) {
    std::lock_guard lock(spinnerMutex_);
    // The count on entry; 0 after an underrun.
    const int64_t before = networkUsageCount_;
    if (networkUsageCount_ == 0) {
        QLLogInfo("Logic error: stopUsingNetwork invoked while network usage is zero.");
        QLLogInfo("Network usage count: adding one to prevent underrun");
        networkUsageCount_ = 1;
    }
    --networkUsageCount_;
    if (auto found = std::find(spinnerDomains_.begin(), spinnerDomains_.end(), domain);
        found != spinnerDomains_.end()) {
        spinnerDomains_.erase(found);
    }
    logCountLine(before, networkUsageCount_, domain);
    if (networkUsageCount_ == 0) {
        QLLogInfo("stopping spinner");
        queueSpinner(false);
    }
}

void QuovaLocationSearchController::resetUsingNetwork() {
    std::lock_guard lock(spinnerMutex_);
    networkUsageCount_ = 0;
    QLLogInfo("network usage count reset; stopping spinner");
    queueSpinner(false);
}

void QuovaLocationSearchController::queueSpinner(bool animating) {
    // Always through the main queue, so starts and stops run in the order queued.
    QPointer<platform::ActivityIndicator> spinner = spinner_;
    platform::DispatchQueue::main()->async([spinner, animating] {
        if (!spinner) return;
        if (animating) {
            spinner->startAnimating();
        } else {
            spinner->stopAnimating();
        }
    });
}

int64_t QuovaLocationSearchController::networkUsageCount() const {
    std::lock_guard lock(spinnerMutex_);
    return networkUsageCount_;
}

std::vector<std::string> QuovaLocationSearchController::spinnerDomains() const {
    std::lock_guard lock(spinnerMutex_);
    return spinnerDomains_;
}

}  // namespace tervolo::search
