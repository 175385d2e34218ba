#pragma once

#include <QMainWindow>
#include <QMargins>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/RestorationCoder.hpp"
#include "platform/ui/ViewController.hpp"

namespace platform {

class Toolbar;

// A top-level window hosting one root view controller. The root's view fills
// the window's content area, and presentations of the root's chain are shown
// over that area. Showing the window makes the root (and what it presents)
// appear; hiding, minimising or closing it makes them disappear. When the
// window is deleted or its root replaced, what the root presents is dismissed
// and the controllers keep their views. A size change
// reaches the root's viewWillTransition before the root view is laid out at
// the new size. A change of the application's palette between light and dark
// reaches traitCollectionDidChange. Main thread only; sizes in points.
class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    std::shared_ptr<ViewController> rootViewController() const { return root_; }
    // The old root, if any, disappears (when shown), what it presents is
    // dismissed, and it leaves the window.
    void setRootViewController(std::shared_ptr<ViewController> controller);

    // The area the root's view and presentations fill (below the toolbar).
    QWidget* contentView() const { return content_; }

    // The window's toolbar, made on first use ("main", icon and label).
    Toolbar& toolbar();
    bool hasToolbar() const { return toolbar_ != nullptr; }

    // Asks every controller the window shows whether it may close (windowShouldClose: a sheet
    // writes its edits then, or shows why it can't); every one is asked, also after one refused.
    // True when all agreed. Nothing closes: the window's close and the session manager's call for
    // the program's data both ask this.
    bool controllersAgreeToClose();

    // The window's place kept across a restart: under "frame" its normal
    // geometry (the content area's x, y, width and height in the desktop's
    // coordinates, as it stands when neither maximized nor full screen), under
    // "maximized" and "fullScreen" whether it is so, and under "frameMargins"
    // the frame the window system drew around it (left, top, right, bottom)
    // once it has been shown, unless it is full screen; under
    // "normalFrameMargins" the frame it draws around the window at its normal
    // geometry, which differs from a maximized window's (no borders there), once
    // known. A window not on screen (closed, or never shown) gives what it had
    // or was given last.
    void encodeRestorableState(RestorationCoder& coder) const;
    // Before the window is first shown: it takes the saved frame, raised to
    // its minimum size, when the screens show that place now (isShownOn),
    // fitted into them when it is larger (restoredPlace, with the normal frame's
    // saved margins; a file without them, from an older version, gives
    // "frameMargins", or a title bar's height above it when it has neither);
    // otherwise it keeps the geometry it has (the program gives it its
    // first-start geometry before). A window saved maximized or full screen
    // comes back so, also when its frame is missing, damaged or no longer
    // shown, and returns to its normal geometry when that ends; its root
    // appears once the window system has given it that state's size (or after
    // a moment when none comes), so the root lays out its content, a map its
    // region, at the size it is shown at. A frame that is missing or not
    // numbers of a sane size is no place.
    void decodeRestorableState(const RestorationCoder& coder);
    // Whether screens whose free areas are `available` show a window at
    // `frame`, as one desktop: together they show at least half of it (a
    // window spread over two monitors counts whole, one mostly off every
    // screen does not), and kTitleBarGrab points of its top edge, where the
    // title bar is grabbed to move it (its whole top edge when narrower).
    static bool isShownOn(const QRect& frame, const std::vector<QRect>& available);
    static constexpr int kTitleBarGrab = 100;
    // The place a window saved at `frame` takes on screens whose free areas
    // are `available`, `margins` the frame the window system draws around it:
    // that frame, raised to `minimum`; none when the screens do not show it
    // (isShownOn). A window that, frame and all, is wider or taller than the
    // screens showing it, as one desktop, is fitted into them as Qt's own
    // geometry restore does: shrunk to their area (never below `minimum`) and
    // moved inside it; where it would still reach past the edge of one of
    // them, into the screen that shows most of it.
    static std::optional<QRect> restoredPlace(const QRect& frame, const std::vector<QRect>& available,
                                              const QSize& minimum, const QMargins& margins = {});
    // How long a window restored maximized or full screen waits at most for that size, in ms.
    static constexpr int kRestoredStateWait = 500;
    // How long after a change of state the frame drawn around the window is not yet taken for its
    // normal frame, in ms.
    static constexpr int kFrameSettleWait = 300;

    // Every main window that exists, oldest first.
    static std::vector<MainWindow*> windows();
    // The main window showing `widget`, if any.
    static MainWindow* windowOf(const QWidget* widget);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Closes only when controllersAgreeToClose().
    void closeEvent(QCloseEvent* event) override;

  private:
    // The frame `coder` holds; none when missing or damaged.
    static std::optional<QRect> savedFrame(const RestorationCoder& coder);
    // The frame margins `coder` holds under `key`; none when missing or damaged.
    static std::optional<QMargins> savedFrameMargins(const RestorationCoder& coder, const char* key);
    // The frame the window system draws around the window now; none while it is not shown or full
    // screen.
    std::optional<QMargins> shownFrameMargins() const;
    // The frame drawn now around the window at its normal geometry; none while it is not shown so.
    std::optional<QMargins> shownNormalFrameMargins() const;
    // The frame around the window at its normal geometry: the one drawn now when the window is shown
    // so, else the last one seen (or restored).
    std::optional<QMargins> normalFrameMargins() const;
    // Keeps the frame drawn now when the window is shown at its normal geometry.
    void noteNormalFrameMargins();
    void layoutRoot();
    // The root appears, when it waited for the restored state's size.
    void endWaitForRestoredState();
    void releaseViews(ViewController& root);

    std::shared_ptr<ViewController> root_;
    QWidget* content_ = nullptr;
    Toolbar* toolbar_ = nullptr;
    // Runs from each change of state until the window system's frame has settled.
    QTimer* frameSettle_ = nullptr;
    // Restored maximized or full screen: the first size after showing is that state's.
    bool waitingForRestoredState_ = false;
    // The frame the window had as it closed.
    std::optional<QMargins> lastFrameMargins_;
    // The frame last seen around the window at its normal geometry, or the one the saved state
    // gave: a window maximized for a whole run still knows the frame it returns to.
    std::optional<QMargins> lastNormalFrameMargins_;
};

// The trait collection the desktop shows now (dark when the application
// palette's window colour is dark).
TraitCollection currentTraitCollection();

}  // namespace platform
