/*
 * Implements the ViewController base. It lazily creates a root QWidget and tags it with a property
 * that maps widgets back to their controller. It runs the appearance state machine (disappeared,
 * appearing, appeared, disappearing), which pairs will/did calls and forwards them to children
 * whose views sit inside this one. Children are held by shared_ptr with raw back pointers, and
 * sizes, traits and titles propagate down. Each finished appearance runs one process-wide hook,
 * given a ScreenAppearance built from the runtime type's Itanium ABI class info. Methods that run
 * overridable lifecycle code first lock weak_from_this(), so an override dropping the last owner
 * cannot destroy the object mid-call.
 */
#include "platform/ui/ViewController.hpp"

#include <QGridLayout>
#include <QLayout>
#include <QVariant>

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <typeinfo>

#include "platform/ui/ButtonKeys.hpp"
#include "platform/ui/FieldFocusRing.hpp"
#include "platform/ui/MainWindow.hpp"
#include "platform/ui/NavigationController.hpp"
#include "platform/ui/NavigationItem.hpp"
#include "platform/ui/PopoverPresentationController.hpp"
#include "platform/ui/PresentationOverlay.hpp"
#include "platform/ui/ViewControllerExtension.hpp"
#include "platform/ui/ViewControllerMainThread.hpp"

namespace platform {

namespace {

// The widget property that leads from a root view back to its controller.
constexpr const char* kControllerProperty = "platform.viewController";

// Function-local static, built on first use and empty until setScreenAppearedHook stores a
// function.
ViewController::ScreenAppearedHook& screenAppearedHook() {
    static ViewController::ScreenAppearedHook hook;  // main thread only
    return hook;
}

// Returns the readable name, or the raw mangled name when demangling fails (status other than 0);
// the buffer from __cxa_demangle is malloc'd and released with free, which also accepts null.
std::string demangled(const std::type_info& type) {
    int status = 0;
    char* text = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = (status == 0 && text != nullptr) ? text : type.name();
    std::free(text);
    return name;
}

// "tervolo::mapscreen::MainViewController" → "MainViewController"; the
// separators inside template arguments are left alone.
std::string withoutNamespaces(const std::string& name) {
    // depth counts open angle brackets so only top-level "::" moves start. For "a::B<c::D>", start
    // becomes 3 at the first "::"; the inner one is skipped at depth 1, giving "B<c::D>". A name
    // with no "::" keeps start 0 and comes back whole.
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i + 1 < name.size(); ++i) {
        if (name[i] == '<') ++depth;
        if (name[i] == '>') --depth;
        if (depth == 0 && name[i] == ':' && name[i + 1] == ':') start = i + 2;
    }
    return name.substr(start);
}

// Whether `type` is ViewController or derives from it, read from the
// Itanium C++ ABI's class type information (g++ and clang on Linux).
bool reachesViewController(const std::type_info* type) {
    // Single-base classes are followed in the loop; multi-base or virtual-base ones recurse over
    // each base. A class with neither kind of base info ends the search with false.
    while (type != nullptr) {
        if (*type == typeid(ViewController)) return true;
        if (auto* single = dynamic_cast<const abi::__si_class_type_info*>(type)) {
            type = single->__base_type;
            continue;
        }
        if (auto* multiple = dynamic_cast<const abi::__vmi_class_type_info*>(type)) {
            for (unsigned i = 0; i < multiple->__base_count; ++i) {
                if (reachesViewController(multiple->__base_info[i].__base_type)) return true;
            }
        }
        return false;
    }
    return false;
}

// The base class on the way to ViewController, or null at the top.
const std::type_info* viewControllerBase(const std::type_info* type) {
    // Null at ViewController itself ends the chain in screenAppearance right after
    // "ViewController" is added; with several bases, the first base that reaches ViewController is
    // taken.
    if (*type == typeid(ViewController)) return nullptr;
    if (auto* single = dynamic_cast<const abi::__si_class_type_info*>(type)) return single->__base_type;
    if (auto* multiple = dynamic_cast<const abi::__vmi_class_type_info*>(type)) {
        for (unsigned i = 0; i < multiple->__base_count; ++i) {
            if (reachesViewController(multiple->__base_info[i].__base_type)) {
                return multiple->__base_info[i].__base_type;
            }
        }
    }
    return nullptr;
}

// True for the ancestor itself as well as its descendants; a null pointer on either side, such as
// an unloaded view, gives false.
bool isInside(const QWidget* widget, const QWidget* ancestor) {
    return widget != nullptr && ancestor != nullptr && (widget == ancestor || ancestor->isAncestorOf(widget));
}

}  // namespace

ViewController::ViewController() {
    PLATFORM_UI_ASSERT_MAIN_THREAD();
}

ViewController::~ViewController() {
    PLATFORM_UI_ASSERT_MAIN_THREAD();
    // Children may outlive us (someone else may hold them): their views leave
    // ours before ours is deleted.
    for (const auto& child : children_) {
        // A child kept alive by another owner must not keep pointing back at this destroyed
        // parent.
        child->parent_ = nullptr;
        // Only child views that really sit inside ours are detached, so deleting our view below
        // does not take a surviving child's widget with it.
        if (child->view_ && view_ && view_->isAncestorOf(child->view_)) {
            child->view_->hide();
            child->view_->setParent(nullptr);
        }
    }
    if (presentationOverlay_) {
        // Our view is taken out of the overlay so it is deleted right here with the controller,
        // not later as one of the overlay's children.
        if (view_ && presentationOverlay_->isAncestorOf(view_)) view_->setParent(nullptr);
        presentationOverlay_->hide();
        presentationOverlay_->deleteLater();
    }
    if (view_) {
        // Clearing the property first keeps owning() from mapping any widget to this controller
        // once it is gone.
        view_->setProperty(kControllerProperty, QVariant());
        delete view_.data();
    }
}

// --- the view ------------------------------------------------------------

QWidget* ViewController::view() {
    PLATFORM_UI_ASSERT_MAIN_THREAD();
    if (view_) return view_.data();
    // setView also sets viewLoaded_, so after a view was deleted elsewhere the rebuild sees false
    // here and skips viewWillLoad and viewDidLoad.
    const bool firstLoad = !viewLoaded_;
    viewLoaded_ = true;
    loadView();
    if (!view_) setView(new QWidget());  // a loadView that set nothing
    // A view deleted behind our back (by a foreign parent) is rebuilt, but
    // viewDidLoad stays a once-in-a-life call.
    if (firstLoad) {
        // Extensions may give the new view its starting geometry first.
        for (const auto& entry : std::vector(extensions_)) entry.second->viewWillLoad(*this);
        // Runs after every extension's viewWillLoad; those were iterated over a copy of
        // extensions_, so an extension may attach or remove extensions without breaking the loop.
        viewDidLoad();
    }
    return view_.data();
}

void ViewController::setView(QWidget* view) {
    PLATFORM_UI_ASSERT_MAIN_THREAD();
    // Passing the current widget again is a no-op, so key handling and the focus ring are not
    // installed twice on it.
    if (view_ == view) return;
    // The replaced widget stops mapping to this controller in owning(); it is not deleted here.
    if (view_) view_->setProperty(kControllerProperty, QVariant());
    view_ = view;
    // viewLoaded_ only ever goes from false to true; setView(nullptr) leaves it unchanged.
    viewLoaded_ = viewLoaded_ || view != nullptr;
    // The controller's address is stored as an integer, and owning() casts it back.
    if (view) view->setProperty(kControllerProperty, QVariant::fromValue(reinterpret_cast<quintptr>(this)));
    // Every screen's buttons answer Return and Enter; its focused fields show the ring.
    if (view) {
        installButtonKeys();
        installFieldFocusRing();
    }
}

// Default root is an empty QWidget; overrides call setView with their own widget instead.
void ViewController::loadView() {
    setView(new QWidget());
}

ViewController* ViewController::owning(const QWidget* widget) {
    PLATFORM_UI_ASSERT_MAIN_THREAD();
    // Walks up through parentWidget(), so the nearest tagged widget wins: a child controller's
    // view inside a parent's view maps to the child.
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        const QVariant value = w->property(kControllerProperty);
        if (value.isValid()) return reinterpret_cast<ViewController*>(value.value<quintptr>());
    }
    return nullptr;
}

// --- appearance ------------------------------------------------------------

bool ViewController::isAppearing() const {
    return appearState_ == AppearState::appearing;
}
bool ViewController::isVisible() const {
    return appearState_ == AppearState::appeared;
}
bool ViewController::isDisappeared() const {
    // disappeared is also the initial state, so a never-shown controller answers true.
    return appearState_ == AppearState::disappeared;
}

TraitCollection ViewController::traitCollection() const {
    return traits_;
}

void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
    PLATFORM_UI_ASSERT_MAIN_THREAD();
    // Holds this alive until return if a lifecycle override drops the last owner; it stays null
    // for a controller not owned by a shared_ptr.
    auto keepAlive = weak_from_this().lock();
    if (appearing) {
        // A repeated appear request returns before the forwarding loop, so children are not told
        // either.
        if (appearState_ == AppearState::appearing || appearState_ == AppearState::appeared) return;
        view();  // loaded (and viewDidLoad run) before the first appearance call
        appearState_ = AppearState::appearing;
        appearanceAnimated_ = animated;
        viewWillAppear(animated);
    } else {
        if (appearState_ == AppearState::disappearing || appearState_ == AppearState::disappeared) return;
        appearState_ = AppearState::disappearing;
        appearanceAnimated_ = animated;
        viewWillDisappear(animated);
    }
    // Children follow only after this controller's own will call, with the same animated flag,
    // giving the parent-first order.
    for (const auto& child : childrenForAppearanceForwarding())
        child->beginAppearanceTransition(appearing, animated);
}

void ViewController::endAppearanceTransition() {
    PLATFORM_UI_ASSERT_MAIN_THREAD();
    auto keepAlive = weak_from_this().lock();
    // Children that took part are in a transition themselves; ending one that
    // is not is a no-op, so a child added meanwhile is ended too.
    auto children = childrenForAppearanceForwarding();
    if (appearState_ == AppearState::appearing) {
        appearState_ = AppearState::appeared;
        viewDidAppear(appearanceAnimated_);
        // The hook sees the controller already appeared and after its own viewDidAppear, but
        // before the children's did calls.
        if (auto& hook = screenAppearedHook()) {
            auto copy = hook;  // the hook may replace itself
            copy(*this, screenAppearance());
        }
    } else if (appearState_ == AppearState::disappearing) {
        appearState_ = AppearState::disappeared;
        viewDidDisappear(appearanceAnimated_);
    } else {
        // With no transition in progress nothing is called and children are not ended either.
        return;
    }
    for (const auto& child : children) child->endAppearanceTransition();
}

std::vector<std::shared_ptr<ViewController>> ViewController::childrenForAppearanceForwarding() const {
    std::vector<std::shared_ptr<ViewController>> visible;
    for (const auto& child : children_) {
        // A child whose view lies in another widget tree is left out, and so is every child while
        // this controller's view is unloaded.
        if (child->view_ && isInside(child->view_, view_)) visible.push_back(child);
    }
    return visible;
}

void ViewController::notifyWillTransition(QSizeF size) {
    auto keepAlive = weak_from_this().lock();
    viewWillTransition(size);
    for (const auto& child : children_) {
        if (child->view_ && isInside(child->view_, view_)) {
            // Children in containers of our own size get the size of their
            // container; the whole size is the best guess before layout.
            child->notifyWillTransition(size);
        }
    }
    // Among presented controllers, only full-screen and custom ones get the new size here.
    if (presented_ && (presented_->modalPresentationStyle_ == ModalPresentationStyle::fullScreen ||
                       presented_->modalPresentationStyle_ == ModalPresentationStyle::custom)) {
        presented_->notifyWillTransition(size);
    }
}

void ViewController::notifyTraitCollectionChange(const TraitCollection& current) {
    auto keepAlive = weak_from_this().lock();
    const TraitCollection previous = traits_;
    traits_ = current;
    // traits_ is stored even when equal and the callback fires only on a real change; recursion
    // into children and the presented controller still happens, so each subtree compares its own
    // previous traits.
    if (previous != current) traitCollectionDidChange(previous);
    // Children are iterated over a copy, so a traitCollectionDidChange that adds or removes
    // children does not invalidate the loop.
    for (const auto& child : std::vector(children_)) child->notifyTraitCollectionChange(current);
    if (presented_) presented_->notifyTraitCollectionChange(current);
}

// --- containment -----------------------------------------------------------

void ViewController::addChild(std::shared_ptr<ViewController> child) {
    PLATFORM_UI_ASSERT_MAIN_THREAD();
    // Null, self and a child already ours are ignored, so adding twice gives neither a duplicate
    // entry nor a second willMove.
    if (!child || child.get() == this || child->parent_ == this) return;
    // A child of another controller leaves it first, which sends the child didMove(nullptr) before
    // willMove(this).
    if (child->parent_ != nullptr) child->removeFromParent();
    child->willMove(this);
    child->parent_ = this;
    // The child takes the parent's traits without getting traitCollectionDidChange.
    child->traits_ = traits_;
    children_.push_back(std::move(child));
}

void ViewController::removeFromParent() {
    PLATFORM_UI_ASSERT_MAIN_THREAD();
    if (parent_ == nullptr) return;
    // Erasing from the parent's vector can release the last shared_ptr to this; the lock keeps it
    // alive through didMove.
    auto keepAlive = weak_from_this().lock();
    auto& siblings = parent_->children_;
    siblings.erase(
        std::remove_if(siblings.begin(), siblings.end(), [this](const auto& c) { return c.get() == this; }),
        siblings.end());
    parent_ = nullptr;
    didMove(nullptr);
}

void ViewController::addChild(std::shared_ptr<ViewController> child, QWidget* container) {
    PLATFORM_UI_ASSERT_MAIN_THREAD();
    if (!child || child.get() == this) return;
    addChild(child);
    // A null container means our own view, loaded if needed; reading the child's view may likewise
    // run its loadView and viewDidLoad.
    QWidget* host = container != nullptr ? container : view();
    QWidget* childView = child->view();
    // A host without a layout gets a margin-free, gap-free grid so the child view fills it; a host
    // that already has a layout keeps it.
    if (host->layout() == nullptr) {
        auto* layout = new QGridLayout(host);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    host->layout()->addWidget(childView);
    // Three cases. If we are appeared, the child gets a non-animated will before its view shows
    // and a did after. If we are appearing, only the will is sent here. If we are disappeared or
    // disappearing, the child gets no appearance calls.
    const bool visible = appearState_ == AppearState::appeared;
    if (visible) child->beginAppearanceTransition(true, false);
    childView->show();
    // While we are appearing ourselves, our own endAppearanceTransition ends
    // the child's too.
    if (appearState_ == AppearState::appearing) child->beginAppearanceTransition(true, appearanceAnimated_);
    if (visible) child->endAppearanceTransition();
    child->didMove(this);
}

void ViewController::removeChild(const std::shared_ptr<ViewController>& child) {
    PLATFORM_UI_ASSERT_MAIN_THREAD();
    if (!child || child->parent_ != this) return;
    child->willMove(nullptr);
    // An appearing child counts as visible too, so it gets a complete will-disappear and
    // did-disappear pair.
    const bool visible =
        child->appearState_ == AppearState::appeared || child->appearState_ == AppearState::appearing;
    if (visible) child->beginAppearanceTransition(false, false);
    if (QWidget* childView = child->view_.data()) {
        // The view leaves whichever layout its current parent widget has, even if that is not the
        // container it was added into.
        if (QWidget* host = childView->parentWidget(); host != nullptr && host->layout() != nullptr) {
            host->layout()->removeWidget(childView);
        }
        childView->hide();
        childView->setParent(nullptr);
    }
    if (visible) child->endAppearanceTransition();
    // didMove(nullptr) comes only after the view is out and the appearance calls are done.
    child->removeFromParent();
}

NavigationController* ViewController::navigationController() const {
    // The search starts at the parent, so a NavigationController asking gets an enclosing one or
    // null, never itself.
    for (ViewController* c = parent_; c != nullptr; c = c->parent_) {
        if (auto* navigation = dynamic_cast<NavigationController*>(c)) return navigation;
    }
    // A presented controller inside a navigation controller's stack has it as
    // a parent; one presented by a child of a stack has none.
    return nullptr;
}

NavigationItem& ViewController::navigationItem() {
    PLATFORM_UI_ASSERT_MAIN_THREAD();
    // Created lazily and seeded with the current title, so a title set before first use is kept.
    if (!navigationItem_) {
        navigationItem_ = std::make_shared<NavigationItem>();
        if (!title_.empty()) navigationItem_->setTitle(title_);
    }
    return *navigationItem_;
}

// --- identity and sizes ----------------------------------------------------

void ViewController::setTitle(std::string title) {
    PLATFORM_UI_ASSERT_MAIN_THREAD();
    title_ = std::move(title);
    // Goes through navigationItem(), so setting a title also creates the item.
    navigationItem().setTitle(title_);
}

void ViewController::setPreferredContentSize(QSizeF size) {
    PLATFORM_UI_ASSERT_MAIN_THREAD();
    // Equal sizes return early, so neither the parent nor the overlay hears of a non-change.
    if (size == preferredContentSize_) return;
    preferredContentSize_ = size;
    if (parent_ != nullptr) parent_->preferredContentSizeDidChange(*this);
    if (presentationOverlay_) static_cast<PresentationOverlay*>(presentationOverlay_.data())->relayout();
}

void ViewController::setPreferredContentSizeShare(QSizeF share) {
    PLATFORM_UI_ASSERT_MAIN_THREAD();
    // No equality check here: every call makes an existing overlay lay out again.
    preferredContentSizeShare_ = share;
    if (presentationOverlay_) static_cast<PresentationOverlay*>(presentationOverlay_.data())->relayout();
}

MainWindow* ViewController::window() const {
    const QWidget* widget = view_.data();
    if (widget == nullptr) return nullptr;
    // Null when the view is not loaded or its top-level widget is not a MainWindow.
    return qobject_cast<MainWindow*>(widget->window());
}

ViewController* ViewController::rootAncestor() {
    ViewController* root = this;
    while (root->parent_ != nullptr) root = root->parent_;
    return root;
}

void ViewController::setModalPresentationStyle(ModalPresentationStyle style) {
    PLATFORM_UI_ASSERT_MAIN_THREAD();
    modalPresentationStyle_ = style;
    // The popover controller is made once and kept when the style changes away, so its settings
    // survive switching back to popover.
    if (style == ModalPresentationStyle::popover && !popover_) {
        popover_ = std::make_unique<PopoverPresentationController>();
    }
}

PopoverPresentationController* ViewController::popoverPresentationController() {
    return modalPresentationStyle_ == ModalPresentationStyle::popover ? popover_.get() : nullptr;
}

// --- extensions ------------------------------------------------------------

ViewControllerExtension* ViewController::extension(const void* key) const {
    for (const auto& entry : extensions_) {
        // Keys are compared by address only.
        if (entry.first == key) return entry.second.get();
    }
    return nullptr;
}

void ViewController::setExtension(const void* key, std::shared_ptr<ViewControllerExtension> extension) {
    PLATFORM_UI_ASSERT_MAIN_THREAD();
    auto found = std::find_if(extensions_.begin(), extensions_.end(),
                              [key](const auto& entry) { return entry.first == key; });
    // A replaced extension is erased and the new one appended, so it moves to the end of the order
    // that viewWillLoad calls follow.
    if (found != extensions_.end()) extensions_.erase(found);
    if (extension) extensions_.emplace_back(key, std::move(extension));
}

// --- the screen-appeared hook ----------------------------------------------

ViewController::ScreenAppearedHook ViewController::setScreenAppearedHook(ScreenAppearedHook hook) {
    PLATFORM_UI_ASSERT_MAIN_THREAD();
    // The previous hook goes back to the caller so it can be restored later; storing an empty
    // function turns the call in endAppearanceTransition off.
    ScreenAppearedHook previous = std::move(screenAppearedHook());
    screenAppearedHook() = std::move(hook);
    return previous;
}

ScreenAppearance ViewController::screenAppearance() const {
    ScreenAppearance appearance;
    // Starts at the dynamic type. For example, a MainViewController deriving directly from
    // ViewController gives ["MainViewController", "ViewController"], because viewControllerBase
    // returns null after ViewController.
    for (const std::type_info* type = &typeid(*this); type != nullptr; type = viewControllerBase(type)) {
        appearance.inheritanceChain.push_back(withoutNamespaces(demangled(*type)));
    }
    // The chain always holds at least the dynamic type, so front() is the most derived class name.
    appearance.className = appearance.inheritanceChain.front();
    return appearance;
}

}  // namespace platform
