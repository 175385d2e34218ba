/*
 * Tests how view controllers are presented and dismissed, and a few window services around that:
 * the transitioning delegate's animator, cancelled transitions, popover placement and closing,
 * size and palette changes, the toolbar's search slot, the restoration archive written at quit,
 * and animated sheets and popovers on a virtual clock. The Delegate hands out a single
 * HeldAnimator for presenting and for dismissing. That animator keeps the transition context, so a
 * test decides when to call completeTransition. ShownRoot shows a window whose root is the logging
 * controller "A", and it empties the CallLog so that each take() returns only what happened after
 * that point. The first fixture runs its animations in immediate mode, while the second one runs
 * them on the virtual clock.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "ViewControllerTestSupport.hpp"
#include "WidgetKitTestSupport.hpp"
#include "platform/dispatch/NotificationCenter.hpp"
#include "platform/foundation/FileManager.hpp"
#include "platform/ui/AnimationWidget.hpp"
#include "platform/ui/Animator.hpp"
#include "platform/ui/ApplicationLifecycle.hpp"
#include "platform/ui/MainWindow.hpp"
#include "platform/ui/NavigationController.hpp"
#include "platform/ui/PopoverPresentationController.hpp"
#include "platform/ui/PresentationTransitioning.hpp"
#include "platform/ui/RestorationArchive.hpp"
#include "platform/ui/Toolbar.hpp"
#include "testsupport/TemporaryFolder.hpp"
#include "testsupport/VirtualClockScope.hpp"

using platform::BarButtonItem;
using platform::MainWindow;
using platform::ModalPresentationStyle;
using platform::NavigationController;
using platform::ViewController;
using platform::ViewControllerContextTransitioning;
using viewcontroller_test::CallLog;
using viewcontroller_test::LoggingController;
using Calls = std::vector<std::string>;
using Key = ViewControllerContextTransitioning::Key;

namespace {

// Tests on this fixture are built while its ImmediateAnimationsScope member is alive, so they do
// not advance time between steps. PresentationOnVirtualTimeTest leaves this member out on purpose.
class PresentationTransitionTest : public widgetkit_test::WidgetTest {
  protected:
    platform::ImmediateAnimationsScope immediate;
};

// Places the presented view itself and finishes when the test says so, as a
// popup's animator does.
class HeldAnimator : public platform::ViewControllerAnimatedTransitioning {
  public:
    // The reported duration is never timed here: the transition ends only when the test calls
    // completeTransition on the stored context.
    double transitionDuration(const ViewControllerContextTransitioning&) const override { return 0.25; }
    void animateTransition(ViewControllerContextTransitioning& context) override {
        this->context = &context;
        // On a dismissal, view(Key::to) is null in these tests, so this flag tells the two
        // directions apart. The dismissal test checks that it is false.
        presenting = context.view(Key::to) != nullptr;
        if (presenting) {
            QWidget* view = context.view(Key::to);
            view->setParent(context.containerView());
            // Worked example: in an 800x600 window the final frame fills the content view, so
            // shrinking it by 100 on each side gives x 100, y 100, width 600 and height equal to
            // the content height minus 200. That is exactly the rectangle checked after
            // presenting.
            const QRectF final = context.finalFrame(*context.viewController(Key::to));
            view->setGeometry(
                final.toRect().adjusted(100, 100, -100, -100));  // a card, not the whole container
            view->show();
        }
    }
    // This reads the context stored by the latest animateTransition, so a fresh transition must
    // have started before its end arrives. Both vectors grow by one entry per ended transition, in
    // order.
    void animationEnded(bool completed) override {
        ended.push_back(completed);
        cancelled.push_back(context->transitionWasCancelled());
    }
    ViewControllerContextTransitioning* context = nullptr;
    bool presenting = false;
    std::vector<bool> ended;
    std::vector<bool> cancelled;
};

// Presenting and dismissing both get the same animator, so its ended and cancelled records build
// up across every transition a test runs.
class Delegate : public platform::ViewControllerTransitioningDelegate {
  public:
    std::shared_ptr<platform::ViewControllerAnimatedTransitioning> animationControllerForPresented(
        ViewController&, ViewController&, ViewController&) override {
        return animator;
    }
    std::shared_ptr<platform::ViewControllerAnimatedTransitioning> animationControllerForDismissed(
        ViewController&) override {
        return animator;
    }
    std::shared_ptr<HeldAnimator> animator = std::make_shared<HeldAnimator>();
};

// root is declared before window, so the window is destroyed first and the root controller
// outlives it. take() in the constructor throws away A's own appearance calls.
struct ShownRoot {
    explicit ShownRoot(CallLog& log) : root(std::make_shared<LoggingController>("A", log)) {
        window.resize(800, 600);
        window.setRootViewController(root);
        window.show();
        log.take();
    }
    std::shared_ptr<LoggingController> root;
    MainWindow window;
};

}  // namespace

// The custom style: the delegate's animator places the view in the container
// and ends the transition when it likes; the presenter stays visible.
TEST_F(PresentationTransitionTest, CustomTransitionRunsTheDelegatesAnimator) {
    CallLog log;
    ShownRoot shown(log);
    auto delegate = std::make_shared<Delegate>();
    auto b = std::make_shared<LoggingController>("B", log);
    b->setModalPresentationStyle(ModalPresentationStyle::custom);
    b->setTransitioningDelegate(delegate);
    shown.root->present(b, true, [&] { log.calls.push_back("completion"); });
    auto& animator = *delegate->animator;
    ASSERT_NE(animator.context, nullptr);
    EXPECT_TRUE(animator.presenting);
    EXPECT_TRUE(animator.context->isAnimated());
    EXPECT_EQ(animator.context->viewController(Key::from), shown.root);
    EXPECT_EQ(animator.context->viewController(Key::to), b);
    EXPECT_EQ(animator.context->view(Key::from), nullptr);
    EXPECT_EQ(animator.context->containerView()->geometry(), shown.window.contentView()->rect());
    // Before completeTransition, B has only loaded and will appear. viewDidAppear and the
    // completion wait for the animator.
    EXPECT_EQ(log.take(), (Calls{"B.viewDidLoad", "B.viewWillAppear"}));
    animator.context->completeTransition(true);
    // A second completion is not counted: ended keeps a single entry.
    animator.context->completeTransition(true);  // ignored
    EXPECT_EQ(log.take(), (Calls{"B.viewDidAppear", "completion"}));
    EXPECT_EQ(animator.ended, std::vector<bool>{true});
    EXPECT_EQ(b->view()->geometry(), QRect(100, 100, 600, shown.window.contentView()->height() - 200));

    // The pointer is cleared so that the next check proves dismiss started a fresh
    // animateTransition.
    animator.context = nullptr;
    b->dismiss(true);
    ASSERT_NE(animator.context, nullptr);
    EXPECT_FALSE(animator.presenting);
    EXPECT_EQ(animator.context->view(Key::from), b->view());
    // On dismissal the initial frame is the whole container, not the inset card the animator
    // placed during presentation.
    EXPECT_EQ(animator.context->initialFrame(*b), QRectF(animator.context->containerView()->rect()));
    EXPECT_EQ(log.take(), (Calls{"B.viewWillDisappear"}));
    // The presenter's link to B is already cleared while the dismissal is still waiting on the
    // animator.
    EXPECT_EQ(shown.root->presentedViewController(), nullptr);
    animator.context->completeTransition(true);
    EXPECT_EQ(log.take(), (Calls{"B.viewDidDisappear"}));
    // Once the dismissal completes, B's view is taken out of the container.
    EXPECT_EQ(b->view()->parentWidget(), nullptr);
}

// A cancelled presentation leaves nothing presented and the controller never
// appeared; a cancelled dismissal leaves it presented.
TEST_F(PresentationTransitionTest, CancelledTransitionsUndoTheirChange) {
    CallLog log;
    ShownRoot shown(log);
    auto delegate = std::make_shared<Delegate>();
    auto b = std::make_shared<LoggingController>("B", log);
    b->setModalPresentationStyle(ModalPresentationStyle::custom);
    b->setTransitioningDelegate(delegate);
    shown.root->present(b, true);
    // Cancelling the presentation gives B disappearance calls right after viewWillAppear, and B
    // never gets viewDidAppear.
    delegate->animator->context->completeTransition(false);
    EXPECT_EQ(log.take(),
              (Calls{"B.viewDidLoad", "B.viewWillAppear", "B.viewWillDisappear", "B.viewDidDisappear"}));
    EXPECT_EQ(shown.root->presentedViewController(), nullptr);
    EXPECT_EQ(b->presentingViewController(), nullptr);

    // The same controller can be presented again after a cancelled presentation.
    shown.root->present(b, true);
    delegate->animator->context->completeTransition(true);
    log.take();
    b->dismiss(true);
    delegate->animator->context->completeTransition(false);
    // A cancelled dismissal turns B round: it gets will-appear and did-appear, never
    // viewDidDisappear.
    EXPECT_EQ(log.take(), (Calls{"B.viewWillDisappear", "B.viewWillAppear", "B.viewDidAppear"}));
    EXPECT_EQ(shown.root->presentedViewController(), b);
    EXPECT_FALSE(b->isBeingDismissed());
    // The three entries, in order: the cancelled presentation, the completed presentation, and the
    // cancelled dismissal.
    EXPECT_EQ(delegate->animator->ended, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(delegate->animator->cancelled, (std::vector<bool>{true, false, true}));
}

// A popover anchored at a bar button item opens below the item's button,
// inside the window.
TEST_F(PresentationTransitionTest, PopoverAnchorsAtABarButtonItem) {
    auto screen = std::make_shared<ViewController>();
    auto item = std::make_shared<BarButtonItem>("Layers", BarButtonItem::Style::plain, [] {});
    screen->navigationItem().setRightBarButtonItem(item);
    auto navigation = std::make_shared<NavigationController>(screen);
    MainWindow window;
    window.resize(700, 500);
    window.setRootViewController(navigation);
    window.show();
    // The item's button exists only once the navigation bar is shown, and the popover is anchored
    // to that button.
    ASSERT_NE(item->view(), nullptr);
    auto popover = std::make_shared<ViewController>();
    popover->setModalPresentationStyle(ModalPresentationStyle::popover);
    popover->popoverPresentationController()->setBarButtonItem(item);
    popover->setPreferredContentSize(QSizeF(240, 160));
    screen->present(popover, false);
    // The panel is the popover view's parent, so its geometry is the popover's frame within the
    // content view.
    const QRect panel = popover->view()->parentWidget()->geometry();
    const QRect button(item->view()->mapTo(window.contentView(), QPoint(0, 0)), item->view()->size());
    EXPECT_EQ(popover->view()->size(), QSize(240, 160));
    EXPECT_GT(panel.top(), button.bottom());
    EXPECT_TRUE(window.contentView()->rect().contains(panel));
    // Escape closes it.
    popover->view()->setFocus();
    auto* field = new QLineEdit(popover->view());
    // Escape is sent to a field inside the popover. Because the presentation was not animated and
    // animations are immediate, the popover is already gone at the next check.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(screen->presentedViewController(), nullptr);
}

namespace {

class SizeWatcher : public ViewController {
  public:
    // Storing the view's size at call time lets the test show the call comes before the view is
    // resized.
    void viewWillTransition(QSizeF size) override {
        sizes.push_back(size);
        viewSizeAtCall.push_back(view()->size());
    }
    void traitCollectionDidChange(const platform::TraitCollection& previous) override {
        previousStyles.push_back(previous.userInterfaceStyle);
    }
    std::vector<QSizeF> sizes;
    std::vector<QSize> viewSizeAtCall;
    std::vector<platform::TraitCollection::UserInterfaceStyle> previousStyles;
};

}  // namespace

// A new window size reaches the root and its children before their views
// take it; a palette change between light and dark reaches everyone once.
TEST_F(PresentationTransitionTest, SizeAndTraitChangesReachTheControllers) {
    auto root = std::make_shared<SizeWatcher>();
    auto child = std::make_shared<SizeWatcher>();
    MainWindow window;
    window.resize(500, 400);
    window.setRootViewController(root);
    window.show();
    // The child is added after the window is shown, and the root's records are cleared, so only
    // the later resize is seen.
    root->addChild(child, nullptr);
    root->sizes.clear();
    root->viewSizeAtCall.clear();
    const QSize before = root->view()->size();
    window.resize(640, 480);
    QApplication::processEvents();
    ASSERT_FALSE(root->sizes.empty());
    EXPECT_EQ(root->sizes.back(), QSizeF(window.contentView()->size()));
    // The view still has its old size when viewWillTransition runs.
    EXPECT_EQ(root->viewSizeAtCall.back(), before);
    EXPECT_EQ(root->view()->size(), window.contentView()->size());
    ASSERT_FALSE(child->sizes.empty());
    EXPECT_EQ(child->sizes.back(), root->sizes.back());

    // Switching to a dark Window colour and back gives two trait changes. Their previous styles
    // are light and then dark, and each controller gets each change once.
    const QPalette light = QApplication::palette();
    QPalette dark = light;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    QApplication::setPalette(dark);
    QApplication::processEvents();
    QApplication::setPalette(light);
    QApplication::processEvents();
    using Style = platform::TraitCollection::UserInterfaceStyle;
    EXPECT_EQ(root->previousStyles, (std::vector<Style>{Style::light, Style::dark}));
    EXPECT_EQ(child->previousStyles, (std::vector<Style>{Style::light, Style::dark}));
    EXPECT_EQ(root->traitCollection().userInterfaceStyle, Style::light);
}

TEST_F(PresentationTransitionTest, ToolbarSearchFieldSlotTakesOneWidget) {
    MainWindow window;
    auto& toolbar = window.toolbar();
    // toolbar() returns the same object on every call.
    EXPECT_EQ(&window.toolbar(), &toolbar);
    EXPECT_EQ(toolbar.objectName(), "main");
    EXPECT_EQ(toolbar.toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    int clicks = 0;
    QAction* add = toolbar.addItem("add", QIcon(), "Add", [&] { ++clicks; });
    // Adding an identifier that already exists returns the first action rather than a second one.
    EXPECT_EQ(toolbar.addItem("add", QIcon(), "Other", nullptr), add);
    add->trigger();
    EXPECT_EQ(clicks, 1);
    // The QPointer becomes null when the toolbar deletes the field that was replaced.
    QPointer<QLineEdit> first = new QLineEdit();
    toolbar.setSearchFieldWidget(first);
    auto* second = new QLineEdit();
    toolbar.setSearchFieldWidget(second);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(toolbar.searchFieldWidget(), second);
    // Setting a search field twice still gives one "searchField" identifier.
    EXPECT_EQ(toolbar.itemIdentifiers(), (std::vector<std::string>{"add", "searchField"}));
    EXPECT_EQ(MainWindow::windowOf(second), &window);
}

namespace {

class Restorable : public ViewController {
  public:
    Restorable() { setRestorationIdentifier("Main"); }
    void encodeRestorableState(platform::RestorationCoder& coder) override {
        coder.encode("mapStyle", "Hybrid");
    }
};

}  // namespace

// The archive is written when the application quits, as the lifecycle source
// reports it.
TEST_F(PresentationTransitionTest, RestorationArchiveIsWrittenAtQuit) {
    tervolo::testsupport::TemporaryFolder folder;
    // This lifecycle on the running application is the source that reports the quit the archives
    // wait for.
    platform::ApplicationLifecycle lifecycle(*QCoreApplication::instance(), {},
                                             platform::NotificationCenter::defaultCenter());
    MainWindow window;
    window.setRootViewController(std::make_shared<Restorable>());
    platform::RestorationArchive archive(folder.file("state.json"));
    // The gate's version string, "7", ends up under "appVersion" in the archive's application
    // section.
    auto gate = std::make_shared<platform::AppVersionRestorationGate>([] { return std::string("7"); });
    archive.setDelegate(gate);
    archive.saveOnResignActiveAndQuit();
    {
        // An archive gone before the quit leaves no hook behind.
        platform::RestorationArchive gone(folder.file("gone.json"));
        gone.setDelegate(gate);
        // This archive is destroyed before the quit, so no gone.json file may appear.
        gone.saveOnResignActiveAndQuit();
    }
    // The quit is queued before exec starts, so the event loop runs once, reports the quit and
    // returns.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
    QApplication::exec();
    auto bytes = platform::FileManager::defaultManager().readFile(folder.file("state.json"));
    ASSERT_TRUE(bytes);
    std::string reason;
    // When decoding fails, the reason string says why, and the assertion prints it.
    auto contents = platform::RestorationArchive::decodeFile(*bytes, reason);
    ASSERT_TRUE(contents) << reason;
    EXPECT_EQ(contents->application.at("appVersion"), platform::PropertyValue("7"));
    EXPECT_EQ(contents->controllers.at("Main").at("mapStyle"), platform::PropertyValue("Hybrid"));
    EXPECT_FALSE(platform::FileManager::defaultManager().fileExists(folder.file("gone.json")));
}

// Without a test animator, an animated presentation runs on the animation
// helper's clock: the overlay fades in over the transition's duration, and
// the "did" calls come when it ends, not before.
namespace {

// Animations run on the clock here (no immediate mode).
class PresentationOnVirtualTimeTest : public widgetkit_test::WidgetTest {};

}  // namespace

// The braces end the clock scope, the window and the controllers inside the test body, in reverse
// order of creation.
TEST_F(PresentationOnVirtualTimeTest, AnimatedSheetFadesInAndOutOnTheClock) {
    {
        tervolo::testsupport::VirtualClockScope time;
        CallLog log;
        ShownRoot shown(log);
        auto b = std::make_shared<LoggingController>("B", log);
        b->setModalPresentationStyle(ModalPresentationStyle::formSheet);
        shown.root->present(b, true);
        // The overlay is the grandparent of B's view, and its opacity is what fades.
        QWidget* overlay = b->view()->parentWidget()->parentWidget();
        EXPECT_EQ(log.take(), (Calls{"B.viewDidLoad", "B.viewWillAppear"}));
        // alpha gives the target value at once, while presentationAlpha gives the value the
        // animation has reached.
        EXPECT_EQ(platform::alpha(overlay), 1.0);  // the model value at once
        // Worked example: after half the duration the visible alpha lies strictly between 0 and 1
        // and no did-call has come. Another half plus 0.05 goes past the end, and only then does
        // viewDidAppear arrive.
        time.advance(platform::kPresentationTransitionDuration / 2);
        EXPECT_GT(platform::presentationAlpha(overlay), 0.0);
        EXPECT_LT(platform::presentationAlpha(overlay), 1.0);
        EXPECT_TRUE(log.take().empty());
        time.advance(platform::kPresentationTransitionDuration / 2 + 0.05);
        EXPECT_EQ(log.take(), (Calls{"B.viewDidAppear"}));
        EXPECT_EQ(platform::presentationAlpha(overlay), 1.0);

        b->dismiss(true);
        EXPECT_EQ(log.take(), (Calls{"B.viewWillDisappear"}));
        // The full duration plus a margin ends the fade-out and brings viewDidDisappear.
        time.advance(platform::kPresentationTransitionDuration + 0.05);
        EXPECT_EQ(log.take(), (Calls{"B.viewDidDisappear"}));
        EXPECT_EQ(shown.root->presentedViewController(), nullptr);
    }
}

// A click outside an open popover closes it and goes no further; once the popover is on its way
// out, a click beside it during the fade reaches the button it lands on.
TEST_F(PresentationOnVirtualTimeTest, AClickBesideAClosingPopoverReachesItsButton) {
    tervolo::testsupport::VirtualClockScope time;
    CallLog log;
    ShownRoot shown(log);
    auto* button = new QPushButton("Beside", shown.root->view());
    // At (680,520) in the 800x600 root view, the button is far from the popover anchored at
    // (100,100).
    button->setGeometry(680, 520, 100, 40);
    button->show();
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });
    const auto clickButton = [&] {
        QTest::mouseClick(shown.window.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          button->mapTo(&shown.window, button->rect().center()));
    };

    auto popover = std::make_shared<ViewController>();
    popover->setModalPresentationStyle(ModalPresentationStyle::popover);
    popover->popoverPresentationController()->setSourceView(shown.root->view());
    popover->popoverPresentationController()->setSourceRect(QRectF(100, 100, 10, 10));
    popover->setPreferredContentSize(QSizeF(240, 160));
    shown.root->present(popover, true);
    time.advance(platform::kPresentationTransitionDuration + 0.05);
    ASSERT_TRUE(popover->view()->isVisible());
    const QPoint centre = button->mapToGlobal(button->rect().center());
    ASSERT_FALSE(popover->view()->rect().contains(popover->view()->mapFromGlobal(centre))) << "beside it";
    // This first click, outside an open popover, only closes it.
    clickButton();
    EXPECT_EQ(clicks, 0) << "a click outside the open popover only closes it";
    EXPECT_EQ(shown.root->presentedViewController(), nullptr);
    // The closing fade is allowed to finish before the same popover is presented again.
    time.advance(platform::kPresentationTransitionDuration + 0.05);

    shown.root->present(popover, true);
    time.advance(platform::kPresentationTransitionDuration + 0.05);
    popover->dismiss(true);
    // Halfway through the closing fade the popover is still visible, yet the click beside it
    // reaches the button.
    time.advance(platform::kPresentationTransitionDuration / 2);
    ASSERT_TRUE(popover->view()->isVisible()) << "still fading";
    clickButton();
    EXPECT_EQ(clicks, 1);
    time.advance(platform::kPresentationTransitionDuration);
    EXPECT_FALSE(popover->view()->isVisible());
}
