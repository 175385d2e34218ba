#include "pointscreens/PointDetailsViewController.hpp"

#include <QEvent>
#include <QKeyEvent>

#include <algorithm>

#include "geodesy/QuovaCoordinateFormat.hpp"
#include "logging/QLLogging.hpp"
#include "mapscreen/QuovaMapPointAnnotation.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/Timer.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/ui/AlertController.hpp"
#include "platform/ui/NavigationController.hpp"
#include "points/QuovaMapPointStore.hpp"
#include "pointscreens/PointDetailsContent.hpp"
#include "pointscreens/WriteFailureAlert.hpp"

namespace tervolo::pointscreens {

using platform::localizedString;

namespace {

bool isPlainEscape(const QKeyEvent& key) {
    return key.key() == Qt::Key_Escape && (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

std::string where(const char* function, const char* file, int line) {
    return std::string(function) + " in " + file + ":" + std::to_string(line);
}

}  // namespace

// Forwards the root view's resizes to the screen.
class PointDetailsViewController::ViewEvents : public QObject {
  public:
    ViewEvents(PointDetailsViewController* screen, QObject* parent) : QObject(parent), screen_(screen) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && isPlainEscape(*static_cast<QKeyEvent*>(event)) &&
            (watched == screen_->editTagStackView_ || watched == screen_->tagTableView_)) {
            // Escape in the tag editor (its field, its buttons, the table of tags) ends the tag entry
            // as its cancel button does, and no more: on its way up it would close the whole sheet
            // and drop every edit not yet saved.
            if (screen_->editTagStackView_ && screen_->editTagStackView_->isHidden()) return false;
            screen_->cancelEditTagButtonPressed();
            return true;
        }
        if (event->type() == QEvent::KeyPress && isPlainEscape(*static_cast<QKeyEvent*>(event)) &&
            screen_->escapeTakesSomethingBack(watched)) {
            // Escape closes the sheet as its Cancel does (the navigation's own Escape would only
            // close it): writing the point back as it opened after a session's save, and taking
            // back the tags made here.
            screen_->cancelView();
            return true;
        }
        if (watched == parent()) {
            screen_->handleViewEvent(event);
        } else if (screen_->scrollArea_ && watched == screen_->scrollArea_->widget()) {
            // The scrolled content's width is the text's: it narrows by the scroll bar when the
            // content is taller than the sheet.
            if (event->type() == QEvent::Resize) screen_->measureTextViews();
        } else if (event->type() == QEvent::Resize && screen_->tagFlowView_ &&
                   watched == screen_->tagFlowView_) {
            // The chips flow into more or fewer rows at a new width. Filters
            // run before the list's own resize handling: flow them now, then
            // take the list's new height.
            screen_->tagFlowView_->rearrangeViews();
            screen_->applyConstraints();
        }
        return false;
    }

  private:
    PointDetailsViewController* screen_;
};

PointDetailsViewController::PointDetailsViewController(std::optional<std::string> nibName,
                                                       const platform::Bundle* bundle) {
    // Whatever the creator names, the screen always builds its own view.
    (void)nibName;
    (void)bundle;
    tagTableViewHeight_ = constraints_.add(QStringLiteral("tagTableViewHeight"), 0);
    titleHeight_ = constraints_.add(QStringLiteral("titleHeight"), 36);
    subtitleHeight_ = constraints_.add(QStringLiteral("subtitleHeight"), 36);
    pointInfoTextViewHeight_ = constraints_.add(QStringLiteral("pointInfoTextViewHeight"), 36);
    logoViewWidth_ = constraints_.add(QStringLiteral("logoViewWidth"), 24);
    tagListContainerHeight_ = constraints_.add(QStringLiteral("tagListContainerHeight"), 0, false);
    clearTitleButtonTopDistance_ = constraints_.add(QStringLiteral("clearTitleButtonTopDistance"), 8);
    clearSubtitleButtonTopDistance_ = constraints_.add(QStringLiteral("clearSubtitleButtonTopDistance"), 8);
    constraints_.setOnChange([this] { applyConstraints(); });
}

PointDetailsViewController::~PointDetailsViewController() {
    if (tagTableHeightTimer_) tagTableHeightTimer_->invalidate();
    if (tagTableReloadTimer_) tagTableReloadTimer_->invalidate();
    // The base class deletes the view after this object is gone: the view's
    // last events must not reach it.
    delete events_.data();
}

std::shared_ptr<PointDetailsViewController> PointDetailsViewController::presentForPoint(
    platform::ViewController& presenter, std::shared_ptr<points::QuovaMapPoint> point,
    std::weak_ptr<mapscreen::MainMapPort> mainVC) {
    auto screen = std::make_shared<PointDetailsViewController>(std::string(kViewName));
    screen->setPoint(std::move(point));
    screen->setMainVC(std::move(mainVC));
    auto navigation = std::make_shared<platform::NavigationController>(screen);
    if (presenter.traitCollection().userInterfaceIdiom ==
        platform::TraitCollection::UserInterfaceIdiom::phone) {
        navigation->setModalPresentationStyle(platform::ModalPresentationStyle::fullScreen);
    } else {
        navigation->setModalPresentationStyle(platform::ModalPresentationStyle::formSheet);
        const QSize size = presenter.view()->size();
        screen->setPreferredContentSize(QSizeF(size.width() / 2.0, size.height() * 2.0 / 3.0));
        // The same shares of the presenter's view from then on: the sheet follows the window.
        screen->setPreferredContentSizeShare(QSizeF(0.5, 2.0 / 3.0));
    }
    presenter.present(navigation, true);
    return screen;
}

std::function<void()> PointDetailsViewController::guarded(void (PointDetailsViewController::*action)()) {
    return [this, action, alive = std::weak_ptr<int>(lifetime_)] {
        if (alive.lock()) (this->*action)();
    };
}

// --- the view ---------------------------------------------------------------

void PointDetailsViewController::loadView() {
    auto* root = new QWidget();
    root->setObjectName(kViewName);
    buildView(root);
    setView(root);
    events_ = new ViewEvents(this, root);
    root->installEventFilter(events_);
    if (tagFlowView_) tagFlowView_->installEventFilter(events_);
    if (editTagStackView_) editTagStackView_->installEventFilter(events_);
    if (tagTableView_) tagTableView_->installEventFilter(events_);
    if (scrollArea_ && scrollArea_->widget()) scrollArea_->widget()->installEventFilter(events_);
}

void PointDetailsViewController::viewWillAppear(bool animated) {
    (void)animated;
    QLLogInfo(where(__func__, __FILE__, __LINE__));
    // Escape from anywhere in the sheet, its bar too, passes the navigation's view on its way to
    // the presentation that closes the sheet (installed once however often the screen appears).
    if (auto* navigation = navigationController(); navigation && navigation->viewIfLoaded() && events_)
        navigation->viewIfLoaded()->installEventFilter(events_);
    setHeightConstraint(titleView_);
    setHeightConstraint(subtitleView_);
    setHeightConstraint(pointInfoTextView_);
}

void PointDetailsViewController::traitCollectionDidChange(const platform::TraitCollection& previous) {
    (void)previous;
    QLLogInfo(where(__func__, __FILE__, __LINE__));
    viewDidResize();
}

bool PointDetailsViewController::handleViewEvent(QEvent* event) {
    if (event->type() == QEvent::Resize) viewDidResize();
    return false;
}

void PointDetailsViewController::viewDidResize() {
    QWidget* root = viewIfLoaded();
    if (!root) return;
    if (bottomStackView_ && pointInfoTextView_) {
        // Side by side only while half the width still holds the map's own lines at its foot (its
        // name at the left, the data credit at the right) apart: a credit never covers a text.
        const bool sideBySide = root->width() > root->height() && root->width() / 2.0 >= mapFootWidth();
        bottomStackView_->setDirection(sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
        // Side by side the two share the width equally; above each other the
        // map takes what the status line leaves.
        bottomStackView_->setStretchFactor(pointInfoTextView_, sideBySide ? 1 : 0);
    }
    measureTextViews();
    if (tagTableHeightTimer_) tagTableHeightTimer_->invalidate();
    tagTableHeightTimer_ = platform::Timer::scheduled(
        0.1, false, [this, alive = std::weak_ptr<int>(lifetime_)](platform::Timer&) {
            if (alive.lock()) updateTagTableHeight();
        });
}

double PointDetailsViewController::mapFootWidth() const {
    if (!map_) return 0;
    const QWidget* name = map_->findSubview(QStringLiteral("MKAppleLogoImageView"));
    const QWidget* credit = map_->findSubview(QStringLiteral("MKAttributionLabel"));
    // The map keeps its lines this far from its edges; the same again between them, and the
    // sheet's own margin beside the map.
    constexpr double kGap = 8;
    double width = 4 * kGap;
    for (const QWidget* line : {name, credit}) {
        if (line != nullptr && !line->isHidden()) width += std::max(line->width(), line->sizeHint().width());
    }
    return width;
}

void PointDetailsViewController::measureTextViews() {
    setHeightConstraint(titleView_);
    setHeightConstraint(subtitleView_);
    setHeightConstraint(pointInfoTextView_);
}

// --- coordinate label ---------------------------------------------------------

void PointDetailsViewController::updateCoordinateLabel() {
    if (!coordinateLabel_) return;
    coordinateLabel_->setText(QString::fromStdString(coordinateLabelText(point_.get(), coordinateFormat_)));
}

void PointDetailsViewController::coordinateLabelTapped() {
    QLLogInfo(where(__func__, __FILE__, __LINE__));
    coordinateFormat_ = nextCoordinateFormat(coordinateFormat_);
    updateCoordinateLabel();
    platform::UserDefaults::standard().set(geodesy::kCoordinateFormatDefaultsKey,
                                           platform::PropertyValue(coordinateFormat_));
}

// --- closing ---------------------------------------------------------------------

void PointDetailsViewController::dismissView() {
    if (!point_) return;
    // Save pressed from anywhere (Return on the small map or the scroll area, a click) with a tag
    // name typed: the name is a tag first. A tag that could not be written keeps the sheet, its
    // alert shown.
    if (!takeTypedTagName()) return;
    if (pointHasBeenEdited_) {
        const auto written = saveEdits();
        if (!written.ok()) {
            showSaveFailure(written.error());
            return;
        }
        openedAs_.reset();
        putPointBackOnMainMap();
    }
    // A name a session's save made a tag of, then changed or dropped before Save, was never chosen.
    removeTagsNoPointUses(tagsMadeForTheSession_);
    if (auto* navigation = navigationController()) {
        navigation->dismiss(true, [] { QLLogInfo("QuovaMapPointDetailsVC dismissed"); });
    }
}

bool PointDetailsViewController::windowShouldClose() {
    // The window closing ends the program (its close, the quit key, the session's end): the sheet
    // is never dismissed, so what its Save would write is written now or lost, a typed tag name
    // with it. The session manager asks this too while nothing closes, and its logout may yet be
    // refused (or it only saves the session): the sheet then stays, and its Cancel must still mean
    // the point as it opened, which from here on only this screen knows. So nothing on the sheet
    // moves: a name being typed stays in its field, with the keys, and reaches the point's file
    // alone. Its tag not written holds nothing: the point's own edits are written all the same.
    if (!point_) return true;
    const std::optional<std::string> typedTag = typedTagForTheSession();
    if (typedTag && !pointHasBeenEdited_) {
        // The file now differs from the point as it opened: Cancel is what takes it back.
        pointHasBeenEdited_ = true;
        markPointAsEdited();
    }
    if (!pointHasBeenEdited_) return true;
    const SavedFields before = SavedFields::of(*point_);
    const auto written = saveEdits(typedTag);
    // A tag an earlier save made for a name since changed, or this one when the point was not
    // written, names nothing.
    removeTagsNoPointUses(tagsMadeForTheSession_);
    if (written.ok()) {
        if (!openedAs_) openedAs_ = before;
        QLLogInfo("the point's edits were saved as the window closed");
        return true;
    }
    QLLogError("the point's edits could not be saved as the window closed: " + written.error().description);
    // The window stays (unless the program's end does not wait for it) with the reason shown, the
    // edits still on the sheet: the person may try again or cancel them.
    showSaveFailure(written.error());
    return false;
}

platform::Result<std::string> PointDetailsViewController::saveEdits(
    const std::optional<std::string>& typedTag) {
    PointEdits edits;
    if (titleView_) edits.title = titleView_->text().toStdString();
    if (subtitleView_) edits.subtitle = subtitleView_->text().toStdString();
    edits.newRadius = newRadius_;
    if (tagFlowView_) edits.chipIdentifiers = chipIdentifiers();
    // Where Save would put its chip: after the others.
    if (typedTag && edits.chipIdentifiers) edits.chipIdentifiers->push_back(*typedTag);
    edits.unresolvedIdentifiers = unresolvedTagIdentifiers_;

    // The fields the save changes, to put back when nothing was written:
    // the shared point must not hold edits its file does not.
    points::QuovaMapPoint& point = *point_;
    const SavedFields before = SavedFields::of(point);
    // After a save that left the screen open, the edits still go over the point as the screen
    // opened: a save then writes what it writes without that save (a title typed is one that
    // differs from the title the point had, an emptied one keeps that title).
    if (openedAs_) openedAs_->putBack(point);
    applyEdits(point, edits);
    auto written = point.save(points::QuovaMapPointStore::shared());
    if (!written.ok()) before.putBack(point);
    return written;
}

PointDetailsViewController::SavedFields PointDetailsViewController::SavedFields::of(
    const points::QuovaMapPoint& point) {
    return {point.title(), point.subtitle(),    point.hasHandcraftedTitle(),  point.alarmCircleDiameter(),
            point.tags(),  point.lastSavedAt(), point.lastSavedByAppVersion()};
}

void PointDetailsViewController::SavedFields::putBack(points::QuovaMapPoint& point) const {
    point.setTitle(title);
    point.setSubtitle(subtitle);
    point.setHasHandcraftedTitle(hasHandcraftedTitle);
    point.setAlarmCircleDiameter(radius);
    point.setTags(tags);
    point.setLastSavedAt(lastSavedAt);
    point.setLastSavedByAppVersion(lastSavedByAppVersion);
}

void PointDetailsViewController::putPointBackOnMainMap() {
    auto mainVC = mainVC_.lock();
    if (!mainVC) return;
    if (auto* mainMap = mainVC->mainMapView()) {
        if (auto halo = mainVC->haloForPoint(point_)) mainMap->removeOverlay(halo);
        mainMap->removeAnnotation(mapscreen::QuovaMapPointAnnotation::forPoint(point_));
        mainVC->addAnnotation(point_);
    }
    // Selected on the next turn, once the map has the annotation's view.
    platform::DispatchQueue::main()->async(
        [weakMain = std::weak_ptr<mapscreen::MainMapPort>(mainVC), point = point_] {
            auto main = weakMain.lock();
            auto* mainMap = main ? main->mainMapView() : nullptr;
            if (mainMap) mainMap->selectAnnotation(mapscreen::QuovaMapPointAnnotation::forPoint(point), true);
        });
}

void PointDetailsViewController::showSaveFailure(const platform::Error& error) {
    auto alert =
        platform::AlertController::make(localizedString("Location Not Saved"), saveFailureMessage(error),
                                        platform::AlertController::Style::alert);
    alert->addAction(
        platform::AlertAction::make(localizedString("OK"), platform::AlertAction::Style::cancel));
    present(alert, true);
}

bool PointDetailsViewController::escapeTakesSomethingBack(const QObject* watched) const {
    auto* navigation = navigationController();
    return (openedAs_ || !tagsMadeForTheSession_.empty()) && navigation != nullptr &&
           watched == navigation->viewIfLoaded() && presentedViewController() == nullptr &&
           navigation->presentedViewController() == nullptr && !navigation->isBeingPresented() &&
           !navigation->isBeingDismissed();
}

void PointDetailsViewController::cancelView() {
    if (openedAs_ && point_) {
        // The window's save wrote the edits while the screen stayed (a logout refused, a session
        // saved): the point goes back to what it was when the screen opened, its own save stamps
        // too, and the main map shows it so again.
        const SavedFields edited = SavedFields::of(*point_);
        openedAs_->putBack(*point_);
        const auto written = point_->savePreservingLastModification(points::QuovaMapPointStore::shared());
        if (!written.ok()) {
            // The file keeps the edits, and so does the shared point; so does the screen.
            edited.putBack(*point_);
            QLLogError("the point's edits saved for the session could not be taken back: " +
                       written.error().description);
            presentWriteFailure(*this, "Changes Not Discarded", written.error(),
                                "The location keeps the changes saved for the session, and they are "
                                "still on the screen.");
            return;
        }
        openedAs_.reset();
        QLLogInfo("the point's edits saved for the session were taken back");
        putPointBackOnMainMap();
    }
    // A tag the user made here by Return joined the collection at once, as a deleted or recoloured
    // one leaves or changes it at once; a tag only a session's save made for a name still being
    // typed was never chosen, and goes unless a point has come to use it meanwhile.
    removeTagsNoPointUses(tagsMadeForTheSession_);
    if (auto* navigation = navigationController()) {
        navigation->dismiss(true, [] { QLLogInfo("QuovaMapPointDetailsVC canceled, changes discarded"); });
    }
}

}  // namespace tervolo::pointscreens
