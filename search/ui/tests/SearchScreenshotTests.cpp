/*
 * Renders the search window to images in several states: no results, one result, many results,
 * cached thumbnails, long and non-Latin text, and notices that places can't be searched. Each
 * state is shot in the light and dark palettes and at pixel ratio 1 or 2. The fixture extends
 * SearchControllerTest. shoot sets the size and palette, types a query, advances the test clock
 * and optionally delivers a backend reply, then hands off to capture. capture lays out the rows,
 * drains the run loop and saves the rendered window under a name. The notice tests script the
 * geocoder and backend themselves and check header titles and result counts before each capture.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QScrollBar>
#include <QStyle>

#include "SearchUITestSupport.hpp"
#include "platform/dispatch/RunLoop.hpp"
#include "platform/net/URLError.hpp"
#include "points/AppTextsAndColors.hpp"

namespace search_ui_test {
namespace {

// Fixed dark colours for only these roles, so dark screenshots do not depend on the host style;
// any other role keeps its QPalette default.
QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::Base, QColor(0x2a, 0x2a, 0x2a));
    p.setColor(QPalette::Text, QColor(0xf0, 0xf0, 0xf0));
    p.setColor(QPalette::WindowText, QColor(0xf0, 0xf0, 0xf0));
    p.setColor(QPalette::PlaceholderText, QColor(0xb0, 0xb0, 0xb0));
    p.setColor(QPalette::Highlight, QColor(0x3a, 0x6e, 0xa5));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}

// A small drawn picture standing for a downloaded photo.
QImage thumbnail(QColor color) {
    // A 200x180 fill with a lighter disc of radius 30 at (140, 50) and a darker triangle rising
    // from the bottom edge, so each thumbnail's colour stays recognisable in the rendered rows.
    QImage image(200, 180, QImage::Format_RGB32);
    image.fill(color);
    QPainter painter(&image);
    painter.setBrush(color.lighter(160));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPoint(140, 50), 30, 30);
    painter.setBrush(color.darker(160));
    painter.drawPolygon(QPolygon({QPoint(0, 180), QPoint(80, 70), QPoint(160, 180)}));
    return image;
}

// Shares the window, field, table, controller and fakes of SearchControllerTest. cacheThumbnail
// dereferences controller_, so a controller must exist before it is called.
class SearchScreenshotTest : public SearchControllerTest {
  protected:
    // Empty results means no backend reply is delivered, so the shot shows the state before any
    // answer.
    void shoot(const QString& name, const std::vector<points::QuovaPlacemark>& results, bool dark = false,
               double pixelRatio = 1.0) {
        // Every shot uses the same 660x640 window, so images of one state stay comparable.
        window_->resize(660, 640);
        window_->setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
        window_->setAutoFillBackground(true);
        host_->center = platform::CLLocationCoordinate2D{60.17, 24.94};
        // An existing controller is reused, so thumbnails cached on it earlier in the test are
        // still found by later shots.
        if (!controller_) makeController();
        // Clearing first makes typing "abc" start a fresh query rather than extend the previous
        // one.
        field_->clear();
        type("abc");
        advance(0.7);
        if (!results.empty()) backend_->reply(results, true);
        capture(name, pixelRatio);
    }
    // Layout and draining the run loop must come before render, or rows and work posted by replies
    // would be missing from the image.
    void capture(const QString& name, double pixelRatio = 1.0) {
        table_->layoutRows();
        platform::RunLoop::runUntilIdle();
        // QSize times the ratio gives the pixel size; for example, 660x640 at 2.0 becomes
        // 1320x1280. The device pixel ratio of 2 keeps render() painting in 660x640 logical units.
        QImage image((window_->size() * pixelRatio), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(pixelRatio);
        // The ARGB image starts uninitialised; filling it with transparent keeps stray bytes out
        // of areas the window does not paint.
        image.fill(Qt::transparent);
        window_->render(&image);
        saveScreenshot(image, name);
    }

    void cacheThumbnail(const std::string& address, QColor color) {
        // The key is the image URL string, so a result carrying the same URL gets this picture
        // from the cache.
        controller_->thumbnails().imageCache().setObject(address, thumbnail(color), 1000);
    }

    // Five places with latitudes 60.17 to 60.21 in steps of 0.01. The last comes from the local
    // data source and the rest from "Wiki".
    std::vector<points::QuovaPlacemark> many(bool withImages) {
        std::vector<points::QuovaPlacemark> results;
        const char* titles[] = {"Kauppatori", "Suomenlinna", "Temppeliaukio Church", "Seurasaari", "Kallio"};
        for (int i = 0; i < 5; ++i) {
            std::optional<std::string> image;
            // Only i = 0, 2 and 4 get URLs (0.png, 2.png, 4.png), the same keys
            // FieldWithItsResultTable caches.
            if (withImages && i % 2 == 0) image = "http://127.0.0.1:1/" + std::to_string(i) + ".png";
            results.push_back(place(titles[i], 60.17 + 0.01 * i, 24.95,
                                    i == 4 ? points::localDataSourceName() : "Wiki", image));
        }
        return results;
    }
};

// Neither the geocoder nor the backend could be reached: one line says so
// above the user's own points, light and dark.
TEST_F(SearchScreenshotTest, TheNoticeThatPlacesCannotBeSearchedAboveTheOwnPoints) {
    // Both stored points match "Kauppa", which is why two results are expected below.
    storePoint("Kauppatori market hall", 60.1675, 24.9525, "Eteläranta 1");
    storePoint("Kauppatori ferry pier", 60.1668, 24.9540);
    host_->center = platform::CLLocationCoordinate2D{60.17, 24.94};
    geocoder_->answerText("Kauppa", {{}, platform::URLError::make(-1004, "http://127.0.0.1:9/search"), 0.1});
    makeController();
    // One controller serves both passes; clearing the field lets the second pass repeat the same
    // search.
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        window_->resize(660, 640);
        window_->setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
        window_->setAutoFillBackground(true);
        field_->clear();
        type("Kauppa");
        advance(0.7);
        advance(0.2);  // the geocoder's refusal
        // With the geocoder already failed, a backend timeout with no results leaves only the
        // stored points under the notice.
        backend_->reply(std::nullopt, true, platform::URLError::make(platform::URLError::timedOut, ""));
        platform::RunLoop::runUntilIdle();
        // Asserting the header has height stops the pass before checking a title that would not be
        // drawn.
        ASSERT_GT(table_->rectForHeader(0).height(), 0);
        EXPECT_EQ(controller_->titleForHeader(*table_, 0),
                  QStringLiteral("Places can't be searched right now"));
        EXPECT_EQ(controller_->allResults().size(), 2u);
        capture(dark ? QStringLiteral("search-unreachable-dark") : QStringLiteral("search-unreachable"));
    }
}

// Nothing answered and nothing of the user's own matches: the line alone, with no scroll bar beside it.
TEST_F(SearchScreenshotTest, TheNoticeAloneWhenNothingWasFound) {
    host_->center = platform::CLLocationCoordinate2D{60.17, 24.94};
    geocoder_->answerText("Kauppa", {{}, platform::URLError::make(-1004, "http://127.0.0.1:9/search"), 0.1});
    makeController();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        window_->resize(660, 640);
        window_->setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
        window_->setAutoFillBackground(true);
        field_->clear();
        type("Kauppa");
        advance(0.7);
        // No backend reply is scripted, so advancing by kAnswerWait makes the controller stop
        // waiting and show the notice with nothing else.
        advance(search::QuovaLocationSearchController::kAnswerWait);  // the backend has not answered
        ASSERT_EQ(controller_->titleForHeader(*table_, 0),
                  QStringLiteral("Places can't be searched right now"));
        EXPECT_TRUE(controller_->allResults().empty());
        table_->layoutRows();
        platform::RunLoop::runUntilIdle();
        // With no results and no scroll bar, the viewport must be at least as tall as the header
        // so the notice is fully visible.
        EXPECT_FALSE(table_->verticalScrollBar()->isVisible());
        EXPECT_GE(table_->viewport()->height(), static_cast<int>(table_->rectForHeader(0).height()));
        capture(dark ? QStringLiteral("search-nothing-searched-dark")
                     : QStringLiteral("search-nothing-searched"));
    }
}

// The geocoder could not be reached, the backend answered: what it found is listed under one line
// saying that some places can't be searched, light and dark, and at pixel ratio 2.
TEST_F(SearchScreenshotTest, TheNoticeThatSomePlacesCannotBeSearchedAboveTheResults) {
    storePoint("Kauppatori market hall", 60.1675, 24.9525, "Eteläranta 1");
    host_->center = platform::CLLocationCoordinate2D{60.17, 24.94};
    geocoder_->answerText("Kauppa", {{}, platform::URLError::make(-1004, "http://127.0.0.1:9/search"), 0.1});
    makeController();
    // Each shot gives a palette choice, a pixel ratio and the saved image name.
    struct Shot {
        bool dark;
        double pixelRatio;
        const char* name;
    };
    for (const Shot& shot :
         {Shot{false, 1.0, "search-partly-unsearchable"}, Shot{true, 1.0, "search-partly-unsearchable-dark"},
          Shot{false, 2.0, "search-partly-unsearchable@2x"}}) {
        SCOPED_TRACE(shot.name);
        window_->resize(660, 640);
        window_->setPalette(shot.dark ? darkPalette() : QApplication::style()->standardPalette());
        window_->setAutoFillBackground(true);
        field_->clear();
        type("Kauppa");
        advance(0.7);
        advance(0.2);  // the geocoder's refusal
        // Two backend places plus the one stored point give the three results checked below.
        backend_->reply(std::vector<points::QuovaPlacemark>{place("Kauppatori", 60.1675, 24.9525, "Wiki"),
                                                            place("Kauppakatu", 60.18, 24.93, "Wiki")},
                        true);
        platform::RunLoop::runUntilIdle();
        ASSERT_GT(table_->rectForHeader(0).height(), 0);
        EXPECT_EQ(controller_->titleForHeader(*table_, 0),
                  QStringLiteral("Some places can't be searched right now"));
        EXPECT_EQ(controller_->allResults().size(), 3u);
        capture(QString::fromUtf8(shot.name), shot.pixelRatio);
    }
}

// Shots run in sequence on one controller, so thumbnails cached partway through affect only the
// later shots.
TEST_F(SearchScreenshotTest, FieldWithItsResultTable) {
    makeController();
    shoot("search-none", {});
    shoot("search-one", {place("Kauppatori", 60.1675, 24.9525, "Wiki")});
    shoot("search-many", many(false));
    // colors[i / 2] maps i = 0, 2, 4 to the three colours in order.
    const QColor colors[] = {QColor(0x3b, 0x7d, 0xd8), QColor(0x4c, 0xaf, 0x50), QColor(0xe0, 0x8a, 0x2c)};
    for (int i = 0; i < 5; i += 2)
        cacheThumbnail("http://127.0.0.1:1/" + std::to_string(i) + ".png", colors[i / 2]);
    shoot("search-many-thumbnails", many(true));
    shoot("search-many-thumbnails-dark", many(true), true);
    shoot("search-many-thumbnails-dpr2", many(true), false, 2.0);

    // A very long title and address exercise how the row lays out text that overflows its width.
    auto longPlace =
        place("Helsingin yliopiston kasvitieteellinen puutarha ja sen kasvihuoneet Kaisaniemessä", 60.175,
              24.945, "Wiki", "http://127.0.0.1:1/0.png");
    longPlace.address =
        "Kaisaniementie 2, 00170 Helsinki, Uusimaa, Suomi – Finland, a very long address line";
    // The entries named cjk and rtl carry non-Latin UTF-8 text for titles and addresses. rtl
    // reuses the cached 2.png thumbnail and longPlace reuses 0.png.
    auto cjk = place("\xe8\xB5\xAB\xE5\xB0\x94\xE8\xBE\x9B\xE5\x9F\xBA\xE5\xA4\xA7\xE6\x95\x99\xE5\xA0\x82",
                     60.17, 24.952, "Wiki");
    cjk.address = "\xe8\x8a\xac\xe5\x85\xb0 \xe8\xb5\xab\xe5\xb0\x94\xe8\xbe\x9b\xe5\x9f\xba";
    auto rtl =
        place("\xd7\x94\xd7\x9c\xd7\xa1\xd7\x99\xd7\xa0\xd7\xa7\xd7\x99 \xd7\xaa\xd7\x97\xd7\xa0\xd7\x94",
              60.172, 24.941, "Wiki", "http://127.0.0.1:1/2.png");
    rtl.address =
        "\xd8\xb4\xd8\xa7\xd8\xb1\xd8\xb9 \xd9\x85\xd8\xa7\xd9\x86\xd8\xb1\xd9\x87\xd8\xa7\xd9\x8a\xd9\x85";
    // The same three places are shot again below with the dark palette.
    shoot("search-long-cjk-rtl", {longPlace, cjk, rtl});
    shoot("search-long-cjk-rtl-dark", {longPlace, cjk, rtl}, true);
}

}  // namespace
}  // namespace search_ui_test
