#pragma once

#include <QFont>
#include <QImage>
#include <QSize>

#include <cstdint>
#include <functional>
#include <optional>

#include "mapscreen/ButtonLayer.hpp"

class QWidget;

namespace tervolo::mapscreen {

// The kept drawing of one map button: the vector content its layer clips, drawn once at the
// device's resolution and painted again from the image for as long as nothing the drawing depends
// on has changed. The buttons lie over the map, so every repaint of the map beneath repaints them
// too (once per position fix while the map follows the user), and drawing nine icons anew each
// time was work that showed nothing new. What the drawing depends on is gathered into a Key at
// every paint, so a change to any of it draws afresh without anyone having to announce it. Main
// thread only.
class ButtonDrawingCache {
  public:
    // Everything a map button's drawing reads. The content image itself depends only on the size,
    // focus (the ring makes the content smaller), scale, corner radius, application font (the kit's
    // "+" is set in it) and `content`; the rest (the palette the ring and face colours come from, the
    // button's states) is here so that a change of the button's look never meets a kept image.
    struct Key {
        QSize size;             // the button's size, points
        double scale = 1;       // device pixels per point of the painter
        bool focused = false;   // drawn smaller inside the focus ring
        ButtonLayer layer;      // radius, colours, clipping
        int64_t palette = 0;    // QPalette::cacheKey of the button's palette
        QFont applicationFont;  // the kit sets text in the application's font
        bool enabled = true;
        bool down = false;
        bool checked = false;
        bool hovered = false;
        int64_t content = 0;  // what the button's own state chooses to draw (the tracking mode's arrow)

        bool operator==(const Key&) const = default;
    };

    // The key of `button` painted with `layer` at `scale` device pixels per point, showing `content`.
    static Key keyOf(const QWidget& button, const ButtonLayer& layer, double scale, int64_t content);

    // The kept image when `key` is the key it was drawn for, else the image `drawAfresh` makes,
    // which is kept for the next call.
    const QImage& image(const Key& key, const std::function<QImage()>& drawAfresh);

    // How many times the content has been drawn afresh (measurements, tests).
    int64_t drawings() const { return drawings_; }

    // Forgets the kept image: the next paint draws afresh (what a fresh button would show).
    void discard();

  private:
    std::optional<Key> key_;
    QImage image_;
    int64_t drawings_ = 0;
};

}  // namespace tervolo::mapscreen
