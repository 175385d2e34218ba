/*
 * Builds a map button's drawing key from the widget's state at each paint, and keeps one image
 * that is drawn again only when a freshly built key differs from the kept one.
 */
#include "mapscreen/ButtonDrawingCache.hpp"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QWidget>

namespace tervolo::mapscreen {

ButtonDrawingCache::Key ButtonDrawingCache::keyOf(const QWidget& button, const ButtonLayer& layer,
                                                  double scale, int64_t content) {
    Key key;
    key.size = button.size();
    key.scale = scale;
    key.focused = button.hasFocus();
    key.layer = layer;
    key.palette = button.palette().cacheKey();
    key.applicationFont = QGuiApplication::font();
    key.enabled = button.isEnabled();
    key.hovered = button.underMouse();
    // Widgets that are not QAbstractButton, such as CenterButton, keep down and checked false.
    if (const auto* pressable = qobject_cast<const QAbstractButton*>(&button)) {
        key.down = pressable->isDown();
        key.checked = pressable->isChecked();
    }
    key.content = content;
    return key;
}

const QImage& ButtonDrawingCache::image(const Key& key, const std::function<QImage()>& drawAfresh) {
    // With no kept key (new cache or after discard), it always draws.
    if (key_ && *key_ == key) return image_;
    image_ = drawAfresh();
    key_ = key;
    ++drawings_;
    return image_;
}

void ButtonDrawingCache::discard() {
    // Clearing the key, not only the image, makes the next image() draw even for an equal key.
    key_.reset();
    image_ = QImage();
}

}  // namespace tervolo::mapscreen
