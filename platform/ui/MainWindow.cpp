#include "platform/ui/MainWindow.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QMoveEvent>
#include <QRegion>
#include <QResizeEvent>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/dispatch/SharedInstance.hpp"
#include "platform/ui/PresentationOverlay.hpp"
#include "platform/ui/Toolbar.hpp"
#include "platform/ui/ViewControllerMainThread.hpp"

namespace platform {

namespace {

std::vector<MainWindow*>& allWindows() {
    return SharedInstance<std::vector<MainWindow*>>::get();  // main thread only
}

constexpr const char* kFrameKey = "frame";
constexpr const char* kMaximizedKey = "maximized";
constexpr const char* kFullScreenKey = "fullScreen";
constexpr const char* kFrameMarginsKey = "frameMargins";
constexpr const char* kNormalFrameMarginsKey = "normalFrameMargins";
// A frame is a few points wide: a side wider than this is a damaged file.
constexpr int kLargestFrame = 1000;
// Beyond any desktop: a value out here is a damaged file, and would overflow
// the widget's integer geometry.
constexpr int64_t kLargestCoordinate = 1'000'000;

std::optional<int> coordinate(const PropertyValue::Dictionary& frame, const char* key) {
    const auto found = frame.find(key);
    if (found == frame.end()) return std::nullopt;
    const auto value = found->second.asInteger();
    if (!value || *value < -kLargestCoordinate || *value > kLargestCoordinate) return std::nullopt;
    return static_cast<int>(*value);
}

// `outer` moved inside `area` and shrunk to it, never below `minimum`. Where the minimum is the
// larger, the top-left corner is the area's: the title bar stays in reach.
QRect fittedInto(const QRect& outer, const QRect& area, const QSize& minimum) {
    QRect fitted(outer.topLeft(), outer.size().boundedTo(area.size()).expandedTo(minimum));
    if (fitted.right() > area.right()) fitted.moveRight(area.right());
    if (fitted.bottom() > area.bottom()) fitted.moveBottom(area.bottom());
    if (fitted.left() < area.left()) fitted.moveLeft(area.left());
    if (fitted.top() < area.top()) fitted.moveTop(area.top());
    return fitted;
}

}  // namespace

TraitCollection currentTraitCollection() {
    TraitCollection traits;
    const QColor window = QApplication::palette().color(QPalette::Window);
    traits.userInterfaceStyle = window.lightness() < 128 ? TraitCollection::UserInterfaceStyle::dark
                                                         : TraitCollection::UserInterfaceStyle::light;
    return traits;
}

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    PLATFORM_UI_ASSERT_MAIN_THREAD();
    content_ = new QWidget(this);
    content_->setObjectName("windowContent");
    content_->installEventFilter(this);
    setCentralWidget(content_);
    frameSettle_ = new QTimer(this);
    frameSettle_->setSingleShot(true);
    frameSettle_->setInterval(kFrameSettleWait);
    connect(frameSettle_, &QTimer::timeout, this, [this] { noteNormalFrameMargins(); });
    allWindows().push_back(this);
}

MainWindow::~MainWindow() {
    auto& windows = allWindows();
    windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
    if (root_) {
        // The window goes: what it showed disappears and what the root
        // presents is dismissed; the controllers, which may outlive the
        // window, take their views back before it deletes its widgets.
        root_->setHostVisible(false);
        releaseViews(*root_);
    }
}

void MainWindow::releaseViews(ViewController& root) {
    // What the root presents lives in this window's widgets: it is dismissed
    // (without appearance calls: the window no longer shows anything).
    std::shared_ptr<ViewController> presented = std::move(root.presented_);
    while (presented) {
        if (auto* overlay = static_cast<PresentationOverlay*>(presented->presentationOverlay_.data())) {
            overlay->detach();
            overlay->hide();
            overlay->deleteLater();
        }
        presented->presentationOverlay_ = nullptr;
        presented->presenting_.reset();
        presented = std::move(presented->presented_);
    }
    if (QWidget* view = root.viewIfLoaded(); view != nullptr && content_->isAncestorOf(view)) {
        view->hide();
        view->setParent(nullptr);
    }
}

void MainWindow::encodeRestorableState(RestorationCoder& coder) const {
    // A maximized or full-screen window's own geometry is the screen's: the
    // place it returns to is its normal geometry.
    const QRect frame = isMaximized() || isFullScreen() ? normalGeometry() : geometry();
    coder.encode(
        kFrameKey,
        PropertyValue::Dictionary{
            {"x", frame.x()}, {"y", frame.y()}, {"width", frame.width()}, {"height", frame.height()}});
    coder.encode(kMaximizedKey, isMaximized());
    coder.encode(kFullScreenKey, isFullScreen());
    const auto encodeMargins = [&coder](const char* key, const QMargins& margins) {
        coder.encode(key, PropertyValue::Dictionary{{"left", margins.left()},
                                                    {"top", margins.top()},
                                                    {"right", margins.right()},
                                                    {"bottom", margins.bottom()}});
    };
    // The frame the window system drew around it as it stands (what older versions fit with).
    if (const auto margins = shownFrameMargins() ? shownFrameMargins() : lastFrameMargins_)
        encodeMargins(kFrameMarginsKey, *margins);
    // The frame around the normal geometry, for the next start to fit that place frame and all: a
    // maximized window's frame has no borders, and fitted with it, the window made normal again
    // would reach past the screen by its borders.
    if (const auto margins = normalFrameMargins()) encodeMargins(kNormalFrameMarginsKey, *margins);
}

std::optional<QMargins> MainWindow::shownNormalFrameMargins() const {
    // Just after a change of state the window system may still tell of the old state's frame (X11
    // tells of the state, the size and the frame one after the other): the frame made normal
    // again is looked at once that has settled.
    if (isMaximized() || isMinimized() || frameSettle_->isActive()) return std::nullopt;
    const auto margins = shownFrameMargins();
    // A window not yet framed by the window system (just mapped) reports no frame: that is no
    // knowledge of the frame it will have.
    if (!margins || margins->isNull()) return std::nullopt;
    // A window manager that maximizes gives the window its new frame and size before it says the
    // window is maximized (openbox does): a frame filling the screen's free area is taken for that
    // one. A normal window sized to fill it by hand keeps the frame seen before, the same one.
    if (const QScreen* shownOn = screen();
        shownOn != nullptr && geometry().marginsAdded(*margins).contains(shownOn->availableGeometry()))
        return std::nullopt;
    return margins;
}

std::optional<QMargins> MainWindow::normalFrameMargins() const {
    if (const auto margins = shownNormalFrameMargins()) return margins;
    return lastNormalFrameMargins_;
}

void MainWindow::noteNormalFrameMargins() {
    if (const auto margins = shownNormalFrameMargins()) lastNormalFrameMargins_ = margins;
}

std::optional<QMargins> MainWindow::shownFrameMargins() const {
    // Known while the window system shows the window; full screen it has none.
    const QWindow* handle = windowHandle();
    if (handle == nullptr || handle->handle() == nullptr || !isVisible() || isFullScreen())
        return std::nullopt;
    return handle->frameMargins();
}

void MainWindow::decodeRestorableState(const RestorationCoder& coder) {
    PLATFORM_UI_ASSERT_MAIN_THREAD();
    std::vector<QRect> available;
    for (const QScreen* screen : QGuiApplication::screens()) available.push_back(screen->availableGeometry());
    // A place the screens do not show now (a monitor gone, a smaller screen) would open the window
    // where nobody can reach it, and a damaged frame is no place: the window keeps the geometry it
    // has. Its state comes back all the same.
    if (const auto saved = savedFrame(coder)) {
        // The frame the window system drew around the window at that place. A file of an older
        // version has only the frame as it was saved (a maximized one's, when it was maximized);
        // without any, a title bar above it, as Qt's own geometry restore reckons.
        const auto normal = savedFrameMargins(coder, kNormalFrameMarginsKey);
        const QMargins margins = normal.value_or(
            savedFrameMargins(coder, kFrameMarginsKey)
                .value_or(QMargins(0, style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this), 0, 0)));
        if (const auto place = restoredPlace(*saved, available, minimumSize(), margins)) setGeometry(*place);
        // Kept for the next save, should the window stay maximized all this run.
        if (normal) lastNormalFrameMargins_ = normal;
    }
    Qt::WindowStates states = windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen);
    // Set after the geometry: the window is maximized on the screen that
    // shows its normal geometry, and returns to that geometry.
    if (coder.decode<bool>(kMaximizedKey).value_or(false)) states |= Qt::WindowMaximized;
    if (coder.decode<bool>(kFullScreenKey).value_or(false)) states |= Qt::WindowFullScreen;
    setWindowState(states);
    // The widget learns that state's size only from the window system, after it is shown: a root
    // appearing before would lay out at the normal size and then grow (a map keeping its scale
    // would show the region it left much larger).
    waitingForRestoredState_ = (states & (Qt::WindowMaximized | Qt::WindowFullScreen)) != 0;
}

std::optional<QRect> MainWindow::savedFrame(const RestorationCoder& coder) {
    const auto frame = coder.decode<PropertyValue::Dictionary>(kFrameKey);
    if (!frame) return std::nullopt;
    const auto x = coordinate(*frame, "x");
    const auto y = coordinate(*frame, "y");
    const auto width = coordinate(*frame, "width");
    const auto height = coordinate(*frame, "height");
    if (!x || !y || !width || !height || *width <= 0 || *height <= 0) return std::nullopt;
    return QRect(*x, *y, *width, *height);
}

std::optional<QMargins> MainWindow::savedFrameMargins(const RestorationCoder& coder, const char* key) {
    const auto margins = coder.decode<PropertyValue::Dictionary>(key);
    if (!margins) return std::nullopt;
    const auto left = coordinate(*margins, "left");
    const auto top = coordinate(*margins, "top");
    const auto right = coordinate(*margins, "right");
    const auto bottom = coordinate(*margins, "bottom");
    const auto sane = [](std::optional<int> side) { return side && *side >= 0 && *side <= kLargestFrame; };
    if (!sane(left) || !sane(top) || !sane(right) || !sane(bottom)) return std::nullopt;
    return QMargins(*left, *top, *right, *bottom);
}

std::optional<QRect> MainWindow::restoredPlace(const QRect& frame, const std::vector<QRect>& available,
                                               const QSize& minimum, const QMargins& margins) {
    // A window kept smaller than it may now be is raised to its minimum at
    // the same place.
    const QRect place(frame.topLeft(), frame.size().expandedTo(minimum));
    if (!isShownOn(place, available)) return std::nullopt;
    // What reaches the screens is the window with its frame.
    const QRect outer = place.marginsAdded(margins);
    const QSize outerMinimum = minimum.grownBy(margins);
    // The screens that show it, side by side, and the one that shows most of it.
    QRect area;
    QRegion showing;
    QRect most;
    int64_t mostShown = -1;
    for (const QRect& screen : available) {
        const QRect shown = screen.intersected(outer);
        if (shown.isEmpty()) continue;
        area |= screen;
        showing += screen;
        if (const int64_t size = int64_t(shown.width()) * shown.height(); size > mostShown) {
            mostShown = size;
            most = screen;
        }
    }
    // A window that fits keeps its place, partly past an edge or spread over two monitors: the
    // user put it there. One larger than the screens now showing it (a monitor gone) would keep
    // its bottom edge and resize corner out of reach.
    if (outer.width() <= area.width() && outer.height() <= area.height()) return place;
    QRect fitted = fittedInto(outer, area, outerMinimum);
    // Fitted to screens of different sizes it can still reach past the shorter one's edge, its
    // corner in the gap: the screen that shows most of it takes it alone.
    if (!QRegion(fitted).subtracted(showing).isEmpty()) fitted = fittedInto(outer, most, outerMinimum);
    return fitted.marginsRemoved(margins);
}

void MainWindow::endWaitForRestoredState() {
    if (!waitingForRestoredState_) return;
    waitingForRestoredState_ = false;
    if (root_ && isVisible() && !isMinimized()) root_->setHostVisible(true);
}

bool MainWindow::isShownOn(const QRect& frame, const std::vector<QRect>& available) {
    if (frame.isEmpty()) return false;
    // The screens side by side show one desktop: a window spread over two of them is shown by both.
    QRegion screens;
    for (const QRect& area : available) screens += area;
    const auto areaOf = [](const QRegion& region) {
        int64_t sum = 0;
        for (const QRect& part : region) sum += int64_t(part.width()) * part.height();
        return sum;
    };
    const int64_t shown = areaOf(screens.intersected(frame));
    const int64_t whole = int64_t(frame.width()) * frame.height();
    const QRect topEdge(frame.left(), frame.top(), frame.width(), 1);
    const int64_t grabbable = areaOf(screens.intersected(topEdge));
    return 2 * shown >= whole && grabbable >= std::min<int64_t>(kTitleBarGrab, frame.width());
}

std::vector<MainWindow*> MainWindow::windows() {
    PLATFORM_UI_ASSERT_MAIN_THREAD();
    return allWindows();
}

MainWindow* MainWindow::windowOf(const QWidget* widget) {
    return widget != nullptr ? qobject_cast<MainWindow*>(widget->window()) : nullptr;
}

void MainWindow::setRootViewController(std::shared_ptr<ViewController> controller) {
    PLATFORM_UI_ASSERT_MAIN_THREAD();
    if (controller == root_) return;
    if (root_) {
        root_->setHostVisible(false);
        releaseViews(*root_);
    }
    root_ = std::move(controller);
    if (!root_) return;
    root_->traits_ = currentTraitCollection();
    QWidget* view = root_->view();
    view->setParent(content_);
    layoutRoot();
    view->show();
    if (isVisible() && !isMinimized()) root_->setHostVisible(true);
}

Toolbar& MainWindow::toolbar() {
    PLATFORM_UI_ASSERT_MAIN_THREAD();
    if (toolbar_ == nullptr) {
        toolbar_ = new Toolbar(this);
        addToolBar(Qt::TopToolBarArea, toolbar_);
    }
    return *toolbar_;
}

void MainWindow::layoutRoot() {
    if (!root_) return;
    QWidget* view = root_->view();
    // The controller hears of the new size before its view is laid out at it.
    if (view->size() != content_->size()) root_->notifyWillTransition(QSizeF(content_->size()));
    view->setGeometry(content_->rect());
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && event->type() == QEvent::Resize) {
        layoutRoot();
        // The window's own layout sizes the content at the normal size as it shows: the state's
        // size is the one that differs from it.
        if (isVisible() && geometry() != normalGeometry()) endWaitForRestoredState();
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (waitingForRestoredState_) {
        // A window system that keeps the size (or has none to give) does not keep the root away.
        QTimer::singleShot(kRestoredStateWait, this, [this] { endWaitForRestoredState(); });
        return;
    }
    if (root_) root_->setHostVisible(true);
}

void MainWindow::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    if (root_) root_->setHostVisible(false);
}

bool MainWindow::controllersAgreeToClose() {
    PLATFORM_UI_ASSERT_MAIN_THREAD();
    bool close = true;
    std::function<void(ViewController&)> ask = [&](ViewController& controller) {
        // Held: a controller's answer may dismiss it (a sheet that saved and closes).
        const auto held = controller.weak_from_this().lock();
        close = controller.windowShouldClose() && close;
        for (const auto& child : std::vector(controller.children())) ask(*child);
        if (controller.parent() == nullptr && controller.presented_) ask(*controller.presented_);
    };
    if (root_) ask(*root_);
    return close;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!controllersAgreeToClose()) {
        event->ignore();
        return;
    }
    // The state is saved after the close, when the window system may have taken the frame away.
    if (const auto margins = shownFrameMargins()) lastFrameMargins_ = margins;
    noteNormalFrameMargins();
    QMainWindow::closeEvent(event);
}

// The frame around the normal geometry is kept as it is seen at each move and resize (the user's,
// the window manager's), for a save made while the window is maximized.
void MainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    noteNormalFrameMargins();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    noteNormalFrameMargins();
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) frameSettle_->start();
    if (!root_) return;
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange ||
        event->type() == QEvent::ThemeChange) {
        root_->notifyTraitCollectionChange(currentTraitCollection());
    }
    if (event->type() == QEvent::WindowStateChange)
        root_->setHostVisible(isVisible() && !isMinimized() && !waitingForRestoredState_);
}

}  // namespace platform
