// The controller's set-up, the search field and the keys that move through
// the result list. The query flow, the sources and the spinner are in
// QuovaLocationSearchControllerQueries.cpp; the result table and what choosing
// a result does in QuovaLocationSearchControllerTable.cpp.

#include "search/ui/QuovaLocationSearchController.hpp"

#include <QApplication>
#include <QWidget>

#include <algorithm>

#include "location/QuovaLocationServices.hpp"
#include "logging/LoggerMetadataValue.hpp"
#include "logging/QLLogging.hpp"
#include "platform/dispatch/Timer.hpp"
#include "platform/ui/KeyboardNotifications.hpp"
#include "search/SearchResultMerge.hpp"
#include "search/ui/SearchFieldKeys.hpp"
#include "search/ui/SearchFocusWatch.hpp"
#include "search/ui/SearchResultCell.hpp"

namespace tervolo::search {

std::shared_ptr<QuovaLocationSearchController> QuovaLocationSearchController::make() {
    return make(Dependencies{});
}

std::shared_ptr<QuovaLocationSearchController> QuovaLocationSearchController::make(
    Dependencies dependencies) {
    if (!dependencies.makeBackendSearch) {
        dependencies.makeBackendSearch = [] { return forwardGeocoderSearch(QuovaForwardGeocoder::make()); };
    }
    if (!dependencies.bestKnownLocation) {
        dependencies.bestKnownLocation = [] {
            return location::QuovaLocationServices::shared().bestKnownLocation();
        };
    }
    std::shared_ptr<QuovaLocationSearchController> controller(
        new QuovaLocationSearchController(std::move(dependencies)));
    std::weak_ptr<QuovaLocationSearchController> weak = controller;
    controller->keyboardObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        platform::UIKeyboardDidShowNotification, nullptr,
        [weak](const platform::NotificationCenter::Notification& notification) {
            if (auto self = weak.lock()) self->handleKeyboardShowNotification(notification);
        });
    return controller;
}

QuovaLocationSearchController::QuovaLocationSearchController(Dependencies dependencies)
    : dependencies_(std::move(dependencies)), thumbnails_(SearchThumbnailLoader::make()) {
    QLLogInfo("init()");
}

QuovaLocationSearchController::~QuovaLocationSearchController() {
    // Nothing scheduled may reach a controller that is gone.
    if (searchDelayTimer_) searchDelayTimer_->invalidate();
    if (answerWaitTimer_) answerWaitTimer_->invalidate();
    if (quovaGeocoder_) quovaGeocoder_->cancel();
}

// ---- Text field -----------------------------------------------------------------

void QuovaLocationSearchController::prepareTable() {
    if (!tableView_) return;
    auto self = shared_from_this();
    tableView_->setDelegate(std::weak_ptr<platform::TableViewDelegate>(self));
    tableView_->setDataSource(std::weak_ptr<platform::TableViewDataSource>(self));
    // Fixed rows, so the table height rule counts the rows it shows.
    tableView_->setRowHeight(kSearchResultRowHeight);
    // The section's header is the notice line; without a notice it takes no room.
    tableView_->setSectionHeaderHeight(noticeHeight());
    std::weak_ptr<QuovaLocationSearchController> weak = self;
    tableView_->registerCell(QString::fromLatin1(kReuseIdentifier), [weak]() -> platform::TableViewCell* {
        auto* cell = new SearchResultCell(QString::fromLatin1(kReuseIdentifier));
        cell->setMapCenterLookup(
            [weak](const QWidget& widget) -> std::optional<platform::CLLocationCoordinate2D> {
                auto self = weak.lock();
                if (!self || !self->parent_) return std::nullopt;
                QWidget* view = self->parent_->view();
                // Only inside the map screen's own window.
                if (!view || !widget.window() || widget.window() != view->window()) return std::nullopt;
                return self->parent_->mapCenter();
            });
        return cell;
    });
}

void QuovaLocationSearchController::textFieldDidBeginEditing(platform::TextField& field) {
    QLLogInfo("textFieldDidBeginEditing(_:)");
    field.setReturnKeyType(platform::ReturnKeyType::Done);
    if (tableView_) {
        prepareTable();
        tableView_->show();
        clearResults();
        if (searchTableHeight_) searchTableHeight_->setConstant(0);
    }
    const std::string text = searchBar_ ? searchBar_->text().toStdString() : std::string();
    if (text.empty()) {
        lastReportedSearchString_.reset();
        QLLogInfo("No search string - nothing to do yet.");
        return;
    }
    // A click into the field asks for its text's results again. The keys coming into it do not: on
    // a desktop they pass through the field on the way round the screen, and each pass ran the old
    // search again and laid its results over the map. For them the text already there counts as
    // reported, so the selection that focus makes (all of it, for typing to replace) searches
    // nothing either; typing does.
    if (field.editingFocusReason() == Qt::MouseFocusReason) {
        lastReportedSearchString_.reset();
        if (text.size() > 2 && searchBar_) textFieldDidChangeSelection(*searchBar_);
    } else {
        lastReportedSearchString_ = text;
    }
}

void QuovaLocationSearchController::textFieldDidChangeSelection(platform::TextField&) {
    QLLogInfo("textFieldDidChangeSelection(_:)");
    if (!searchBar_) {
        QLLogInfo("No search string - nothing to do.");
        return;
    }
    const std::string text = searchBar_->text().toStdString();
    if (lastReportedSearchString_ && *lastReportedSearchString_ == text) {
        QLLogDebug("textField should be cleared - ignoring last string being repeated.");
        lastReportedSearchString_.reset();
        return;
    }
    lastReportedSearchString_ = text;
    const std::string searchString = trimmingLineBreaks(text);
    QLLogInfo("New search string " + logging::debugQuoted(searchString) +
              " - clearing results & stopping running geocoders.");
    clearResults();
    if (searchTableHeight_) searchTableHeight_->setConstant(0);
    if (iOSGeocoder_ && iOSGeocoder_->isGeocoding()) iOSGeocoder_->cancelGeocode();
    endBackendSearch();
    if (searchString.empty()) {
        QLLogInfo("Empty search string.");
        // An emptied field must not still search for what it held before.
        cancelPendingSearch();
        resetUsingNetwork();
        return;
    }
    if (searchString.size() < kMinimumSearchBytes) {
        QLLogInfo("Search string shorter than " + std::to_string(kMinimumSearchBytes) +
                  " characters - skipping.");
        cancelPendingSearch();
        return;
    }
    if (searchDelayTimer_) {
        QLLogInfo("canceling pending search for outdated string");
        cancelPendingSearch();
    }
    QLLogInfo("scheduling search for " + logging::debugQuoted(searchString));
    std::weak_ptr<QuovaLocationSearchController> weak = weak_from_this();
    searchDelayTimer_ =
        platform::Timer::scheduled(kSearchDelay, false, [weak, searchString](platform::Timer&) {
            auto self = weak.lock();
            if (!self) return;
            QLLogInfo("now starting search for " + logging::debugQuoted(searchString));
            self->startGeocoding(searchString);
        });
}

bool QuovaLocationSearchController::textFieldShouldReturn(platform::TextField& field) {
    // The map's keys work at once after the search ends.
    if (parent_ && field.hasFocus()) parent_->focusMap();
    field.resignFirstResponder();
    if (tableView_) tableView_->hide();
    // An ended search must not start again when a pending timer fires.
    cancelPendingSearch();
    cancelAnswerWait();
    if (iOSGeocoder_) iOSGeocoder_->cancelGeocode();
    if (quovaGeocoder_) quovaGeocoder_->cancel();
    backendUsesNetwork_ = false;
    appleUsesNetwork_ = false;
    resetUsingNetwork();
    return false;
}

void QuovaLocationSearchController::searchFocusLeft() {
    QWidget* now = QApplication::focusWidget();
    const auto holds = [now](QWidget* widget) {
        return widget != nullptr && now != nullptr && (widget == now || widget->isAncestorOf(now));
    };
    if (holds(searchBar_) || holds(tableView_)) return;
    QLLogInfo("search focus left - closing the results");
    cancelPendingSearch();
    highlightRow(std::nullopt);
    if (tableView_) tableView_->hide();
}

void QuovaLocationSearchController::setSearchBar(platform::TextField* searchBar) {
    if (searchBar_ == searchBar) return;
    delete searchFieldKeys_.data();
    delete fieldFocusWatch_.data();
    searchBar_ = searchBar;
    if (!searchBar_) return;
    searchFieldKeys_ = new SearchFieldKeys(searchBar_, weak_from_this());
    searchBar_->installEventFilter(searchFieldKeys_);
    fieldFocusWatch_ = new SearchFocusWatch(searchBar_, weak_from_this());
    searchBar_->installEventFilter(fieldFocusWatch_);
}

void QuovaLocationSearchController::setTableView(platform::TableView* tableView) {
    if (tableView_ == tableView) return;
    delete tableFocusWatch_.data();
    tableView_ = tableView;
    if (!tableView_) return;
    tableFocusWatch_ = new SearchFocusWatch(tableView_, weak_from_this());
    tableView_->installEventFilter(tableFocusWatch_);
}

// ---- Keyboard ---------------------------------------------------------------------

std::optional<int> QuovaLocationSearchController::highlightedRow() const {
    if (!tableView_) return std::nullopt;
    const auto selected = tableView_->indexPathForSelectedRow();
    if (!selected) return std::nullopt;
    return selected->row;
}

void QuovaLocationSearchController::highlightRow(std::optional<int> row) {
    if (!tableView_) return;
    if (!row) {
        tableView_->selectRow(std::nullopt);
        return;
    }
    tableView_->selectRow(platform::IndexPath{0, *row}, platform::TableView::ScrollPosition::None);
    tableView_->scrollToRow({0, *row}, platform::TableView::ScrollPosition::None);
}

bool QuovaLocationSearchController::searchKeyPressed(int key) {
    const bool listed = tableView_ && !tableView_->isHidden() && !allResults_.empty();
    const std::optional<int> highlighted = listed ? highlightedRow() : std::nullopt;
    switch (key) {
        case Qt::Key_Down: {
            if (!listed) return false;
            const int last = static_cast<int>(allResults_.size()) - 1;
            highlightRow(highlighted ? std::min(*highlighted + 1, last) : 0);
            return true;
        }
        case Qt::Key_Up:
            if (!highlighted) return false;
            highlightRow(*highlighted > 0 ? std::optional<int>(*highlighted - 1) : std::nullopt);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (!highlighted) return false;
            QLLogInfo("search result chosen with the keyboard");
            didSelectRow(*tableView_, {0, *highlighted});
            return true;
        case Qt::Key_Escape:
            if (highlighted) {
                highlightRow(std::nullopt);
                return true;
            }
            if (!searchBar_) return false;
            textFieldShouldReturn(*searchBar_);
            if (parent_) {
                parent_->closeSearchField();
                parent_->focusMap();
            }
            return true;
        default:
            return false;
    }
}

void QuovaLocationSearchController::searchForText(const QString& text) {
    if (!searchBar_) return;
    QLLogInfo("search text from another field");
    // The table is made ready as when the screen's field begins editing; the
    // field itself keeps out of the way (the other field has the focus).
    if (tableView_) {
        prepareTable();
        tableView_->show();
    }
    searchBar_->setText(text);
    textFieldDidChangeSelection(*searchBar_);
}

void QuovaLocationSearchController::leaveSearchFocus() {
    if (parent_) parent_->focusMap();
    if (searchBar_ && searchBar_->hasFocus()) searchBar_->resignFirstResponder();
    if (!tableView_) return;
    QWidget* window = tableView_->window();
    QWidget* focused = window ? window->focusWidget() : nullptr;
    if (focused && (focused == tableView_ || tableView_->isAncestorOf(focused))) focused->clearFocus();
}

}  // namespace tervolo::search
