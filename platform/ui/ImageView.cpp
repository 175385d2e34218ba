/*
 * Loads images by name from the PlatformSymbols resources and draws them in a widget. NamedImage
 * holds either a shared SVG renderer or a bitmap, and renders either one into a new image of a
 * requested pixel size, optionally recoloured with a tint. ImageView keeps one NamedImage, a
 * content mode and a tint. Each setter asks for a repaint, and the image setters also ask for new
 * geometry. Each paint works out the target rect from the content mode, multiplies it by the
 * device pixel ratio and renders the image fresh at that pixel size, so vector images stay sharp
 * on high-density screens and in enlarged copies.
 */
#include "platform/ui/ImageView.hpp"

#include <QFile>
#include <QPaintEngine>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>

// Resources of a static library must be pulled in by name; outside any namespace, as the macro needs.
static void initPlatformSymbols() {
    // A function-local static runs its initialiser once, even with concurrent first calls, so the
    // resource is registered a single time however often images are looked up.
    static const bool done = [] {
        Q_INIT_RESOURCE(PlatformSymbols);
        return true;
    }();
    (void)done;
}

namespace platform {

NamedImage NamedImage::named(const QString& name) {
    initPlatformSymbols();
    NamedImage found;
    const QString base = QStringLiteral(":/images/") + name;
    // The candidates are tried in order. For name "star" these are ":/images/star.svg", then
    // ":/images/star.png", then ":/images/star". A file that exists but fails to load is skipped
    // in favour of the next candidate.
    for (const QString& path : {base + QStringLiteral(".svg"), base + QStringLiteral(".png"), base}) {
        if (!QFile::exists(path)) continue;
        if (path.endsWith(QStringLiteral(".svg"))) {
            auto renderer = std::make_shared<QSvgRenderer>(path);
            if (!renderer->isValid()) continue;
            found.svg_ = std::move(renderer);
            return found;
        }
        QImage bitmap(path);
        if (bitmap.isNull()) continue;
        found.bitmap_ = bitmap;
        return found;
    }
    // When no candidate loads, the result holds neither an SVG nor a bitmap.
    return found;
}

NamedImage NamedImage::fromImage(const QImage& image) {
    NamedImage made;
    made.bitmap_ = image;
    return made;
}

QSize NamedImage::size() const {
    // An SVG's natural size is the default size its document declares.
    if (svg_) return svg_->defaultSize();
    return bitmap_.size();
}

QImage NamedImage::render(QSize size, const QColor& tint) const {
    // An image with nothing loaded, or an empty requested size, yields a null QImage.
    if (isNull() || size.isEmpty()) return {};
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // The fill is needed because a new QImage's pixels are uninitialised; the areas the source
    // leaves uncovered stay transparent.
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        if (svg_) {
            svg_->render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
        } else {
            painter.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), bitmap_);
        }
        if (tint.isValid()) {
            // SourceIn keeps the alpha just drawn and replaces every colour with the tint, so a
            // multicoloured symbol becomes a single-colour silhouette of the same shape.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(image.rect(), tint);
        }
    }
    return image;
}

ImageView::ImageView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void ImageView::setImage(const QImage& image) {
    image_ = NamedImage::fromImage(image);
    updateGeometry();
    update();
}

bool ImageView::setImageNamed(const QString& name) {
    image_ = NamedImage::named(name);
    updateGeometry();
    update();
    return !image_.isNull();
}

void ImageView::setContentMode(ContentMode mode) {
    mode_ = mode;
    update();
}

void ImageView::setTintColor(const QColor& color) {
    tint_ = color;
    update();
}

QSize ImageView::sizeHint() const {
    // With no image, the view asks for no space.
    return image_.isNull() ? QSize(0, 0) : image_.size();
}

QRectF ImageView::imageRect() const {
    const QSizeF natural = image_.size();
    const QRectF bounds = rect();
    if (natural.isEmpty()) return {};
    QSizeF drawn = natural;
    switch (mode_) {
        case ContentMode::ScaleToFill:
            return bounds;
        case ContentMode::ScaleAspectFit:
            // A 200×100 image in 50×50 bounds is drawn at 50×25 and centred, leaving 12.5 points
            // empty above and below it.
            drawn = natural.scaled(bounds.size(), Qt::KeepAspectRatio);
            break;
        case ContentMode::ScaleAspectFill:
            // The same image in 50×50 bounds becomes 100×50, reaching 25 points past each side;
            // paintEvent clips the part outside the widget.
            drawn = natural.scaled(bounds.size(), Qt::KeepAspectRatioByExpanding);
            break;
        case ContentMode::Center:
            // The natural size is kept, centred, and may overflow the bounds.
            break;
    }
    return QRectF(bounds.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn);
}

void ImageView::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    const QRectF target = imageRect();
    QPainter painter(this);
    // The ratio of what is painted on (the screen, or an image of twice the size when the widget is
    // rendered for a sharp copy), so vector images are drawn at its full resolution. A widget rendered
    // into an image paints through a redirection: its painter names the widget (at the screen's
    // ratio), the engine the image really drawn on.
    double ratio = painter.device()->devicePixelRatioF();
    if (const QPaintEngine* engine = painter.paintEngine();
        engine != nullptr && engine->paintDevice() != nullptr)
        ratio = std::max(ratio, engine->paintDevice()->devicePixelRatioF());
    // For example, a target 24.5 points wide at ratio 2 gives ceil(49.0) = 49 pixels. The minimum
    // of 1 keeps the size from being empty, because render returns nothing for an empty size.
    const QSize pixels(std::max(1, static_cast<int>(std::ceil(target.width() * ratio))),
                       std::max(1, static_cast<int>(std::ceil(target.height() * ratio))));
    painter.setClipRect(rect());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // drawImage scales the pixel-sized render back into the target rect in points.
    painter.drawImage(target, image_.render(pixels, tint_));
}

}  // namespace platform
