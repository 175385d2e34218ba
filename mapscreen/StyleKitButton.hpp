#pragma once

#include <QAbstractButton>
#include <QColor>

#include <cstdint>

#include "mapscreen/ButtonDrawingCache.hpp"
#include "mapscreen/ButtonLayer.hpp"

namespace platform {
class GraphicsContext;
}

namespace tervolo::mapscreen {

// The base of the map buttons that paint their icon with TervoloButtonKit: a button that paints
// its layer (corner radius, border, clipping) around whatever draw() paints, into the whole of the
// button; the drawing is kept and painted again from the image until the button's look changes.
// It paints no icon of its own. The map screen sets the tint colour and the layer. It takes the
// keyboard focus from Tab (not from a click) and shows it with a ring; Space, Return and Enter
// press it. Main thread only; lengths in points.
class StyleKitButton : public QAbstractButton {
    Q_OBJECT

  public:
    explicit StyleKitButton(QWidget* parent = nullptr);

    // Kept for the platform's tint; the icons use the kit's blue.
    QColor tintColor() const { return tintColor_; }
    void setTintColor(const QColor& color);
    const ButtonLayer& layer() const { return layer_; }
    void setLayer(const ButtonLayer& layer);
    // True while a key (Return, Enter, Space) presses the button: an action that gives a click no
    // focus may give the keyboard user's press one.
    bool isPressedByKeyboard() const { return pressedByKeyboard_; }
    // The button's kept drawing (how often it was drawn; forgetting it).
    ButtonDrawingCache& drawingCache() { return drawingCache_; }
    const ButtonDrawingCache& drawingCache() const { return drawingCache_; }

  protected:
    // Draws the icon into `rect`, the button's own rectangle at the origin.
    virtual void draw(platform::GraphicsContext& context, const QRectF& rect);
    // A value that changes whenever draw() would paint something else than the button's size,
    // layer, palette and states make it: a subclass whose drawing reads state of its own returns
    // it here, or the kept drawing would outlive that state. The kit's icons read none.
    virtual int64_t drawingKey() const { return 0; }

    void paintEvent(QPaintEvent* event) final;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

  private:
    QColor tintColor_;
    ButtonLayer layer_;
    bool pressedByKeyboard_ = false;
    ButtonDrawingCache drawingCache_;
};

}  // namespace tervolo::mapscreen
