/*
 * Keeps a stack of child view controllers whose last entry is the top; only the top's view is
 * shown, in a content area below a NavigationBar that gets every controller's navigation item.
 * Push, pop and replace each queue one step through runPresentationTransition, and a step waits
 * until the one before it calls done. Each step first changes stack_ and the child links, then
 * swaps views and bar items in the animation's first callback. Its completion ends the appearance
 * calls, detaches the views that left and sends didMove. loadView builds the bar, the content area
 * and a key filter so Return can press a default bar button.
 */
#include "platform/ui/NavigationController.hpp"

#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "platform/foundation/OSLog.hpp"
#include "platform/ui/NavigationItem.hpp"
#include "platform/ui/PresentationAnimation.hpp"
#include "platform/ui/PresentationTransitionQueue.hpp"
#include "platform/ui/ReturnKey.hpp"
#include "platform/ui/ViewControllerMainThread.hpp"

namespace platform {

namespace {

// The log is made on the first warning and kept for the rest of the run; each text is written at
// error level.
void warn(const std::string& text) {
    static std::shared_ptr<OSLog> log = OSLog::make("org.tervolo.TervoloNG", "navigation");
    log->write(OSLogType::Error, text);
}

// Appearance callbacks are sent only when this is true and the view is loaded, so a stack changed
// while off screen sends none.
bool appearedOrAppearing(const ViewController& c) {
    return c.isVisible() || c.isAppearing();
}

}  // namespace

// Return and Enter that reach the controller's view unhandled press the default button.
class NavigationController::DefaultButtonKeys : public QObject {
  public:
    // Parented to the view, so Qt deletes the filter with the view; alive_ is weak, so the filter
    // never keeps the controller alive.
    DefaultButtonKeys(NavigationController& owner, QWidget* view)
        : QObject(view), owner_(owner), alive_(owner.weak_from_this()) {}

    // Consumes the key only when pressDefaultButton triggered an item; any other event, or a
    // Return that finds no default button, goes on to the view as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != parent() || event->type() != QEvent::KeyPress) return false;
        const auto& key = static_cast<const QKeyEvent&>(*event);
        if (!isReturnKey(key)) return false;
        // The view may outlive its controller for a moment while both go.
        const auto alive = alive_.lock();
        if (!alive || key.isAutoRepeat()) return false;  // a held key presses once
        return owner_.pressDefaultButton();
    }

  private:
    NavigationController& owner_;
    std::weak_ptr<ViewController> alive_;
};

// A null root leaves the stack empty; otherwise the root becomes a child before it enters the
// stack.
NavigationController::NavigationController(std::shared_ptr<ViewController> rootViewController) {
    if (rootViewController) {
        addChild(rootViewController);
        stack_.push_back(std::move(rootViewController));
        // didMove comes once the root is in the stack, as the platform does.
        stack_.back()->didMove(this);
    }
}

// Giving the bar no items clears its observer tokens on this stack's items before the controller
// goes.
NavigationController::~NavigationController() {
    if (bar_) bar_->setItems({});
}

// bar_ and content_ must exist before showTop and syncBar, which return early while either is
// null; barHidden_ carries a hide requested before the view loaded.
void NavigationController::loadView() {
    auto* root = new QWidget();
    root->setObjectName("navigationControllerView");
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    bar_ = new NavigationBar(root);
    // The back button pops one level, animated, through the same queue as any other pop.
    bar_->setBackAction([this] { popViewController(true); });
    bar_->setVisible(!barHidden_);
    column->addWidget(bar_);
    content_ = new QWidget(root);
    content_->setObjectName("navigationContent");
    auto* grid = new QGridLayout(content_);
    grid->setContentsMargins(0, 0, 0, 0);
    column->addWidget(content_, 1);
    setView(root);
    root->installEventFilter(new DefaultButtonKeys(*this, root));
    showTop();
    syncBar();
}

// Right items are searched before left ones, each list in order, and the first enabled default
// item is triggered; a disabled default item is skipped. Example: right [A default but disabled],
// left [B default] triggers B and returns true.
bool NavigationController::pressDefaultButton() {
    auto top = topViewController();
    if (!top) return false;
    const NavigationItem& items = top->navigationItem();
    for (const auto* list : {&items.rightBarButtonItems(), &items.leftBarButtonItems()}) {
        for (const auto& item : *list) {
            if (item && item->isDefaultButton() && item->isEnabled()) {
                item->trigger();
                return true;
            }
        }
    }
    return false;
}

// Calling view() loads the view if needed, which creates bar_ before it is dereferenced.
NavigationBar& NavigationController::navigationBar() {
    view();
    return *bar_;
}

// The change is never animated; barHidden_ is kept for a view that loads later.
void NavigationController::setNavigationBarHidden(bool hidden, bool animated) {
    (void)animated;
    barHidden_ = hidden;
    if (bar_ != nullptr) bar_->setVisible(!hidden);
}

// A presented controller wins over the stack's top.
std::shared_ptr<ViewController> NavigationController::visibleViewController() const {
    auto top = topViewController();
    if (auto presented = presentedViewController()) return presented;
    return top;
}

// Appearance is forwarded only to the top, and only once its view sits inside content_; before
// showTop has placed it the list is empty.
std::vector<std::shared_ptr<ViewController>> NavigationController::childrenForAppearanceForwarding() const {
    auto top = topViewController();
    if (top && top->viewIfLoaded() != nullptr && content_ != nullptr &&
        content_->isAncestorOf(top->viewIfLoaded())) {
        return {top};
    }
    return {};
}

// Only the top's view is forced to load; others are handled only if already loaded. Each view
// joins content_'s layout once, and all but the top are hidden.
void NavigationController::showTop() {
    if (content_ == nullptr) return;
    auto top = topViewController();
    for (const auto& c : stack_) {
        QWidget* v = c == top ? c->view() : c->viewIfLoaded();
        if (v == nullptr) continue;
        if (v->parentWidget() != content_) content_->layout()->addWidget(v);
        v->setVisible(c == top);
    }
}

// Items go to the bar bottom first, so the bar's last item is the top and the one below it the
// back item.
void NavigationController::syncBar() {
    if (bar_ == nullptr) return;
    std::vector<std::shared_ptr<NavigationItem>> items;
    for (const auto& c : stack_) {
        c->navigationItem();
        items.push_back(c->navigationItem_);
    }
    bar_->setItems(std::move(items));
}

// The checks run when the queued step runs, not at the call, so they see the stack as earlier
// queued steps left it.
void NavigationController::pushViewController(std::shared_ptr<ViewController> controller, bool animated) {
    PLATFORM_UI_ASSERT_MAIN_THREAD();
    if (!controller) return;
    auto weak = std::weak_ptr<ViewController>(weak_from_this());
    runPresentationTransition([this, weak, controller, animated](std::function<void()> done) {
        auto self = weak.lock();
        if (!self) return done();
        // Pushing the controller onto itself, or one with a parent or a presenter, only logs a
        // warning and releases the queue.
        if (controller.get() == this || controller->parent() != nullptr ||
            controller->presentingViewController()) {
            warn("Attempt to push " + controller->screenAppearance().className +
                 " which already has a parent or is presented");
            return done();
        }
        auto previous = topViewController();
        const bool visible = appearedOrAppearing(*this) && isViewLoaded();
        addChild(controller);  // willMove(this)
        stack_.push_back(controller);
        // The pushed view loads now only if this controller's view already has.
        if (isViewLoaded()) controller->view();
        if (visible) {
            if (previous) previous->beginAppearanceTransition(false, animated);
            controller->beginAppearanceTransition(true, animated);
        }
        // Animated only when visible; off screen the swap happens without animation.
        animatePresentationTransition(
            animated && visible, kPresentationTransitionDuration,
            [this] {
                showTop();
                syncBar();
            },
            [this, self, previous, controller, visible, done](bool) {
                if (visible) {
                    if (previous) previous->endAppearanceTransition();
                    controller->endAppearanceTransition();
                }
                // didMove comes after the transition ends; done then lets the next queued step
                // run.
                controller->didMove(this);
                done();
            });
    });
}

std::shared_ptr<ViewController> NavigationController::popViewController(bool animated) {
    PLATFORM_UI_ASSERT_MAIN_THREAD();
    // With fewer than two controllers nothing is queued and null is returned.
    if (stack_.size() < 2) return nullptr;
    auto top = stack_.back();
    popTo(kOneLevel, animated);
    return top;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewController(bool animated) {
    PLATFORM_UI_ASSERT_MAIN_THREAD();
    if (stack_.size() < 2) return {};
    // Everything above the root as the stack stands at the call is returned.
    std::vector<std::shared_ptr<ViewController>> popped(stack_.begin() + 1, stack_.end());
    popTo(1, animated);
    return popped;
}

void NavigationController::popTo(size_t keepCount, bool animated) {
    auto weak = std::weak_ptr<ViewController>(weak_from_this());
    runPresentationTransition([this, weak, keepCount, animated](std::function<void()> done) {
        auto self = weak.lock();
        // Decided when the pop runs: a pop queued behind a push pops that push.
        const size_t keep = keepCount == kOneLevel ? stack_.size() - 1 : keepCount;
        // keep 0 would remove the root, so it pops nothing; a stack already at or below keep pops
        // nothing either.
        if (!self || stack_.size() <= keep || keep == 0) return done();
        // Top-most first.
        std::vector<std::shared_ptr<ViewController>> popped(stack_.rbegin(), stack_.rend() - keep);
        auto newTop = stack_[keep - 1];
        const bool visible = appearedOrAppearing(*this) && isViewLoaded();
        for (const auto& c : popped) c->willMove(nullptr);
        if (visible) {
            // Only the leaving top and the new top get appearance calls; controllers popped from
            // the middle get none.
            popped.front()->beginAppearanceTransition(false, animated);
            newTop->beginAppearanceTransition(true, animated);
        }
        stack_.resize(keep);
        animatePresentationTransition(
            animated && visible, kPresentationTransitionDuration,
            [this] {
                showTop();
                syncBar();
            },
            [this, self, popped, newTop, visible, done](bool) {
                if (visible) {
                    popped.front()->endAppearanceTransition();
                    newTop->endAppearanceTransition();
                }
                // Views are detached only if still in content_; removeFromParent then sends
                // didMove(nullptr) to each.
                for (const auto& c : popped) {
                    if (QWidget* v = c->viewIfLoaded(); v != nullptr && v->parentWidget() == content_) {
                        content_->layout()->removeWidget(v);
                        v->hide();
                        v->setParent(nullptr);
                    }
                    c->removeFromParent();  // didMove(nullptr)
                }
                done();
            });
    });
}

void NavigationController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers,
                                              bool animated) {
    PLATFORM_UI_ASSERT_MAIN_THREAD();
    auto weak = std::weak_ptr<ViewController>(weak_from_this());
    runPresentationTransition(
        [this, weak, controllers = std::move(controllers), animated](std::function<void()> done) {
            auto self = weak.lock();
            // An empty list changes nothing.
            if (!self || controllers.empty()) return done();
            auto oldTop = topViewController();
            auto newTop = controllers.back();
            std::vector<std::shared_ptr<ViewController>> leaving;
            // Leaving are current controllers missing from the new list; arriving are new ones not
            // yet children of this controller. Controllers in both lists keep their child link
            // untouched.
            for (const auto& c : stack_) {
                if (std::find(controllers.begin(), controllers.end(), c) == controllers.end())
                    leaving.push_back(c);
            }
            std::vector<std::shared_ptr<ViewController>> arriving;
            for (const auto& c : controllers) {
                if (c->parent() != this) arriving.push_back(c);
            }
            const bool visible = appearedOrAppearing(*this) && isViewLoaded();
            for (const auto& c : leaving) c->willMove(nullptr);
            for (const auto& c : arriving) addChild(c);
            // Appearance calls are sent only when the top changes.
            if (visible && oldTop != newTop) {
                if (oldTop) oldTop->beginAppearanceTransition(false, animated);
                newTop->beginAppearanceTransition(true, animated);
            }
            stack_ = controllers;
            animatePresentationTransition(
                animated && visible, kPresentationTransitionDuration,
                [this] {
                    showTop();
                    syncBar();
                },
                [this, self, oldTop, newTop, leaving, arriving, visible, done](bool) {
                    if (visible && oldTop != newTop) {
                        if (oldTop) oldTop->endAppearanceTransition();
                        newTop->endAppearanceTransition();
                    }
                    for (const auto& c : leaving) {
                        if (QWidget* v = c->viewIfLoaded(); v != nullptr && v->parentWidget() == content_) {
                            content_->layout()->removeWidget(v);
                            v->hide();
                            v->setParent(nullptr);
                        }
                        c->removeFromParent();
                    }
                    // Arriving controllers get didMove only after the leaving ones are removed.
                    for (const auto& c : arriving) c->didMove(this);
                    done();
                });
        });
}

}  // namespace platform
