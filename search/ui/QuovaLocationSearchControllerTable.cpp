// The search controller as the result table's data source and delegate: the
// rows and the notice line above them, the cells and their thumbnails, and
// what choosing a result does.

#include "search/ui/QuovaLocationSearchController.hpp"

#include <QFontMetricsF>
#include <QPointer>

#include "logging/LoggerMetadataValue.hpp"
#include "logging/QLLogging.hpp"
#include "platform/foundation/Bundle.hpp"
#include "points/AppTextsAndColors.hpp"
#include "points/QuovaMapPoint.hpp"
#include "points/QuovaMapPointStore.hpp"
#include "search/SearchResultMerge.hpp"
#include "search/ui/SearchResultCell.hpp"

namespace tervolo::search {

// ---- Table ------------------------------------------------------------------------

int QuovaLocationSearchController::numberOfRows(platform::TableView&, int) {
    // The row count is the size of the merged result list; the section argument is ignored, so
    // every section reports the same rows.
    return static_cast<int>(allResults_.size());
}

// Returns an empty title when noticeText() gives no notice, and otherwise the localized notice
// text, so the header line appears only while a source is missing.
QString QuovaLocationSearchController::titleForHeader(platform::TableView&, int) {
    const char* notice = noticeText();
    if (notice == nullptr) return {};
    return QString::fromStdString(platform::localizedString(notice));
}

// Walks both sources and keeps three flags. Any state other than notAsked sets asked, answered
// sets answered, and failed sets missing. For example, with the platform geocoder failed and the
// backend answered, all three flags are true and the partial notice is chosen; with both failed,
// answered stays false and the full notice is chosen.
const char* QuovaLocationSearchController::noticeText() const {
    bool asked = false;
    bool answered = false;
    bool missing = false;
    for (const SourceState state : {appleSource_, backendSource_}) {
        if (state == SourceState::notAsked) continue;
        asked = true;
        if (state == SourceState::answered) answered = true;
        if (state == SourceState::failed) missing = true;
        // At work past the answer wait: not searched, as far as the person can tell, until it answers.
        if (state == SourceState::working) {
            // A source still at work inside the answer wait suppresses any notice at once, even if
            // the other source already failed. The list says nothing until the wait ends or that
            // source answers.
            if (!answerWaitOver_) return nullptr;
            missing = true;
        }
    }
    // There is no notice when neither source was asked, or when every asked source answered.
    if (!asked || !missing) return nullptr;
    // At least one source is missing here, so whether the other answered picks between the partial
    // and the full notice.
    return answered ? kPartlyUnsearchableNotice : kUnsearchableNotice;
}

// Without a table view the default QFont is measured, so the height is still one bold line plus
// the 16-point margin.
double QuovaLocationSearchController::noticeHeight() const {
    QFont bold = tableView_ ? tableView_->font() : QFont();
    bold.setBold(true);
    // One line of the header's bold text with room above and below.
    return QFontMetricsF(bold).height() + 16.0;
}

// Dequeues a reusable cell, fills it from the result at that row, and starts the thumbnail load
// only when the place has a non-empty image URL. The load finishes asynchronously, after the cell
// has been returned.
platform::TableViewCell* QuovaLocationSearchController::cellForRow(platform::TableView& tableView,
                                                                   platform::IndexPath indexPath) {
    QLLogInfo("tableView(_:cellForRowAt:)");
    auto* cell = dynamic_cast<SearchResultCell*>(
        tableView.dequeueReusableCell(QString::fromLatin1(kReuseIdentifier), indexPath));
    // A dequeued cell that is not a SearchResultCell yields no cell at all.
    if (!cell) return nullptr;
    // at() throws std::out_of_range for a row past the list, unlike identifierForRow, which checks
    // the bounds first.
    const auto& place = allResults_.at(static_cast<size_t>(indexPath.row));
    cell->configure(place);
    // Cells are reused, so the previous row's picture is cleared before any new load. Without
    // this, a place could show another place's thumbnail while its own downloads.
    if (cell->previewImageView()) cell->previewImageView()->setImage(QImage());
    if (place.imageUrl && !place.imageUrl->empty()) {
        // The QPointer becomes null if the cell is destroyed before the download completes, which
        // the completion checks before touching it.
        QPointer<SearchResultCell> guarded = cell;
        loadPreviewImage(place, [guarded](const points::QuovaPlacemark& result, std::optional<QImage> image) {
            if (!image) {
                QLLogDebug("Can't download image for search result, skipping.");
                return;
            }
            // By the time the image arrives, the cell may have been reused for another row. The
            // image is applied only if the cell still holds the same placemark it was loaded for.
            if (!guarded || !guarded->placemark() || !(*guarded->placemark() == result)) {
                QLLogDebug("Cell placemark changed during image download, skipping image.");
                return;
            }
            if (guarded->previewImageView()) guarded->previewImageView()->setImage(*image);
        });
    } else if (cell->imageWrapperViewWidth()) {
        // With no image URL, the image wrapper's width constraint is set to 0, so the cell shows
        // no empty image area.
        cell->imageWrapperViewWidth()->setConstant(0);
    }
    return cell;
}

std::optional<std::string> QuovaLocationSearchController::identifierForRow(platform::TableView&,
                                                                           platform::IndexPath indexPath) {
    // Out-of-range rows, including negative ones, give no identifier instead of throwing.
    if (indexPath.row < 0 || static_cast<size_t>(indexPath.row) >= allResults_.size()) return std::nullopt;
    return searchResultIdentity(allResults_[static_cast<size_t>(indexPath.row)]);
}

void QuovaLocationSearchController::loadPreviewImage(const points::QuovaPlacemark& place,
                                                     SearchThumbnailLoader::ImageCompletion completion) {
    // Hands the request to the thumbnail loader, which calls the completion with the placemark and
    // an optional image; an empty image means the download failed.
    thumbnails_->loadPreviewImage(place, std::move(completion));
}

void QuovaLocationSearchController::didSelectRow(platform::TableView&, platform::IndexPath indexPath) {
    QLLogInfo("tableView(_:didSelectRowAt:)");
    // The chosen result is read first: whatever the focus does next must not
    // decide which result (if any) is chosen.
    std::optional<points::QuovaPlacemark> chosen;
    // Only a row inside the list yields a result; any other row still leaves the focus and hides
    // the table below.
    if (indexPath.row >= 0 && static_cast<size_t>(indexPath.row) < allResults_.size()) {
        chosen = allResults_[static_cast<size_t>(indexPath.row)];
    }
    // Every selection ends the search focus, clears the table's selection and hides the table,
    // before anything is done with the chosen place.
    leaveSearchFocus();
    if (tableView_) {
        tableView_->selectRow(std::nullopt);
        tableView_->hide();
    }
    if (!chosen) return;
    // A copy, since clearResults() below empties the list the choice came from.
    const points::QuovaPlacemark place = *chosen;
    auto& store = points::QuovaMapPointStore::shared();

    // A result from the app's own points is shown, not stored again. It is looked up in the shared
    // store by its unique ID.
    if (place.datasource == points::localDataSourceName()) {
        // An own result without a unique ID returns here, leaving the results in place and the
        // table hidden.
        if (!place.uniqueID) return;
        std::shared_ptr<points::QuovaMapPoint> match;
        // The loop does not stop at the first match, so if several stored points share the ID, the
        // last one is used.
        for (const auto& point : store.allPoints()) {
            if (point && point->uuid() == place.uniqueID) match = point;
        }
        // If no stored point has that ID any more, the results stay and the host is not called.
        if (!match) return;
        // Results are cleared before the host zooms and selects, in the same way on both
        // successful paths.
        clearResults();
        if (parent_) {
            parent_->zoomInOnPoint(match);
            parent_->selectPoint(match);
        }
        return;
    }

    // Any other source's result becomes a new map point built from the placemark.
    auto point = points::QuovaMapPoint::make(place);
    // A point that cannot be built, or that has an invalid coordinate, is neither stored nor
    // shown, but the results are still cleared.
    if (!point || !platform::CLLocationCoordinate2DIsValid(point->coordinate())) {
        QLLogInfo("Invalid location, can't add to map.");
        clearResults();
        return;
    }
    QLLogInfo("Adding placemark to models & view: " + logging::debugQuoted(place.title));
    // The point keeps the search result's title as its own.
    point->setHasHandcraftedTitle(true);
    point->save(store);
    // The point is saved to the store first and then added; a failure from addPoint leaves the
    // host without a new pin.
    if (auto error = store.addPoint(point)) {
        // Not on disk: no pin that would be gone at the next start, and the
        // user is told, as on every road that makes a point.
        QLLogError("Search result not stored: " + error->fullDescription());
        clearResults();
        if (parent_) parent_->pointNotSaved(*error);
        return;
    }
    // Only a stored point reaches the host, which adds it and then zooms to it.
    clearResults();
    if (parent_) {
        parent_->addPoint(point);
        parent_->zoomInOnPoint(point);
    }
}

}  // namespace tervolo::search
