#include "platform/ui/FocusRing.hpp"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "platform/ui/Contrast.hpp"
#include "platform/ui/ReturnKey.hpp"

namespace platform {

QColor FocusRing::color(const QPalette& palette, const QColor& backdrop) {
    return legibleForeground(palette.color(QPalette::Active, QPalette::Highlight), backdrop,
                             kMinimumContrast);
}

QColor FocusRing::color(const QPalette& palette, std::initializer_list<QColor> backdrops) {
    return color(palette, std::vector<QColor>(backdrops));
}

QColor FocusRing::color(const QPalette& palette, const std::vector<QColor>& backdrops) {
    const QColor highlight = palette.color(QPalette::Active, QPalette::Highlight).toRgb();
    const auto weakest = [&](const QColor& candidate) {
        double least = 21;
        for (const QColor& backdrop : backdrops) least = std::min(least, contrastRatio(candidate, backdrop));
        return least;
    };
    // The highlight, taken towards black (or else white) just far enough to stand out from all of
    // them; where neither end gets there, the end that comes nearest.
    QColor best = highlight;
    for (const QColor& end : {QColor(Qt::black), QColor(Qt::white)}) {
        for (int step = 0; step <= 40; ++step) {
            const double weight = step / 40.0;
            const QColor candidate = QColor::fromRgbF(
                static_cast<float>(end.redF() * weight + highlight.redF() * (1 - weight)),
                static_cast<float>(end.greenF() * weight + highlight.greenF() * (1 - weight)),
                static_cast<float>(end.blueF() * weight + highlight.blueF() * (1 - weight)));
            if (weakest(candidate) >= kMinimumContrast) return candidate.toRgb();
            if (weakest(candidate) > weakest(best)) best = candidate.toRgb();
        }
    }
    return best;
}

void FocusRing::paint(QPainter& painter, const QRectF& bounds, double radius, const QColor& color,
                      double edge, double width) {
    if (bounds.isEmpty()) return;
    const auto stroke = [&](double outside, double width, const QColor& ink) {
        const double middle = outside + width / 2;
        const QRectF line = bounds.adjusted(middle, middle, -middle, -middle);
        if (line.isEmpty()) return;
        const double rounded = std::clamp(radius - middle, 0.0, std::min(line.width(), line.height()) / 2);
        painter.setPen(QPen(ink, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        QPainterPath path;
        path.addRoundedRect(line, rounded, rounded);
        painter.drawPath(path);
    };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    stroke(0, edge, blackOrWhiteOn(color));
    stroke(edge, width, color);
    painter.restore();
}

QColor FocusRing::backdropOf(const QWidget& control) {
    for (const QWidget* under = control.parentWidget(); under != nullptr; under = under->parentWidget()) {
        if (under->autoFillBackground() || under->isWindow())
            return under->palette().color(under->backgroundRole());
    }
    return control.palette().color(QPalette::Window);
}

namespace {
constexpr const char* kBackdrops = "platform.focusRingBackdrops";
}  // namespace

std::vector<QColor> FocusRing::backdropsOf(const QWidget& control) {
    const QVariant said = control.property(kBackdrops);
    if (!said.isValid()) return {backdropOf(control)};
    std::vector<QColor> backdrops;
    for (const QVariant& colour : said.toList()) backdrops.push_back(colour.value<QColor>());
    return backdrops;
}

bool FocusRing::hasBackdrops(const QWidget& control) {
    return control.property(kBackdrops).isValid();
}

void FocusRing::setBackdrops(QWidget& control, const std::vector<QColor>& backdrops) {
    QVariantList colours;
    for (const QColor& colour : backdrops) colours.push_back(colour);
    control.setProperty(kBackdrops, colours);
}

QRectF FocusRing::aroundText(const QLabel& label) {
    // As QLabel lays out plain text: in its contents rect less its margin, aligned, wrapped when
    // it wraps.
    const int margin = label.margin();
    const QRect laidOut = label.contentsRect().adjusted(margin, margin, -margin, -margin);
    int flags = static_cast<int>(QStyle::visualAlignment(label.layoutDirection(), label.alignment()));
    if (label.wordWrap()) flags |= Qt::TextWordWrap;
    const QRectF text = QFontMetricsF(label.font()).boundingRect(QRectF(laidOut), flags, label.text());
    if (text.isEmpty()) return QRectF(label.rect());
    return text.adjusted(-kTextInset, -kTextInset, kTextInset, kTextInset).intersected(QRectF(label.rect()));
}

void FocusRing::paintOver(QWidget& control, QEvent& paint, const QRectF& bounds, double radius,
                          std::initializer_list<QColor> backdrops) {
    static_cast<QObject&>(control).event(&paint);
    QPainter painter(&control);
    FocusRing::paint(painter, bounds, radius, color(control.palette(), backdrops));
}

namespace {

class KeyboardPressFilter : public QObject {
  public:
    KeyboardPressFilter(QWidget& widget, std::function<void()> press)
        : QObject(&widget), widget_(widget), press_(std::move(press)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &widget_) return false;
        switch (event->type()) {
            case QEvent::KeyPress: {
                const auto& key = static_cast<const QKeyEvent&>(*event);
                if (movesOnByArrow(key)) return true;
                if (!isPressKey(key)) return false;
                // Return acts when pressed; Space when released, as a button does. A Space whose
                // press went to another control (one that moved the focus here) presses nothing.
                if (key.isAutoRepeat()) return true;
                if (key.key() == Qt::Key_Space) {
                    spaceDown_ = true;
                } else {
                    press_();
                }
                return true;
            }
            case QEvent::KeyRelease: {
                const auto& key = static_cast<const QKeyEvent&>(*event);
                if (key.key() != Qt::Key_Space || !isPressKey(key)) return false;
                if (!key.isAutoRepeat() && spaceDown_) {
                    spaceDown_ = false;
                    press_();
                }
                return true;
            }
            case QEvent::FocusOut:
                spaceDown_ = false;
                widget_.update();
                return false;
            case QEvent::FocusIn:
                widget_.update();
                return false;
            case QEvent::Paint: {
                if (!widget_.hasFocus()) return false;
                // A label's ring goes round its text, in the margin kept for it; a small icon
                // control's along its round bounds.
                if (const auto* label = qobject_cast<const QLabel*>(&widget_)) {
                    FocusRing::paintOver(widget_, *event, FocusRing::aroundText(*label), FocusRing::kInset,
                                         {FocusRing::backdropOf(widget_)});
                } else {
                    const QRectF bounds(widget_.rect());
                    FocusRing::paintOver(widget_, *event, bounds,
                                         std::min(bounds.width(), bounds.height()) / 2,
                                         {FocusRing::backdropOf(widget_)});
                }
                return true;
            }
            default:
                return false;
        }
    }

  private:
    // A label that acts as a button takes the arrows as a button does: Up and Left back, Down and
    // Right on, the same stops as Shift+Tab and Tab (Left and Right the other way round in a
    // right-to-left layout). A plain label leaves them to the scroll area round it, which scrolls
    // and keeps the keys where they are: the keys could reach such a label by the arrows from a
    // button and never leave it by them.
    bool movesOnByArrow(const QKeyEvent& key) {
        if (qobject_cast<QLabel*>(&widget_) == nullptr) return false;
        if ((key.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        const bool reversed = widget_.layoutDirection() == Qt::RightToLeft;
        bool onward = false;
        switch (key.key()) {
            case Qt::Key_Up:
                onward = false;
                break;
            case Qt::Key_Down:
                onward = true;
                break;
            case Qt::Key_Left:
                onward = reversed;
                break;
            case Qt::Key_Right:
                onward = !reversed;
                break;
            default:
                return false;
        }
        // As Tab and Shift+Tab reach the widget: its own event handling moves the keys in the
        // window's focus chain.
        QKeyEvent step(QEvent::KeyPress, onward ? Qt::Key_Tab : Qt::Key_Backtab,
                       onward ? Qt::NoModifier : Qt::ShiftModifier);
        QCoreApplication::sendEvent(&widget_, &step);
        return true;
    }

    static bool isPressKey(const QKeyEvent& key) {
        return isReturnKey(key) ||
               (key.key() == Qt::Key_Space && (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier);
    }

    QWidget& widget_;
    std::function<void()> press_;
    bool spaceDown_ = false;
};

}  // namespace

namespace {
constexpr const char* kOwnFocusRing = "platform.drawsOwnFocusRing";
}  // namespace

void makeKeyboardPressable(QWidget& widget, std::function<void()> press) {
    widget.setFocusPolicy(Qt::TabFocus);
    widget.setProperty(kOwnFocusRing, true);
    if (auto* label = qobject_cast<QLabel*>(&widget)) {
        // Room for the ring around the text on every side, kept whether or not it shows, so the
        // text does not move when the keys arrive. It counts in the label's height for its width.
        const int room = static_cast<int>(std::ceil(FocusRing::kTextInset));
        const QMargins kept = label->contentsMargins();
        label->setContentsMargins(std::max(kept.left(), room), std::max(kept.top(), room),
                                  std::max(kept.right(), room), std::max(kept.bottom(), room));
    }
    widget.installEventFilter(new KeyboardPressFilter(widget, std::move(press)));
}

bool drawsOwnFocusRing(const QWidget& widget) {
    return widget.property(kOwnFocusRing).toBool();
}

void setDrawsOwnFocusRing(QWidget& widget, bool draws) {
    widget.setProperty(kOwnFocusRing, draws);
}

}  // namespace platform
