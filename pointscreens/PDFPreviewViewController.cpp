/*
 * Shows the PDF bytes in documentData_ as pages above a bottom bar with a Print item, and prints
 * those same bytes. loadView builds the page view and the bar and binds the print button, and
 * viewWillAppear loads a new document from the bytes each time the screen appears, then sets the
 * title, Done and the button's action. The print button is mirrored onto one toolbar action, which
 * takes the button's title and enabled state whenever it reports a change. Callbacks go through
 * guarded, so they do nothing once lifetime_ is gone.
 */
#include "pointscreens/PDFPreviewViewController.hpp"

#include <QAction>
#include <QBuffer>
#include <QEvent>
#include <QPdfDocument>
#include <QPdfView>
#include <QVBoxLayout>

#include "logging/QLLogging.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/ui/FocusRingOverlay.hpp"
#include "platform/ui/NavigationController.hpp"
#include "platform/ui/NavigationItem.hpp"
#include "platform/ui/PrintInteractionController.hpp"

namespace tervolo::pointscreens {

namespace {

// Identifier of the one toolbar action that bindPrintButton adds.
constexpr const char* kPrintItemIdentifier = "print";

// The ring of the page view while it has the keys (its arrows and Page Up and Down scroll the
// pages): the pages and the grey round them cover all of it, so the ring is a child laid over them.
class PageFocusRing : public QObject {
  public:
    // Parented to the view, so the filter and the ring are deleted with it.
    explicit PageFocusRing(QPdfView* view) : QObject(view), view_(view) {
        ring_ = new platform::FocusRingOverlay(view, QStringLiteral("pdfViewFocusRing"),
                                               view->palette().color(QPalette::Dark));
        ring_->hide();
        view->installEventFilter(this);
    }

    // Resize is watched as well as focus, so the ring is laid out again at the view's new size.
    // Returning false lets the view handle every event as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == view_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut ||
                                 event->type() == QEvent::Resize))
            ring_->showAlongParent(view_->hasFocus());
        return false;
    }

  private:
    QPdfView* view_;
    platform::FocusRingOverlay* ring_ = nullptr;
};

}  // namespace

PDFPreviewViewController::PDFPreviewViewController(std::optional<std::string> nibName,
                                                   const platform::Bundle* bundle) {
    // Whatever the presenter names, the screen is always "PDFPreviewView".
    (void)nibName;
    (void)bundle;
}

PDFPreviewViewController::~PDFPreviewViewController() {
    // The base class deletes the view after these members: take the document
    // out of it first, so the view never holds a deleted one.
    if (pdfView_) pdfView_->setDocument(nullptr);
}

// The weak pointer fails to lock once lifetime_ has been released, so a callback that fires later
// skips the member call instead of using a dead `this`.
std::function<void()> PDFPreviewViewController::guarded(void (PDFPreviewViewController::*action)()) {
    return [this, action, alive = std::weak_ptr<int>(lifetime_)] {
        if (alive.lock()) (this->*action)();
    };
}

QPdfDocument* PDFPreviewViewController::document() const {
    return pdfView_ ? pdfView_->document() : nullptr;
}

void PDFPreviewViewController::loadView() {
    auto* root = new QWidget();
    root->setObjectName(kViewName);
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* pdfView = new QPdfView(root);
    pdfView->setObjectName("pdfView");
    pdfView->setPageMode(QPdfView::PageMode::MultiPage);
    pdfView->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    column->addWidget(pdfView, 1);
    new PageFocusRing(pdfView);

    auto* bar = new platform::Toolbar(root);
    bar->setObjectName("bottomBar");
    bar->setDisplayMode(platform::Toolbar::DisplayMode::labelOnly);
    bar->addFlexibleSpace();
    column->addWidget(bar);

    setView(root);
    // The members are set only after setView, and setPrintButton comes last because
    // bindPrintButton returns early while bottomBar_ is null.
    pdfView_ = pdfView;
    bottomBar_ = bar;
    setPrintButton(std::make_shared<platform::BarButtonItem>(
        platform::Bundle::main().localizedString("Print"), platform::BarButtonItem::Style::plain, nullptr));
}

void PDFPreviewViewController::setPrintButton(std::shared_ptr<platform::BarButtonItem> button) {
    printButton_ = std::move(button);
    bindPrintButton();
}

void PDFPreviewViewController::bindPrintButton() {
    // Dropping the old token first stops a replaced button from still calling syncPrintAction.
    printButtonToken_.reset();
    if (!bottomBar_) return;
    // The toolbar action is added once and kept when the button is replaced, because
    // triggerPrintButton forwards to whichever button is current.
    if (!printAction_) {
        printAction_ = bottomBar_->addItem(kPrintItemIdentifier, QIcon(), QString(),
                                           guarded(&PDFPreviewViewController::triggerPrintButton));
    }
    if (printButton_) {
        printButtonToken_ = printButton_->observe([this] { syncPrintAction(); });
        printButton_->setView(bottomBar_->widgetForAction(printAction_));
    }
    syncPrintAction();
}

void PDFPreviewViewController::triggerPrintButton() {
    if (printButton_) printButton_->trigger();
}

void PDFPreviewViewController::syncPrintAction() {
    if (!printAction_) return;
    // Without a button the action stays hidden, and its text and enabled state are left as they
    // were.
    printAction_->setVisible(printButton_ != nullptr);
    if (!printButton_) return;
    printAction_->setText(QString::fromStdString(printButton_->title()));
    printAction_->setEnabled(printButton_->isEnabled());
}

void PDFPreviewViewController::viewWillAppear(bool animated) {
    (void)animated;
    const auto& bundle = platform::Bundle::main();
    if (documentData_) {
        if (pdfView_) {
            // Each document reads lazily from a buffer of its own bytes, so the
            // one shown until now keeps its bytes until it is replaced.
            auto buffer = std::make_unique<QBuffer>();
            buffer->setData(reinterpret_cast<const char*>(documentData_->data()),
                            static_cast<qsizetype>(documentData_->size()));
            buffer->open(QIODevice::ReadOnly);
            // A new document is made on each appearance, so edits to documentData_ while the
            // screen was hidden show up.
            auto document = std::make_unique<QPdfDocument>();
            document->load(buffer.get());
            // Bytes that are no PDF leave the view without a document.
            pdfView_->setDocument(document->status() == QPdfDocument::Status::Ready ? document.get()
                                                                                    : nullptr);
            // The view is pointed at the new document before document_ and buffer_ are replaced,
            // so the old ones are deleted only once the view no longer uses them.
            document_ = std::move(document);
            buffer_ = std::move(buffer);
        }
        // Fit-to-width is applied again even when the view keeps its previous zoom.
        if (pdfView_) pdfView_->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    }
    setTitle(bundle.localizedString("Print Preview"));
    navigationItem().setRightBarButtonItem(std::make_shared<platform::BarButtonItem>(
        bundle.localizedString("Done"), platform::BarButtonItem::Style::done,
        guarded(&PDFPreviewViewController::onDone)));
    if (printButton_) {
        printButton_->setTitle(bundle.localizedString("Print"));
        // This replaces the nullptr action given in loadView, so Print does nothing until the
        // screen has appeared once.
        printButton_->setAction(guarded(&PDFPreviewViewController::onPrint));
    }
}

void PDFPreviewViewController::onDone() {
    if (auto* navigation = navigationController()) navigation->dismiss(true);
}

void PDFPreviewViewController::onPrint() {
    QLLogInfo("Print Button");
    auto controller = platform::PrintInteractionController::make();
    // The printer gets the raw bytes rather than the parsed document, so this also runs when the
    // view has no document.
    controller->setPrintingItem(documentData_);
    // The local controller would go out of scope here, so the member keeps it referenced while it
    // is presented.
    lastPrintInteraction_ = controller;
    controller->present(true, {}, viewIfLoaded());
}

}  // namespace tervolo::pointscreens
