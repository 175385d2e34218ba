#include "platform/ui/ColorPickerViewController.hpp"

#include <QColorDialog>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QProxyStyle>
#include <QScrollArea>
#include <QStyleFactory>
#include <QStyleOption>
#include <QVBoxLayout>

#include "platform/ui/FocusRing.hpp"
#include "platform/ui/ScrollFollowsFocus.hpp"

namespace platform {

namespace {

bool isColorGrid(const QObject* object) {
    for (const QMetaObject* meta = object->metaObject(); meta != nullptr; meta = meta->superClass()) {
        if (QByteArray(meta->className()).endsWith("QWellArray")) return true;
    }
    return false;
}

bool isPlain(const QKeyEvent& key) {
    return (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// A grid of colours marks its cursor (the cell the arrows are on, while it has the keys) with the
// one focus ring round the cell, in place of the style's mark, a line of a pixel in a shade of the
// selection colour that a dark theme all but hides. The grid draws that mark round the whole cell
// before the cell's swatch, which keeps it clear of the ring; the band stands out from the picker's
// background between the cells and from the swatch's frame.
class ColorGridStyle : public QProxyStyle {
  public:
    ColorGridStyle(QWidget& grid, QObject* owner) : QProxyStyle(QStyleFactory::create(grid.style()->name())) {
        setParent(owner);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element != PE_FrameFocusRect || widget == nullptr || !isColorGrid(widget)) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        const QPalette& palette = widget->palette();
        const QColor around = palette.color(QPalette::Window);
        FocusRing::paint(*painter, QRectF(option->rect), kCellRadius,
                         FocusRing::color(palette, {around, around.darker(140)}));
    }

  private:
    static constexpr double kCellRadius = 3.0;
};

// The embedded dialog's keys. Escape, Return and Enter go on to whatever shows the picker (its sheet
// closes or applies): the dialog itself would hide its own fields on Escape, a window of its own
// rejected, and swallow Return. In a grid of colours the arrows choose as they move, so the colour
// follows the keys as it follows a click (the grid alone only moves its cursor and chooses on
// Space).
class ColorDialogKeys : public QObject {
  public:
    explicit ColorDialogKeys(QColorDialog* dialog) : QObject(dialog), dialog_(dialog) {
        for (QWidget* child : dialog->findChildren<QWidget*>()) {
            if (!isColorGrid(child)) continue;
            child->installEventFilter(this);
            // Owned by the dialog, which made the grid first and so destroys it first.
            child->setStyle(new ColorGridStyle(*child, dialog));
        }
        dialog->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto& key = static_cast<QKeyEvent&>(*event);
        if (!isPlain(key)) return false;
        if (watched == dialog_) {
            const bool passed =
                key.key() == Qt::Key_Escape || key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter;
            if (!passed) return false;
            key.ignore();
            return true;
        }
        const bool arrow = key.key() == Qt::Key_Left || key.key() == Qt::Key_Right ||
                           key.key() == Qt::Key_Up || key.key() == Qt::Key_Down;
        if (!arrow) return false;
        // The grid moves its cursor, then chooses the cell there as its own Space does.
        static_cast<QObject*>(watched)->event(event);
        QKeyEvent choose(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QCoreApplication::sendEvent(watched, &choose);
        return true;
    }

  private:
    QColorDialog* dialog_;
};

}  // namespace

ColorPickerViewController::ColorPickerViewController() = default;

ColorPickerViewController::~ColorPickerViewController() = default;

void ColorPickerViewController::setSelectedColor(const QColor& color) {
    selectedColor_ = color;
    if (!dialog_) return;
    settingColor_ = true;
    dialog_->setCurrentColor(color);
    settingColor_ = false;
}

void ColorPickerViewController::loadView() {
    auto* root = new QWidget();
    root->setObjectName(QStringLiteral("ColorPickerViewController"));
    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, 0);
    // In a window too small for the dialog's fields, they scroll rather than being cut off.
    auto* scroll = new QScrollArea(root);
    scroll->setObjectName(QStringLiteral("colorDialogScrollArea"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setBackgroundRole(QPalette::Window);
    // A little more room than the ring of a field takes, on all sides: the fields scroll sideways too.
    scrollFollowsFocus(*scroll, FocusRing::kAroundField + 3, FocusRing::kAroundField + 3);
    // Made with the colour it shows: made white first, its grid's keyboard cursor would stay on the
    // white cell (the last) for a colour the grid has not got, and the first arrow would choose white
    // instead of moving from the first cell.
    dialog_ = new QColorDialog(selectedColor_, scroll);
    dialog_->setObjectName(QStringLiteral("colorDialog"));
    dialog_->setOptions(QColorDialog::NoButtons | QColorDialog::ShowAlphaChannel |
                        QColorDialog::DontUseNativeDialog);
    // A widget inside the screen, not a window of its own.
    dialog_->setWindowFlags(Qt::Widget);
    dialog_->setSizeGripEnabled(false);
    dialog_->setCurrentColor(selectedColor_);
    new ColorDialogKeys(dialog_);
    scroll->setWidget(dialog_);
    column->addWidget(scroll);
    dialog_->show();
    QObject::connect(dialog_, &QColorDialog::currentColorChanged, root,
                     [this, alive = std::weak_ptr<ViewController>(weak_from_this())](const QColor& color) {
                         if (!alive.lock() || settingColor_) return;
                         selectedColor_ = color;
                         if (auto delegate = delegate_.lock())
                             delegate->colorPickerViewControllerDidSelectColor(*this);
                     });
    setView(root);
}

QWidget* ColorPickerViewController::basicColorGrid() const {
    if (!dialog_) return nullptr;
    // The dialog's first grid in its Tab order is the basic colours' (the custom ones follow).
    for (QWidget* w = dialog_->nextInFocusChain(); w != nullptr && w != dialog_.data();
         w = w->nextInFocusChain()) {
        if (dialog_->isAncestorOf(w) && isColorGrid(w)) return w;
    }
    return nullptr;
}

void ColorPickerViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    if (auto delegate = delegate_.lock()) delegate->colorPickerViewControllerDidFinish(*this);
}

}  // namespace platform
