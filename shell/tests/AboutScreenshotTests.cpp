#include <gtest/gtest.h>

#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "AboutScreenTestSupport.hpp"
#include "platform/ui/Contrast.hpp"
#include "shell/CreditsViewController.hpp"
#include "testsupport/ui/ScreenshotSupport.hpp"

namespace tervolo::shell {
namespace {

using Idiom = appinfo::UIDevice_QuovaAdditions::Idiom;

struct Look {
    const char* suffix;
    bool dark;
    double ratio;
};
constexpr Look kLooks[] = {{"light", false, 1}, {"dark", true, 1}, {"light@2x", false, 2}};

class AboutScreenshotTest : public shell_test::AboutScreenTest {};

// The About screen on the desktop (large type, "for Linux", with a mail
// program), on a phone without one, and with a long name in Chinese and
// Hebrew; then Credits.
TEST_F(AboutScreenshotTest, AboutAndCredits) {
    struct Variant {
        const char* name;
        Idiom idiom;
        bool mail;
        std::optional<std::string> bundleName;
        std::optional<std::string> copyright;
    } variants[] = {
        {"about-phone-without-mail", Idiom::phone, false, std::nullopt, std::nullopt},
        {"about-desktop", Idiom::mac, true, std::nullopt, std::nullopt},
        {"about-long-cjk-rtl", Idiom::mac, true,
         std::string(
             "\xE9\x80\x94\xE6\xB8\xB8\xE5\x9C\xB0\xE5\x9B\xBE TervoloNG \xD7\x9E\xD7\xA4\xD7\x95\xD7\xAA "
             "Kartenanwendung mit sehr langem Namen"),
         std::string("Copyright \xC2\xA9 2026 The TervoloNG authors and many friends around the world, "
                     "\xE7\x89\x88\xE6\x9D\x83\xE6\x89\x80\xE6\x9C\x89, \xD7\x9B\xD7\x9C "
                     "\xD7\x94\xD7\x96\xD7\x9B\xD7\x95\xD7\x99\xD7\x95\xD7\xAA "
                     "\xD7\xA9\xD7\x9E\xD7\x95\xD7\xA8\xD7\x95\xD7\xAA")},
    };
    bool mailInstalled = false;
    for (const auto& v : variants) {
        if (v.mail && !mailInstalled) {
            installMailProgram();
            mailInstalled = true;
        }
        ASSERT_EQ(v.mail, mailInstalled) << "variants without mail come before those with it";
        platform::PropertyValue::Dictionary info{
            {"CFBundleName", v.bundleName.value_or("TervoloNG")},
            {"CFBundleVersion", "1.0.0"},
            {"QXBuildNumber", "42"},
            {"QuovaCopyright", v.copyright.value_or("Copyright \xC2\xA9 2026 The TervoloNG authors")}};
        platform::Bundle::main().setInfoDictionaryForTesting(info);
        shell_test::IdiomScope idiom(v.idiom);
        for (const auto& look : kLooks) {
            std::optional<shell_test::DarkPaletteScope> dark;
            if (look.dark) dark.emplace();
            auto about = presentAbout();
            // Nothing is cut off: every text fits the width it is given.
            for (QLabel* label : {about->appNameLabel(), about->versionLabel(), about->appCopyLabel(),
                                  about->imprintLabel()}) {
                EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                    << label->objectName().toStdString();
                EXPECT_GE(label->geometry().top(), 0);
            }
            shell_test::saveScreenshot(shell_test::render(*window_, look.ratio),
                                       QStringLiteral("%1-%2").arg(v.name).arg(look.suffix));
            if (std::string(v.name) == "about-desktop") {
                about->creditsButtonTapped();
                shell_test::settle();
                shell_test::saveScreenshot(shell_test::render(*window_, look.ratio),
                                           QStringLiteral("credits-%1").arg(look.suffix));
            }
        }
    }
}

// The mean difference per channel of two images of one size, 0 to 255.
double meanDifference(const QImage& a, const QImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            sum +=
                std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue());
        }
    }
    return sum / (3.0 * a.width() * a.height());
}

// `picture` drawn into `size` pixels over `background`, smoothly scaled.
QImage drawnOver(const std::function<void(QPainter&, const QRectF&)>& picture, QSize size,
                 const QColor& background) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    picture(painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return image;
}

// In the light palette and the desktop's dark one (as drawn at two pixels a point): the imprint link
// and the copyright line read at least 4.5:1 on the screen's background (the dark palette's link blue
// was 2.7:1 there), and the icon is the program's drawing rendered at that ratio, not a 58-pixel
// picture enlarged (the bitmap it was, or the drawing made at one pixel a point).
TEST_F(AboutScreenshotTest, LinkCopyrightAndIconReadInBothPalettes) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(dark ? tervolo::testsupport::darkDesktopPalette() : QPalette());
        auto about = presentAbout();
        constexpr double kRatio = 2;
        const QImage image = shell_test::render(*window_, kRatio);
        shell_test::saveScreenshot(image,
                                   QStringLiteral("about-readable-%1@2x").arg(dark ? "dark" : "light"));
        const auto inWindow = [&](QWidget* widget) {
            return QRectF(QPointF(widget->mapTo(window_.get(), QPoint(0, 0))), QSizeF(widget->size()));
        };
        QLabel* imprint = about->imprintLabel();
        // What the texts stand on, as drawn: the pixel left of the imprint's text.
        const QRectF imprintArea = inWindow(imprint);
        const QColor background = image.pixelColor(
            (imprintArea.topLeft() + QPointF(1, imprintArea.height() / 2)).toPoint() * kRatio);
        for (QLabel* label : {imprint, about->appCopyLabel()}) {
            EXPECT_GE(tervolo::testsupport::strongestContrast(image, inWindow(label), background), 4.5)
                << label->objectName().toStdString();
            EXPECT_GE(platform::contrastRatio(label->palette().color(QPalette::WindowText), background), 4.5)
                << label->objectName().toStdString();
        }

        const QRect logo = QRectF(inWindow(about->logoImageView()).topLeft() * kRatio,
                                  QSizeF(about->logoImageView()->size()) * kRatio)
                               .toRect();
        const QImage shown = image.copy(logo).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QColor behind = shown.pixelColor(0, 0);  // the drawing's rounded corner leaves it bare
        QSvgRenderer drawing(QStringLiteral(":/images/AppIcon.svg"));
        ASSERT_TRUE(drawing.isValid());
        // Drawn as a view draws an image: the drawing first, then the picture over what is behind.
        const QImage drawingAlone =
            drawnOver([&](QPainter& painter, const QRectF& target) { drawing.render(&painter, target); },
                      logo.size(), Qt::transparent);
        const QImage fromDrawing = drawnOver(
            [&](QPainter& painter, const QRectF& target) { painter.drawImage(target, drawingAlone); },
            logo.size(), behind);
        // The same drawing made at one pixel a point and enlarged: what a bitmap icon shows at ratio 2.
        const QImage drawingAtOne =
            drawnOver([&](QPainter& painter, const QRectF& target) { drawing.render(&painter, target); },
                      logo.size() / 2, Qt::transparent);
        const QImage soft = drawnOver(
            [&](QPainter& painter, const QRectF& target) { painter.drawImage(target, drawingAtOne); },
            logo.size(), behind);
        EXPECT_LT(meanDifference(shown, fromDrawing), 1.0) << "not the drawing at two pixels a point";
        EXPECT_GT(meanDifference(shown, soft), 2.0) << "the drawing made small and enlarged";
    }
    QApplication::setPalette(QPalette());
}

}  // namespace
}  // namespace tervolo::shell
