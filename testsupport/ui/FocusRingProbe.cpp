#include "testsupport/ui/FocusRingProbe.hpp"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <map>

#include "testsupport/ui/ScreenshotSupport.hpp"

namespace tervolo::testsupport {

namespace {

// More than an antialiasing fringe or a gradient's step between two renderings of the same thing.
bool differs(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) > 48;
}

double luminance(const QColor& colour) {
    const auto channel = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// No events are processed between the drawings: a text taken away must not lay the window out anew.
QImage draw(QWidget& window, double ratio) {
    return renderOnWindowColour(window, ratio).convertToFormat(QImage::Format_RGB32);
}

// The most common colour of `image` among the pixels `take` accepts.
template <typename Take>
QColor commonest(const QImage& image, const QRect& area, Take take) {
    std::map<QRgb, int> counts;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (take(x, y)) ++counts[image.pixel(x, y)];
    if (counts.empty()) return {};
    return QColor(std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                      return a.second < b.second;
                  })->first);
}

}  // namespace

std::string FocusRingProbe::describe() const {
    const auto box = [](const QRect& r) {
        return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
               std::to_string(r.height());
    };
    return "ring " + std::to_string(ringPixels) + " px in " + box(ringBox) + ", text " +
           std::to_string(textPixels) + " px in " + box(textBox) + ", text under the ring " +
           std::to_string(textUnderRing) + ", band " + band.name().toStdString() + " " +
           std::to_string(contrastInside) + ":1 inside (" + inside.name().toStdString() + "), " +
           std::to_string(contrastOutside) + ":1 outside (" + outside.name().toStdString() + ")";
}

FocusRingProbe probeFocusRing(QWidget& window, QWidget& control, double ratio,
                              const std::function<void()>& hideText, const std::function<void()>& showText) {
    FocusRingProbe probe;
    probe.focused = draw(window, ratio);
    const QImage& focused = probe.focused;
    control.clearFocus();
    const QImage plain = draw(window, ratio);
    hideText();
    const QImage bare = draw(window, ratio);
    showText();
    control.setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();

    // Only near the control: the ring lies on it or just around it.
    const QRect near = QRect(control.mapTo(&window, QPoint(0, 0)) * ratio, control.size() * ratio)
                           .adjusted(-static_cast<int>(8 * ratio), -static_cast<int>(8 * ratio),
                                     static_cast<int>(8 * ratio), static_cast<int>(8 * ratio))
                           .intersected(focused.rect());
    const auto at = [&](int x, int y) {
        return static_cast<size_t>((y - near.top()) * near.width() + (x - near.left()));
    };
    const auto each = [&](const QRect& area, const auto& visit) {
        const QRect inside = area.intersected(near);
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int x = inside.left(); x <= inside.right(); ++x) visit(x, y);
    };
    // A control's text lies within its bounds. What changes beside it between two drawings is
    // something else drawing (a map's cells that came in from their workers meanwhile).
    const QRect own = QRect(control.mapTo(&window, QPoint(0, 0)) * ratio, control.size() * ratio);
    std::vector<char> changed(static_cast<size_t>(near.width() * near.height()));
    std::vector<char> text(changed.size());
    std::vector<char> ring(changed.size());
    each(near, [&](int x, int y) {
        changed[at(x, y)] = differs(focused.pixel(x, y), plain.pixel(x, y));
        text[at(x, y)] = own.contains(x, y) && differs(plain.pixel(x, y), bare.pixel(x, y));
        if (text[at(x, y)]) {
            ++probe.textPixels;
            probe.textBox |= QRect(x, y, 1, 1);
        }
    });
    // The band is the commonest colour of what the focus changed (a control may change more: a
    // shade under its text); the ring is what took that colour.
    probe.band = commonest(focused, near, [&](int x, int y) { return changed[at(x, y)] != 0; });
    if (!probe.band.isValid()) return probe;
    each(near, [&](int x, int y) {
        if (!changed[at(x, y)] || differs(focused.pixel(x, y), probe.band.rgb())) return;
        ring[at(x, y)] = 1;
        ++probe.ringPixels;
        probe.ringBox |= QRect(x, y, 1, 1);
    });
    const auto ringAt = [&](int x, int y) { return near.contains(x, y) && ring[at(x, y)] != 0; };
    const auto textAt = [&](int x, int y) { return near.contains(x, y) && text[at(x, y)] != 0; };
    const auto ringWithin = [&](int x, int y, int reach) {
        for (int dy = -reach; dy <= reach; ++dy)
            for (int dx = -reach; dx <= reach; ++dx)
                if (ringAt(x + dx, y + dy)) return true;
        return false;
    };
    // A text pixel under the band or its edge line (a point beside it) is covered.
    const int point = std::max(1, static_cast<int>(std::ceil(ratio)));
    each(near, [&](int x, int y) {
        if (textAt(x, y) && ringWithin(x, y, point)) ++probe.textUnderRing;
    });
    if (probe.textPixels > 0) {
        const QRect t = probe.textBox;
        const auto any = [&](const QRect& area) {
            bool found = false;
            each(area, [&](int x, int y) { found = found || ringAt(x, y); });
            return found;
        };
        probe.ringSurroundsText =
            any(QRect(t.left(), near.top(), t.width(), t.top() - near.top())) &&
            any(QRect(t.left(), t.bottom() + 1, t.width(), near.bottom() - t.bottom())) &&
            any(QRect(near.left(), t.top(), t.left() - near.left(), t.height())) &&
            any(QRect(t.right() + 1, t.top(), near.right() - t.right(), t.height()));
    }
    // Inside: what the unfocused window shows on the inner side of the band (past the edge line and
    // the band), neither ring nor text; outside: what it shows in a band of 2 points round the ring
    // past its edge line (which lies over the control's own border, if it has one).
    const int step = std::max(1, static_cast<int>(std::lround(2 * ratio)));
    const int band = static_cast<int>(std::ceil(4 * ratio));
    const QColor inside =
        commonest(plain, probe.ringBox.adjusted(band, band, -band, -band),
                  [&](int x, int y) { return !ringAt(x, y) && !textAt(x, y) && ringWithin(x, y, step); });
    const QRect edge = probe.ringBox.adjusted(-point, -point, point, point);
    const QRect around = edge.adjusted(-step, -step, step, step);
    const QColor outside = commonest(plain, around, [&](int x, int y) { return !edge.contains(x, y); });
    probe.inside = inside;
    probe.outside = outside;
    if (inside.isValid()) probe.contrastInside = contrast(probe.band, inside);
    if (outside.isValid()) probe.contrastOutside = contrast(probe.band, outside);
    return probe;
}

FocusRingProbe probeFocusRing(QWidget& window, QWidget& control, double ratio) {
    QString text;
    QIcon icon;
    auto* label = qobject_cast<QLabel*>(&control);
    auto* button = qobject_cast<QAbstractButton*>(&control);
    // A text input's text goes by taking its ink to its base colour (setting its text would tell the
    // screen of an edit, which may run a search or filter a list and move things), its placeholder by
    // taking it away.
    const bool input = qobject_cast<QLineEdit*>(&control) != nullptr ||
                       qobject_cast<QAbstractSpinBox*>(&control) != nullptr ||
                       qobject_cast<QPlainTextEdit*>(&control) != nullptr ||
                       qobject_cast<QTextEdit*>(&control) != nullptr;
    const bool ownPalette = control.testAttribute(Qt::WA_SetPalette);
    const QPalette palette = control.palette();
    const bool hasPlaceholder = control.property("placeholderText").isValid();
    const auto hide = [&] {
        if (input) {
            QPalette inkless = palette;
            for (const QPalette::ColorGroup group :
                 {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
                inkless.setColor(group, QPalette::Text, palette.color(group, QPalette::Base));
            control.setPalette(inkless);
            if (hasPlaceholder) {
                text = control.property("placeholderText").toString();
                control.setProperty("placeholderText", QString());
            }
        } else if (label != nullptr) {
            text = label->text();
            label->setText(QString());
        } else if (button != nullptr) {
            text = button->text();
            icon = button->icon();
            button->setText(QString());
            button->setIcon(QIcon());
        }
    };
    const auto show = [&] {
        if (input) {
            // A palette of its own only where it had one: otherwise it follows its parents' again.
            control.setPalette(ownPalette ? palette : QPalette());
            if (hasPlaceholder) control.setProperty("placeholderText", text);
        } else if (label != nullptr) {
            label->setText(text);
        } else if (button != nullptr) {
            button->setText(text);
            button->setIcon(icon);
        }
    };
    return probeFocusRing(window, control, ratio, hide, show);
}

}  // namespace tervolo::testsupport
