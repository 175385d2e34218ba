// The map screen's life: what it is given and fills in when made, the
// set-up when its view loads, what each appearance does, size and trait
// changes, what the shell asks of it, the compass hooks, its recognisers and
// the lookup of the one screen among the windows.

#include "mapscreen/MainViewController.hpp"

#include <QCoreApplication>
#include <QToolBar>
#include <QWidget>

#include "backend/QuovaVersionChecker.hpp"
#include "logging/QLLogging.hpp"
#include "mapscreen/LayerManager.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/location/CLLocationManager.hpp"
#include "platform/text/Numbers.hpp"
#include "platform/ui/AnimationWidget.hpp"
#include "platform/ui/Animator.hpp"
#include "platform/ui/HoverGestureRecognizer.hpp"
#include "platform/ui/MainWindow.hpp"
#include "platform/ui/Toolbar.hpp"
#include "shell/AppKitBridgeBinding.hpp"
#include "shell/InfoViewController.hpp"

namespace tervolo::mapscreen {

namespace {

// Defaults key that logRetinaFixLevel only reads for the log; whatever is stored there changes
// nothing else in this file.
constexpr const char* kRetinaFixLevelKey = "retinaFixLevel";
// Defaults key read at each appearance to decide whether the tile debug text shows; viewWillAppear
// compares the stored value with true, so a missing value hides the view.
constexpr const char* kShowTileDebugInfoKey = "shouldShowTileDebugInfo";

}  // namespace

// Passes an empty Services, so the next constructor fills every hook it has a default for with the
// platform implementation.
MainViewController::MainViewController() : MainViewController(Services()) {}

// Each hook the caller left empty gets a default, and hooks the caller gave are kept, so a test
// can replace only the ones it needs. makePointList has no default: without it the point-list
// factory is never set. StylesAndLayers is made after makeAboutScreen is filled, because its
// about-screen factory is taken from that hook.
MainViewController::MainViewController(Services services) : services_(std::move(services)) {
    if (!services_.authorizationStatus) {
        services_.authorizationStatus = [] { return platform::CLLocationManager::authorizationStatus(); };
    }
    if (!services_.loadVersionInfo) {
        // By default, builds a checker for the default URL string and hands it the delivery
        // callback.
        services_.loadVersionInfo = [](VersionDelivery deliver) {
            backend::QuovaVersionChecker(backend::QuovaVersionChecker::defaultURLString())
                .loadVersionInfo(std::move(deliver));
        };
    }
    if (!services_.isNewerVersion) {
        services_.isNewerVersion = [](const backend::AppVersionInfo& info) {
            return backend::QuovaVersionChecker::compareVersions(info);
        };
    }
    if (!services_.terminate) {
        // Exits with code 0 only when an application object exists; with none, terminating does
        // nothing.
        services_.terminate = [] {
            if (QCoreApplication::instance() != nullptr) QCoreApplication::exit(0);
        };
    }
    // The toolbar's delegate is made with the screen; the screen's view
    // loading hands it the screen and the toolbar.
    macToolbarDelegate_ = std::make_shared<shell::MacToolbarDelegate>();
    if (!services_.installToolbarDelegate) {
        // Runs later, from installToolbar during viewDidLoad, because shared_from_this needs the
        // screen to be owned by a shared_ptr, which is not yet so while the constructor runs.
        services_.installToolbarDelegate = [](MainViewController& screen, platform::Toolbar& toolbar) {
            const auto delegate = screen.macToolbarDelegate();
            delegate->setMainVC(std::static_pointer_cast<MainViewController>(screen.shared_from_this()));
            toolbar.setDelegate(delegate);
        };
    }
    if (!services_.bindPlugIn) services_.bindPlugIn = [] { shell::bindAppKitBridge(); };
    if (!services_.makeAboutScreen) {
        services_.makeAboutScreen = [] { return std::make_shared<shell::InfoViewController>(); };
    }
    setRestorationIdentifier(kRestorationIdentifier);
    stylesAndLayers_ = std::make_unique<StylesAndLayers>(*this);
    // The provider reads lastMouseLocation_ when called, so it yields the latest point stored by
    // hovering rather than the value at construction.
    stylesAndLayers_->setLastMouseLocationProvider([this] { return lastMouseLocation_; });
    if (services_.makePointList) {
        // The factory keeps its own copy of the hook and calls shared_from_this, so it must only
        // be used once a shared_ptr owns the screen.
        stylesAndLayers_->setPointListFactory([this, make = services_.makePointList] {
            return make(std::static_pointer_cast<MainViewController>(shared_from_this()));
        });
    }
    stylesAndLayers_->setAboutScreenFactory(services_.makeAboutScreen);
}

// Keeps the helper's map view the same as the screen's; it has to be set before viewDidLoad, since
// loading skips the map delegate, hover and map set-up when mapView_ is null.
void MainViewController::setMapView(QuovaMKMapView* view) {
    mapView_ = view;
    stylesAndLayers_->setMapView(view);
}

MainViewController::~MainViewController() {
    // The application's screen lives for the whole run; screens made in tests
    // go, and their timer must not fire into them.
    if (status_.statusTimer) status_.statusTimer->invalidate();
    // The constraints may be held longer (the search controller holds one);
    // their changes must no longer reach this screen's layout.
    for (const auto* constraint :
         {&searchBarHeight_, &searchBarWidth_, &searchBarLeftSpacing_, &searchBarTopSpacing_,
          &searchTableHeight_, &mapTrailingMargin_, &mapSidecontainerMargin_, &statusLabelTrailingMargin_,
          &scaleViewWidth_, &scaleViewHeight_, &scaleBottomSpacing_, &scaleViewCenterX_}) {
        // Constraints that were never made are skipped; for the rest an empty callback replaces
        // the one that would lay out this screen.
        if (*constraint) (*constraint)->setOnChange({});
    }
    // The side container's constraint set has its change callback cleared the same way.
    if (sideContainer_) sideContainer_->constraints().setOnChange({});
}

// ---- Loading

void MainViewController::viewDidLoad() {
    // The base class loads first, so the view exists before the steps below use it.
    platform::ViewController::viewDidLoad();
    // Needs shared ownership already, since the screen hands itself out as a shared_ptr.
    if (mapView_)
        mapView_->setQuovaDelegate(std::static_pointer_cast<MainViewController>(shared_from_this()));
    if (statusLabel_) {
        statusLabel_->hide();
        // The label is hidden, and its alpha at that moment is stored in statusLabelMaxAlpha.
        status_.statusLabelMaxAlpha = platform::alpha(statusLabel_);
    }
    installToolbar();
    // The hover over the whole screen: the view's own recogniser sees the
    // pointer enter and leave the screen and move over everything but the
    // map, which reports its own moves.
    hoverRecognizer_ =
        new platform::HoverGestureRecognizer([weak = weakSelf()](platform::GestureRecognizer& r) {
            // The recogniser holds the screen weakly; once the screen is gone, its events are
            // dropped.
            if (auto self = weak.lock()) self->hovering(r.state(), r.location());
        });
    platform::addGestureRecognizer(view(), hoverRecognizer_);
    if (mapView_) {
        mapView_->setHoverHandler([weak = weakSelf()](platform::MKGestureState state, QPointF point,
                                                      platform::CLLocationCoordinate2D) {
            auto self = weak.lock();
            // Only moves are passed on, and the point is converted from map coordinates to the
            // screen view's, so both sources report positions in the same frame.
            if (!self || state != platform::MKGestureState::Changed || !self->mapView_) return;
            self->hovering(platform::GestureRecognizer::State::Changed,
                           self->mapView_->mapTo(self->view(), point));
        });
    }
    if (services_.bindPlugIn) services_.bindPlugIn();
    logRetinaFixLevel();
    setUpMapView();
    QLLogInfo("setButtonSizeWithFrame()");
    // Uses the view's size at load; viewWillAppear and viewWillTransition size the buttons again
    // later.
    setButtonSizeWithSize(QSizeF(view()->size()));
    styleCreditLabel();
    installMapLongPress();
    setUpSearchController();
    putStoredPointsOnMap();
    observeMapPointChanges();
    installMyLocationRecognizers();
    // Restored state may choose another style later.
    if (mapView_) mapView_->setMapStyle(tiles::QuovaBaseMapStyle::osm);
    // Set after every set-up step and before restoring, so the restore step runs with the flag
    // already true.
    initializationDone_ = true;
    restoreOrResumeAfterLoading();
}

void MainViewController::installToolbar() {
    // Only the application's first window gets the toolbar "main".
    const auto windows = platform::MainWindow::windows();
    // With no windows, no toolbar is set up and the delegate hook does not run.
    if (windows.empty()) return;
    platform::Toolbar& toolbar = windows.front()->toolbar();
    toolbar.setDisplayMode(platform::Toolbar::DisplayMode::iconAndLabel);
    macToolbar_ = &toolbar;
    // The default hook gives the delegate made in the constructor this screen, then sets it on the
    // toolbar.
    if (services_.installToolbarDelegate) services_.installToolbarDelegate(*this, toolbar);
}

void MainViewController::logRetinaFixLevel() {
    // Only logged: the retina shift stays at its start value.
    if (const auto level = platform::UserDefaults::standard().integerValue(kRetinaFixLevelKey)) {
        QLLogInfo("found retinaFixLevel {} in Defaults", *level);
    } else {
        QLLogInfo("no retinaFixLevel found in Defaults");
    }
}

void MainViewController::setUpMapView() {
    if (!mapView_) return;
    mapView_->setDelegate(std::static_pointer_cast<MainViewController>(shared_from_this()));
    // User location is shown only for authorizedAlways and authorizedWhenInUse; any other status
    // leaves it off.
    const auto status = services_.authorizationStatus();
    mapView_->setShowsUserLocation(status == platform::CLAuthorizationStatus::authorizedAlways ||
                                   status == platform::CLAuthorizationStatus::authorizedWhenInUse);
    stylesAndLayers_->setUpOpenSeaMapOverlay();
    // The map's own scale is turned off; the screen's scale view is placed from the map's size
    // instead.
    mapView_->setShowsScale(false);
    setScaleViewConstraintsFor(QSizeF(mapView_->size()));
}

void MainViewController::styleCreditLabel() {
    if (!osmCreditLabel_) return;
    widgets::hud::MultilineLabel* label = osmCreditLabel_;
    QPalette palette = label->palette();
    QColor background = palette.color(QPalette::Window);
    // Window colour keeps its hue but gets alpha 0, and auto-fill is turned off, so the map shows
    // through behind the credit text.
    background.setAlphaF(0.0);
    palette.setColor(QPalette::Window, background);
    label->setPalette(palette);
    label->setAutoFillBackground(false);
    label->setFont(platform::scaledFont(label->font(), kCreditFontFactor));
    QColor text = label->textColor();
    // The text keeps its colour at half opacity.
    text.setAlphaF(0.5);
    label->setTextColor(text);
    // Layout runs again because the font change alters the label's size.
    layoutMainView();
}

void MainViewController::setUpSearchController() {
    // The hook can give a fresh controller on each load; with no controller or no search bar the
    // rest is skipped and the bar is left as it was.
    if (services_.makeSearchController) searchController_ = services_.makeSearchController();
    if (!searchController_ || !searchBar_) return;
    searchBar_->setDelegate(searchController_);
    searchController_->setSearchBar(searchBar_);
    searchController_->setTableView(searchTable_);
    searchController_->setSpinner(spinner_);
    searchController_->setSearchTableHeight(searchTableHeight_);
    // Every widget is handed over before the bar and table are hidden and set to alpha 0, so they
    // start invisible until shown.
    searchController_->setParent(this);
    searchBar_->hide();
    platform::setAlpha(searchBar_, 0);
    if (searchTable_) {
        searchTable_->hide();
        platform::setAlpha(searchTable_, 0);
    }
    // The search bar's font is scaled by 1.5.
    searchBar_->setFont(platform::scaledFont(searchBar_->font(), 1.5));
}

// ---- Appearing

void MainViewController::viewWillAppear(bool animated) {
    platform::ViewController::viewWillAppear(animated);
    if (debugTextView_) {
        debugTextView_->setVisible(platform::UserDefaults::standard().boolValue(kShowTileDebugInfoKey) ==
                                   true);
    }
    // Buttons are sized for the view's size at each appearance and then styled, since styling
    // follows their size.
    setButtonSizeWithSize(QSizeF(view()->size()));
    styleAllButtons();
    reapplyInfoLayers();
}

void MainViewController::reapplyInfoLayers() {
    // Only the sea-mark layer draws anything; its switch may have changed
    // while the screen was away.
    for (const InfoLayer& layer : {LayerManager::shared().openSeaMapLayer()}) {
        stylesAndLayers_->removeLayerFor(layer.key);
        if (isInfoLayerActive(layer.key)) stylesAndLayers_->addLayerFor(layer.key);
    }
}

void MainViewController::viewDidAppear(bool animated) {
    platform::ViewController::viewDidAppear(animated);
    // A restored map rect waits until the screen appears; layout runs first so the map has its
    // final size, then the rect is applied without animation.
    if (restoration_.rectAwaitingAppearance && mapView_) {
        layoutMainView();
        mapView_->setVisibleMapRect(*restoration_.rectAwaitingAppearance, false);
    }
    // Cleared whether or not it was applied, so a rect pending when there is no map view is
    // dropped rather than applied on a later appearance.
    restoration_.rectAwaitingAppearance.reset();
    styleAllButtons();
    updateCheck();
    // The repeating timer is made on the first appearance only; later appearances keep the running
    // one.
    if (!status_.statusTimer) {
        // Held weakly: a screen that goes (tests make many) stops its timer.
        status_.statusTimer =
            platform::Timer::scheduled(kStatusInterval, true, [weak = weakSelf()](platform::Timer&) {
                if (auto self = weak.lock()) self->updateStatusLabel();
            });
    }
}

// ---- Size and trait changes

void MainViewController::viewWillTransition(QSizeF size) {
    QLLogInfo("viewWillTransition(to:with:)");
    platform::ViewController::viewWillTransition(size);
    // Buttons and scale view are sized from the size passed in rather than the view's own size.
    setButtonSizeWithSize(size);
    setScaleViewConstraintsFor(size);
    // The corner radii follow the buttons' new sizes once the layout has run, and an open result
    // list the window's new bottom, which caps its height: a window made smaller left it at the
    // height it had, running past the bottom.
    platform::DispatchQueue::main()->async([weak = weakSelf()] {
        auto self = weak.lock();
        if (!self) return;
        self->styleAllButtons();
        if (self->searchController_ && self->searchTable_ && !self->searchTable_->isHidden())
            self->searchController_->setSearchTableHeight(self->searchController_->allResultsCount());
    });
}

void MainViewController::willTransition(const platform::TraitCollection& newCollection) {
    // Only the phone idiom changes margins; any other idiom returns before logging.
    if (services_.interfaceIdiom != platform::TraitCollection::UserInterfaceIdiom::phone) return;
    QLLogInfo("new trait collection: horizontal size class {}, vertical size class {}",
              static_cast<int>(newCollection.horizontalSizeClass),
              static_cast<int>(newCollection.verticalSizeClass));
    // 99999.9 is logged in place of a constant when the constraint does not exist.
    QLLogInfo("old mapTrailingMargin: " +
              platform::text::describe(mapTrailingMargin_ ? mapTrailingMargin_->constant() : 99999.9));
    QLLogInfo("old sidecontainerMargin: " + platform::text::describe(mapSidecontainerMargin_
                                                                         ? mapSidecontainerMargin_->constant()
                                                                         : 99999.9));
    // A regular horizontal size class sets the trailing margin to -48 and the side-container
    // margin to 72; compact or any other class gives 0 and 5.
    const bool regular = newCollection.horizontalSizeClass == platform::TraitCollection::SizeClass::regular;
    if (mapTrailingMargin_) mapTrailingMargin_->setConstant(regular ? -48.0 : 0.0);
    if (mapSidecontainerMargin_) mapSidecontainerMargin_->setConstant(regular ? 72.0 : 5.0);
}

void MainViewController::traitCollectionDidChange(const platform::TraitCollection& previous) {
    QLLogInfo("traitCollectionDidChange(_:)");
    platform::ViewController::traitCollectionDidChange(previous);
    // The base class handles the change first, then the search controller gets the same previous
    // collection.
    if (searchController_) searchController_->traitCollectionDidChange(previous);
}

// ---- What the shell asks

void MainViewController::showMapStyleActionSheetFrom(QAction* anchor) {
    // At the toolbar's button for the item when it shows one; otherwise at the
    // last mouse position (or the map's top edge).
    QWidget* button = nullptr;
    // With a null anchor, or no visible toolbar widget for it, button stays null and the helper
    // picks its fallback position.
    if (anchor != nullptr) {
        // The first toolbar that shows a visible widget for the action wins; later ones are not
        // checked.
        for (QObject* object : anchor->associatedObjects()) {
            auto* toolbar = qobject_cast<QToolBar*>(object);
            QWidget* widget = toolbar != nullptr ? toolbar->widgetForAction(anchor) : nullptr;
            if (widget != nullptr && widget->isVisible()) {
                button = widget;
                break;
            }
        }
    }
    stylesAndLayers_->showMapStyleActionSheetFrom(button);
}

void MainViewController::clearAllOSMCaches() {
    // The cache clearing is done entirely by the helper.
    stylesAndLayers_->clearAllOSMCaches();
}

// ---- The map's compass

void MainViewController::quovaMapViewDidAddCompassView(QuovaMKMapView&, QWidget* compassView) {
    QLLogDebug("quovaMapView(_:didAddCompassView:)");
    // Without a status label the compass is not even recorded.
    if (!statusLabel_) return;
    mapDelegate_.compassView = compassView;
    // The constraint is made on the first compass only and reused when a compass comes back after
    // removal.
    if (!mapDelegate_.statusLabelCompassMargin) {
        // Made once, not yet active; its changes lay the screen out again.
        mapDelegate_.statusLabelCompassMargin = std::make_shared<platform::LayoutConstraint>(
            QStringLiteral("statusLabel.right = compass.left"), kStatusLabelCompassGap, false);
        mapDelegate_.statusLabelCompassMargin->setOnChange([weak = weakSelf()] {
            if (auto self = weak.lock()) self->layoutMainView();
        });
    }
    // With no loaded view or no trailing margin, the compass constraint exists but the swap does
    // not run.
    if (!viewIfLoaded() || !statusLabelTrailingMargin_) return;
    // The view is held by QPointer and the trailing margin weakly, so the animation block finds
    // them empty if they went before it runs.
    QPointer<QWidget> view = viewIfLoaded();
    std::weak_ptr<platform::LayoutConstraint> trailing = statusLabelTrailingMargin_;
    platform::Animator::animate(kCompassAnimationDuration, [weak = weakSelf(), view, trailing] {
        // The trailing margin is turned off before the compass margin is turned on, so the label
        // never has both right-edge rules active at once.
        if (auto margin = trailing.lock()) margin->setActive(false);
        if (auto self = weak.lock(); self && self->mapDelegate_.statusLabelCompassMargin)
            self->mapDelegate_.statusLabelCompassMargin->setActive(true);
        if (auto self = weak.lock(); self && view) self->layoutMainView();
    });
}

void MainViewController::quovaMapViewWillRemoveCompassView(QuovaMKMapView& mapView, QWidget*) {
    QLLogDebug("quovaMapView(_:willRemoveCompassView:)");
    // If no compass constraint was ever made there is nothing to swap back, and the compass view
    // stays recorded.
    if (!mapDelegate_.statusLabelCompassMargin || !statusLabelTrailingMargin_) return;
    QPointer<QuovaMKMapView> map = &mapView;
    platform::Animator::animate(kCompassAnimationDuration, [weak = weakSelf(), map] {
        auto self = weak.lock();
        if (!self) return;
        // The reverse of the swap made when the compass was added, in the reverse order.
        self->mapDelegate_.statusLabelCompassMargin->setActive(false);
        if (self->statusLabelTrailingMargin_) self->statusLabelTrailingMargin_->setActive(true);
        // The compass goes once this returns: the label keeps its place beside it no longer.
        self->mapDelegate_.compassView = nullptr;
        // Layout runs only while the map still exists.
        if (map) self->layoutMainView();
    });
}

// ---- Recognisers

bool MainViewController::gestureRecognizerShouldBegin(platform::GestureRecognizer&) {
    QLLogDebug("gestureRecognizerShouldBegin(_:)");
    // Every recogniser is allowed to begin.
    return true;
}

bool MainViewController::shouldRecognizeSimultaneously(platform::GestureRecognizer& recognizer,
                                                       platform::GestureRecognizer& other) {
    QLLogDebug("gestureRecognizer(_:shouldRecognizeSimultaneouslyWith:)");
    const platform::GestureRecognizer* tap = tracking_.locationTapRecognizer.data();
    const platform::GestureRecognizer* press = tracking_.locationLongPressRecognizer.data();
    // Only the tap and long-press recognisers for the location button may run together, in either
    // order; any other pair, or either one missing, gives false.
    if (tap == nullptr || press == nullptr) return false;
    return (&recognizer == tap && &other == press) || (&recognizer == press && &other == tap);
}

// Only Changed stores the point; Began and Ended just log, so lastMouseLocation_ keeps the last
// point after the pointer leaves.
void MainViewController::hovering(platform::GestureRecognizer::State state, QPointF location) {
    switch (state) {
        case platform::GestureRecognizer::State::Began:
            QLLogInfo("mouse hovering began");
            break;
        case platform::GestureRecognizer::State::Changed:
            QLLogInfo("mouse position: (" + platform::text::describe(location.x()) + ", " +
                      platform::text::describe(location.y()) + ")");
            lastMouseLocation_ = location;
            break;
        case platform::GestureRecognizer::State::Ended:
            QLLogInfo("mouse hovering ended");
            break;
        default:
            break;
    }
}

// ---- Finding the screen

std::shared_ptr<MainViewController> mainViewController() {
    // Windows are checked in the platform's order and the first whose root view controller is a
    // MainViewController is returned; with none, the result is null.
    for (platform::MainWindow* window : platform::MainWindow::windows()) {
        if (auto controller = std::dynamic_pointer_cast<MainViewController>(window->rootViewController())) {
            return controller;
        }
    }
    return nullptr;
}

}  // namespace tervolo::mapscreen
