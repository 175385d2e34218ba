/*
 * Drives the "My Location" sheet: a small map with the user's position and stored circle, a
 * coordinate text whose format steps on click or key and is stored, title and subtitle areas, and
 * copy, share, bubble style, Done and a pin that hands the position to the main map screen.
 * viewDidLoad builds all of it from userLocation_, the stored defaults and the navigation bar;
 * appearing and trait changes then only refit the text areas and the region. Stored callbacks that
 * reach the controller go through guarded or a weak pointer. Whether the title can be typed into
 * decides whether Done and share may be switched off.
 */
#include "location/ui/UserLocationSettingsViewController.hpp"

#include <QLayout>

#include <filesystem>

#include "location/QuovaUserLocationAnnotation.hpp"
#include "location/RegionMapRect.hpp"
#include "location/ui/ActivityItemSourceAdapter.hpp"
#include "location/ui/UserLocationMapScreen.hpp"
#include "logging/QLLogging.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/mapkit/qt/MKMapView.hpp"
#include "platform/text/Numbers.hpp"
#include "platform/ui/AlertController.hpp"
#include "platform/ui/Label.hpp"
#include "platform/ui/NavigationController.hpp"
#include "platform/ui/NavigationItem.hpp"
#include "platform/ui/Pasteboard.hpp"
#include "platform/ui/PopoverPresentationController.hpp"
#include "platform/ui/ShareSheetController.hpp"
#include "platform/ui/FocusRing.hpp"
#include "platform/ui/TapGestureRecognizer.hpp"
#include "platform/ui/TextView.hpp"
#include "points/AppTextsAndColors.hpp"
#include "points/QuovaMapPoint.hpp"
#include "points/QuovaUserDefaults.hpp"
#include "points/RadiusTables.hpp"
#include "widgets/hud/HUD.hpp"

namespace tervolo::location {

namespace {}  // namespace

UserLocationSettingsViewController::UserLocationSettingsViewController(std::optional<std::string> nibName) {
    // Whatever the map screen names, the screen is always "UserLocationSettingsView".
    (void)nibName;
}

UserLocationSettingsViewController::~UserLocationSettingsViewController() {
    // The map goes with the view after these members: it must not ask a
    // delegate that is half destroyed.
    if (map_) map_->setDelegate({});
}

// Locks weak_from_this to get a typed weak pointer; when the controller is not owned by a
// shared_ptr the lock yields null, so the returned pointer is empty and every callback built from
// it does nothing.
std::weak_ptr<UserLocationSettingsViewController> UserLocationSettingsViewController::weakSelf() {
    const auto self = weak_from_this().lock();
    return std::static_pointer_cast<UserLocationSettingsViewController>(self);
}

// Wraps an action so the stored callable holds the controller only weakly: each call locks it
// first and skips the action once the controller is gone, so buttons and timers never keep it
// alive or reach a destroyed one.
std::function<void()> UserLocationSettingsViewController::guarded(
    std::function<void(UserLocationSettingsViewController&)> action) {
    return [weak = weakSelf(), action = std::move(action)] {
        if (const auto self = weak.lock()) action(*self);
    };
}

// Logs the calling function with only the base name of this source file and the line the caller
// passes, so traces stay short whatever the build path.
void UserLocationSettingsViewController::traceLine(const char* function, int line) const {
    QLLogInfo("{} in {}:{}", function, std::filesystem::path(__FILE__).filename().string(), line);
}

// ---------------------------------------------------------------------------
// Loading

void UserLocationSettingsViewController::viewDidLoad() {
    const auto& bundle = platform::Bundle::main();
    // Outlets are checked for null throughout; the bubble style button gets only its localized
    // title here.
    if (bubbleStyleButton_) bubbleStyleButton_->setTitle(bundle.localizedString("Bubble Style"));
    // The text areas are white whatever the desktop theme, with black text
    // so that they read in a dark theme too.
    for (platform::TextView* area : {titleView_.data(), subtitleView_.data()}) {
        if (!area) continue;
        QPalette palette = area->palette();
        palette.setColor(QPalette::Base, Qt::white);
        palette.setColor(QPalette::Text, Qt::black);
        area->setPalette(palette);
    }

    // The stored coordinate format, told apart as the log lines need: an
    // integer in range, an integer out of range, or nothing usable.
    const auto stored = platform::UserDefaults::standard().object(kCoordinateFormatKey);
    // Only a value of integer type is considered: a string such as "3" or a floating 3.0 goes to
    // the "no value" branch, as does an absent key.
    const auto storedInteger = stored && stored->type() == platform::PropertyValue::Type::Integer
                                   ? stored->asInteger()
                                   : std::nullopt;
    if (storedInteger) {
        // An integer the format enum does not know only logs and leaves coordinateFormat_ at its
        // initial value; tests show that value is decimalWithHemisphere for 0 or 6.
        if (const auto format = geodesy::quovaCoordinateFormatFromRawValue(*storedInteger)) {
            coordinateFormat_ = *format;
            QLLogInfo("found coordinateFormat {} in Defaults", *storedInteger);
        } else {
            QLLogInfo("no valid coordinateFormat found in Defaults");
        }
    } else {
        QLLogInfo("no coordinateFormat value found in Defaults");
    }

    // An opaque bar with large titles in the palette's base and text colours: white and black in a
    // light theme; in a dark one the colours of the other sheets' bars, where a fixed black title
    // would be lightened to a grey that reads as disabled.
    if (auto* navigation = navigationController()) {
        // The same appearance goes to the standard and the scroll-edge slots, so the bar looks the
        // same whether content is scrolled under it or not; the bar's own title attributes get the
        // text colour as well.
        auto& bar = navigation->navigationBar();
        const QPalette palette = view()->palette();
        platform::NavigationBar::Appearance appearance = bar.standardAppearance();
        appearance.backgroundColor = palette.color(QPalette::Base);
        appearance.titleTextAttributes.foregroundColor = palette.color(QPalette::WindowText);
        appearance.largeTitleTextAttributes.foregroundColor = palette.color(QPalette::WindowText);
        bar.setStandardAppearance(appearance);
        bar.setScrollEdgeAppearance(appearance);
        bar.setPrefersLargeTitles(true);
        auto attributes = bar.titleTextAttributes();
        attributes.foregroundColor = palette.color(QPalette::WindowText);
        bar.setTitleTextAttributes(attributes);
    }
    // setHeightConstraint collapses the title area while this title is non-empty, so setting it
    // here leaves the large bar title as the only visible title.
    navigationItem().setTitle(bundle.localizedString("My Location"));
    // The bar carries no search field here.
    navigationItem().setRightBarButtonItem(std::make_shared<platform::BarButtonItem>(
        bundle.localizedString("Done"), platform::BarButtonItem::Style::done,
        guarded([](auto& self) { self.dismissView(); })));
    // Done on the right and the pin on the left both run through guarded, so a tap after the
    // controller is gone does nothing.
    navigationItem().setLeftBarButtonItem(std::make_shared<platform::BarButtonItem>(
        redPinIcon(), platform::BarButtonItem::Style::done, guarded([](auto& self) { self.dropPin(); })));

    // Everything tied to the position is set up only when there is one; without it there is no
    // annotation, no circle and no call to the map screen.
    if (userLocation_) {
        const platform::CLLocationCoordinate2D coordinate = userLocation_->coordinate();
        // The default region is shown only for a valid coordinate; the annotation below is made
        // either way.
        if (platform::CLLocationCoordinate2DIsValid(coordinate)) showRegion(kDefaultRegionMetres, false);
        userLocationAnnotation_ = std::make_shared<QuovaUserLocationAnnotation>();
        userLocationAnnotation_->setCoordinate(coordinate);
        userLocationAnnotation_->setTitle(points::myPositionText());
        if (map_) {
            // The map keeps an invalid coordinate off itself; the annotation is
            // still made (it is what the share sheet shares).
            map_->addAnnotation(userLocationAnnotation_);
            // Only with a position does the small map take mouse input; without one it keeps its
            // earlier setting, which tests find to be transparent.
            map_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        }
        // Runs after the default region, so a stored radius can replace that region with one
        // fitted to its circle; tests show 500 m ending in a 1500 m view. Nothing happens when no
        // radius is stored.
        if (const auto radius = points::QuovaUserDefaults::shared().userLocationRadius()) {
            applyUserLocationRadius(*radius);
        }
    }

    if (coordinateLabel_) {
        // The label is filled before the recognizer is attached, so its first text already shows
        // the stored format.
        updateCoordinateLabel();
        // Click and keyboard both lead to coordinateLabelTapped through a weak pointer; the
        // recognizer is also kept in coordinateTapRecognizer_.
        auto* recognizer =
            new platform::TapGestureRecognizer([weak = weakSelf()](platform::GestureRecognizer&) {
                if (const auto self = weak.lock()) self->coordinateLabelTapped();
            });
        platform::addGestureRecognizer(coordinateLabel_, recognizer);
        coordinateTapRecognizer_ = recognizer;
        // What a click does, the keys do too: a Tab stop with its ring round the text, which
        // Return, Enter or Space moves on to the next format.
        platform::makeKeyboardPressable(*coordinateLabel_, [weak = weakSelf()] {
            if (const auto self = weak.lock()) self->coordinateLabelTapped();
        });
        if (copyCoordinatesButton_) {
            copyCoordinatesButton_->setText(QString::fromStdString(bundle.localizedString("Copy ...")));
            // Without a position there is no coordinate to copy: the label
            // then only says "(unknown)".
            copyCoordinatesButton_->setEnabled(userLocation_.has_value());
        }
    }

    // The title is filled only when the annotation's map point has one; the area is then made
    // display-only (read-only, no focus, mouse passes through), which makes titleIsEditable false
    // and so keeps Done from ever being switched off.
    if (titleView_ && userLocationAnnotation_) {
        if (const auto title = userLocationAnnotation_->mapPoint()->title()) {
            titleView_->setText(QString::fromStdString(*title));
            titleView_->setReturnKeyType(platform::ReturnKeyType::Done);
            titleView_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
            titleView_->setFocusPolicy(Qt::NoFocus);
            titleView_->setReadOnly(true);
            QFont font = titleView_->font();
            font.setBold(true);
            font.setPointSizeF(36);
            titleView_->setFont(font);
        }
    }
}

// Refits both text areas before the sheet shows; trait changes below repeat the same refit.
void UserLocationSettingsViewController::viewWillAppear(bool animated) {
    (void)animated;
    traceLine(__func__, __LINE__);
    setHeightConstraint(titleView_);
    setHeightConstraint(subtitleView_);
}

void UserLocationSettingsViewController::viewDidAppear(bool animated) {
    (void)animated;
    // Loading set the region before the sheet had its size; the map keeps
    // its centre and scale through a resize, which could cut the circle off.
    if (auto* root = viewIfLoaded(); root && root->layout()) root->layout()->activate();
    // Only a remembered region size is shown again; with none the map is left where it is.
    if (regionMetres_) showRegion(*regionMetres_, false);
}

void UserLocationSettingsViewController::traitCollectionDidChange(const platform::TraitCollection& previous) {
    (void)previous;
    traceLine(__func__, __LINE__);
    setHeightConstraint(titleView_);
    setHeightConstraint(subtitleView_);
}

// ---------------------------------------------------------------------------
// Coordinate text and copy

void UserLocationSettingsViewController::updateCoordinateLabel() {
    if (!coordinateLabel_) return;
    // Without a position the text is "(unknown)"; otherwise the coordinate is described in the
    // current format.
    const std::string text = userLocation_ ? geodesy::quovaCoordinateDescriptionWithFormat(
                                                 userLocation_->coordinate(), coordinateFormat_)
                                           : platform::localizedString("(unknown)");
    coordinateLabel_->setText(QString::fromStdString(text));
}

void UserLocationSettingsViewController::coordinateLabelTapped() {
    traceLine(__func__, __LINE__);
    using Format = geodesy::QuovaCoordinateFormat;
    // Moves one step round decimal, with hemisphere, sexagesimal, UTM, MGRS and back to decimal;
    // any other value restarts at decimal with hemisphere. From decimalWithHemisphere, five calls
    // store 3, 4, 5, 1, 2 and end where they began.
    switch (coordinateFormat_) {
        case Format::decimal:
            coordinateFormat_ = Format::decimalWithHemisphere;
            break;
        case Format::decimalWithHemisphere:
            coordinateFormat_ = Format::sexagesimal;
            break;
        case Format::sexagesimal:
            coordinateFormat_ = Format::utm;
            break;
        case Format::utm:
            coordinateFormat_ = Format::mgrs;
            break;
        case Format::mgrs:
            coordinateFormat_ = Format::decimal;
            break;
        default:
            coordinateFormat_ = Format::decimalWithHemisphere;
            break;
    }
    updateCoordinateLabel();
    // Stored on every step, so the next load of the sheet starts from the last format shown.
    geodesy::storeCoordinateFormat(coordinateFormat_);
}

void UserLocationSettingsViewController::copyCoordinatesButton(QPushButton* sender) {
    (void)sender;
    QLLogInfo("copyCoordinatesButton tapped");
    // Without a position the label's "(unknown)" is no coordinate: copying it
    // and confirming "Copied!" would report a failure as success.
    if (!userLocation_ || !coordinateLabel_) return;
    // The label's text is copied as shown, so the pasted coordinate matches the format on screen;
    // an empty label copies nothing.
    const std::string text = coordinateLabel_->text().toStdString();
    if (text.empty()) return;
    platform::Pasteboard::general().setString(text);
    // The success HUD stays for kCopiedFlashSeconds; tests see it gone about 2.5 s after the copy.
    widgets::hud::HUD::flash(
        widgets::hud::HUDContentType::labeledSuccess(
            platform::localizedString("Copied!"),
            platform::localizedString("Coordinates can now be pasted into any application.")),
        nullptr, kCopiedFlashSeconds);
}

// ---------------------------------------------------------------------------
// Title and subtitle areas

bool UserLocationSettingsViewController::titleIsEditable() const {
    // Editable only when the area exists, is writable and enabled, and its height constraint
    // exists and is above zero, so a collapsed area never counts; with a position, loading makes
    // it read-only and this is false.
    return titleView_ && !titleView_->isReadOnly() && titleView_->isEnabled() && titleHeight_ &&
           titleHeight_->constant() > 0;
}

void UserLocationSettingsViewController::setDoneAndShareEnabled(bool enabled) {
    // "Done" is never left off while the title cannot be typed into: the user
    // could not switch it back on.
    if (!enabled && !titleIsEditable()) enabled = true;
    if (const auto done = navigationItem().rightBarButtonItem()) done->setEnabled(enabled);
    // The toolbar's share button always follows Done.
    if (toolbarShareButton_) toolbarShareButton_->setEnabled(enabled);
}

bool UserLocationSettingsViewController::textViewShouldChangeText(platform::TextView& textView,
                                                                  const platform::TextReplacement& change) {
    // Only a replacement that is exactly one newline, as Return gives, ends editing by dropping
    // focus and is refused; pasted text holding newlines among other characters is accepted.
    if (change.text == QStringLiteral("\n")) {
        textView.clearFocus();
        return false;
    }
    return true;
}

void UserLocationSettingsViewController::textViewDidBeginEditing(platform::TextView& textView) {
    // The clear button of the area being edited appears, and textViewDidEndEditing hides it again;
    // a view that is neither area only logs.
    if (&textView == titleView_) {
        if (clearTitleButton_) clearTitleButton_->show();
    } else if (&textView == subtitleView_) {
        if (clearSubtitleButton_) clearSubtitleButton_->show();
    } else {
        QLLogInfo("Editing in unknown textView, nothing to do.");
    }
}

void UserLocationSettingsViewController::textViewDidEndEditing(platform::TextView& textView) {
    if (&textView == titleView_) {
        if (clearTitleButton_) clearTitleButton_->hide();
    } else if (&textView == subtitleView_) {
        if (clearSubtitleButton_) clearSubtitleButton_->hide();
    } else {
        QLLogInfo("Editing ended in unknown textView, nothing to do.");
    }
}

void UserLocationSettingsViewController::textViewDidChange(platform::TextView& textView) {
    // Any area refits its height first; only the title area then feeds its text to the annotation,
    // which the share sheet shares, and an empty title asks for Done and share off, subject to
    // setDoneAndShareEnabled's rule.
    setHeightConstraint(&textView);
    if (&textView != titleView_) return;
    const std::string text = textView.text().toStdString();
    if (userLocationAnnotation_) userLocationAnnotation_->setTitle(text);
    setDoneAndShareEnabled(!text.empty());
}

void UserLocationSettingsViewController::clearTitleButton(QPushButton* sender) {
    QLLogInfo("clearTitleButton(sender:)");
    // Clearing asks for Done and share off, but with a read-only title setDoneAndShareEnabled
    // keeps them on; the sender, the clear button, is hidden.
    if (titleView_) titleView_->setText(QString());
    if (sender) sender->hide();
    setDoneAndShareEnabled(false);
}

void UserLocationSettingsViewController::clearSubtitleButton(QPushButton* sender) {
    QLLogInfo("clearSubtitleButton(sender:)");
    // Clearing the subtitle leaves Done and share alone, since only the title governs them.
    if (subtitleView_) subtitleView_->setText(QString());
    if (sender) sender->hide();
}

void UserLocationSettingsViewController::setHeightConstraint(platform::TextView* textView) {
    // The subtitle area is always collapsed to zero. The title area is collapsed while the bar
    // shows a title; only with an empty bar title is it fitted to its text, at the root view's
    // width if loaded, else its own. Any other view then only logs. Layout and a repaint follow in
    // every case.
    if (subtitleHeight_) subtitleHeight_->setConstant(0);
    if (!navigationItem().title().empty()) {
        if (titleHeight_) titleHeight_->setConstant(0);
    } else if (textView) {
        const double width = viewIfLoaded() ? viewIfLoaded()->width() : textView->width();
        const double height = textView->heightThatFits(width);
        if (textView == titleView_) {
            if (titleHeight_) titleHeight_->setConstant(height);
            QLLogInfo("Setting title height constraint to {}.", platform::text::describe(height));
        } else {
            QLLogInfo("Can't set height constraint for unknown view.");
        }
    }
    layoutParts();
    if (auto* root = viewIfLoaded()) root->update();
}

// ---------------------------------------------------------------------------
// Share, bubble style, circle renderer, Done and the pin

std::shared_ptr<platform::ViewController> UserLocationSettingsViewController::shareActivityController(
    const Sender& sender) {
    // No sheet without an annotation (no position), without a sender, or with a null widget or bar
    // item; shareButton then presents nothing.
    if (!userLocationAnnotation_) return nullptr;
    if (std::holds_alternative<std::monostate>(sender)) return nullptr;
    if (const auto* widget = std::get_if<QWidget*>(&sender); widget && !*widget) return nullptr;
    const auto* item = std::get_if<std::shared_ptr<platform::BarButtonItem>>(&sender);
    if (item && !*item) return nullptr;

    auto sheet = std::make_shared<platform::ShareSheetController>(
        ActivityItemSourceAdapter::makeForUserLocation(userLocationAnnotation_));
    sheet->setModalPresentationStyle(platform::ModalPresentationStyle::popover);
    auto* popover = sheet->popoverPresentationController();
    // A bar item anchors the popover itself; any other sender is used as the source widget.
    if (item) {
        popover->setBarButtonItem(*item);
    } else {
        // The whole widget: the popover's rect is in the widget's own coordinates.
        QWidget* widget = std::get<QWidget*>(sender);
        popover->setSourceView(widget);
        popover->setSourceRect(QRectF(widget->rect()));
    }
    return sheet;
}

void UserLocationSettingsViewController::shareButton(const Sender& sender) {
    QLLogInfo("shareButton tapped");
    if (auto sheet = shareActivityController(sender)) present(std::move(sheet), true);
}

void UserLocationSettingsViewController::bubbleLayoutButton(
    const std::shared_ptr<platform::BarButtonItem>& sender) {
    QLLogInfo("bubbleLayoutButton tapped");
    // An absent value counts as the traditional style.
    const bool extended =
        platform::UserDefaults::standard().boolValue(kUseExtendedUserLocationDisplayKey).value_or(false);
    // The current-choice mark is appended to the title of the style now stored, so exactly one of
    // the two options carries it.
    std::string traditional = platform::localizedString("Traditional Style");
    std::string extendedTitle = platform::localizedString("Extended Style");
    (extended ? extendedTitle : traditional) += points::kCurrentChoiceMark;

    auto sheet =
        platform::AlertController::make(platform::localizedString("Bubble Style"),
                                        platform::localizedString("Please Select Style For Location Bubble."),
                                        platform::AlertController::Style::actionSheet);
    sheet->setModalPresentationStyle(platform::ModalPresentationStyle::popover);
    if (sender) sheet->popoverPresentationController()->setBarButtonItem(sender);
    // choose builds each option's callback; that callback reaches the controller only through
    // guarded, so a choice made after the controller is gone does nothing.
    const auto choose = [this](bool useExtended) {
        return guarded([useExtended](auto& self) {
            QLLogInfo(useExtended ? "extended style selected" : "classic style selected");
            platform::UserDefaults::standard().set(kUseExtendedUserLocationDisplayKey,
                                                   platform::PropertyValue(useExtended));
            // The new style is stored first, then the main map is made to rebuild the user's view.
            self.refreshMainMapUserLocation();
        });
    };
    sheet->addAction(
        platform::AlertAction::make(traditional, platform::AlertAction::Style::defaultValue, choose(false)));
    sheet->addAction(
        platform::AlertAction::make(extendedTitle, platform::AlertAction::Style::defaultValue, choose(true)));
    sheet->addAction(platform::AlertAction::make(platform::localizedString("Cancel"),
                                                 platform::AlertAction::Style::cancel,
                                                 [] { QLLogInfo("Cancel button"); }));
    present(sheet, true, [] { QLLogInfo("display action sheet animation completed"); });
}

void UserLocationSettingsViewController::refreshMainMapUserLocation() {
    // Nothing is done without a main screen or its map. All selected annotations are deselected
    // and the user location hidden at once; the re-show after kUserLocationReshowDelay holds the
    // map screen only weakly and gives up if it or its map is gone.
    const auto screen = mainVC();
    auto* mapView = screen ? screen->mapView() : nullptr;
    if (!mapView) return;
    for (const auto& annotation : mapView->selectedAnnotations()) mapView->deselectAnnotation(annotation);
    mapView->setShowsUserLocation(false);
    // Shown again a moment later, so the map makes the user's view anew in
    // the chosen style; the map screen and its map are looked up again then.
    platform::DispatchQueue::main()->asyncAfter(kUserLocationReshowDelay, [weakScreen = mainVC_] {
        const auto later = weakScreen.lock();
        if (auto* map = later ? later->mapView() : nullptr) {
            map->setShowsUserLocation(true);
        }
    });
}

std::shared_ptr<platform::MKOverlayRenderer> UserLocationSettingsViewController::rendererForOverlay(
    platform::MKMapViewModel& mapView, const std::shared_ptr<platform::MKOverlay>& overlay) {
    (void)mapView;
    // Only MKCircle overlays get a filled circle renderer; any other overlay gets a plain base
    // renderer rather than null, and the unknown kind is logged.
    if (auto circle = std::dynamic_pointer_cast<platform::MKCircle>(overlay)) {
        auto renderer = std::make_shared<platform::MKCircleRenderer>(std::move(circle));
        // The platform's system blue at a quarter opacity; no outline.
        renderer->setFillColor(platform::Color(0, 122.0 / 255, 1, 0.25));
        return renderer;
    }
    QLLogInfo("unknown kind of overlay - nothing to do");
    return std::make_shared<platform::MKOverlayRenderer>(overlay);
}

void UserLocationSettingsViewController::dismissView() {
    // The navigation controller, and with it the whole sheet, is dismissed; outside one nothing
    // happens.
    if (auto* navigation = navigationController()) {
        navigation->dismiss(true, [] { QLLogInfo("UserLocationSettingsViewController dismissed"); });
    }
}

void UserLocationSettingsViewController::dropPin() {
    QLLogInfo("dropPin tapped");
    const auto screen = mainVC();
    // The pin reaches the map screen only with both a position and a live map screen; the title
    // view's text is passed even when empty. The sheet closes in every case.
    if (userLocation_ && screen) {
        std::optional<std::string> title;
        if (titleView_) title = titleView_->text().toStdString();
        screen->dropPinAtLocation(userLocation_->coordinate(), std::move(title));
    }
    dismissView();
}

}  // namespace tervolo::location
