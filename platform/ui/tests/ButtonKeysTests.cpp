// The buttons of every screen by the keys, in a shown window with the keys delivered to the window:
// Return, keypad Enter and Space press the focused push button, a held key once, a modified Return
// none; a flat button shows the focus ring when the keys put the focus there, not a click. And the
// default button of a screen in a navigation controller: a one-line field passes Return on to it
// (a text view whose delegate refuses the line break as well), a field whose delegate takes Return
// keeps it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <map>
#include <memory>
#include <string>

#include "WidgetKitTestSupport.hpp"
#include "platform/ui/Animator.hpp"
#include "platform/ui/BarButtonItem.hpp"
#include "platform/ui/MainWindow.hpp"
#include "platform/ui/NavigationController.hpp"
#include "platform/ui/NavigationItem.hpp"
#include "platform/ui/TextField.hpp"
#include "platform/ui/TextView.hpp"

namespace {

// A screen of one kind of each button, a field of each kind and a default "Save" button.
class ButtonsScreen : public platform::ViewController,
                      public platform::TextFieldDelegate,
                      public platform::TextViewDelegate {
  public:
    void loadView() override {
        auto* root = new QWidget();
        auto* column = new QVBoxLayout(root);
        push = new QPushButton(QStringLiteral("Push"), root);
        flat = new QPushButton(QStringLiteral("Flat"), root);
        flat->setFlat(true);
        tool = new QToolButton(root);
        tool->setText(QStringLiteral("Tool"));
        tool->setFocusPolicy(Qt::TabFocus);
        check = new QCheckBox(QStringLiteral("Check"), root);
        plainField = new QLineEdit(root);
        takingField = new platform::TextField(root);
        oneLine = new platform::TextView(root);
        oneLine->setTabChangesFocus(true);
        for (QWidget* part :
             std::initializer_list<QWidget*>{push, flat, tool, check, plainField, takingField, oneLine})
            column->addWidget(part);
        for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{push, flat, tool, check}) {
            QObject::connect(button, &QAbstractButton::clicked, root,
                             [this, button] { ++presses[button->text().toStdString()]; });
        }
        setView(root);
    }
    void viewDidLoad() override {
        auto save = std::make_shared<platform::BarButtonItem>("Save", platform::BarButtonItem::Style::done,
                                                              [this] { ++presses["Save"]; });
        save->setDefaultButton(true);
        navigationItem().setRightBarButtonItem(save);
        const auto self = std::dynamic_pointer_cast<ButtonsScreen>(shared_from_this());
        takingField->setDelegate(std::weak_ptr<platform::TextFieldDelegate>(self));
        oneLine->setDelegate(std::weak_ptr<platform::TextViewDelegate>(self));
    }
    bool textFieldShouldReturn(platform::TextField&) override {
        ++presses["field's own Return"];
        return false;
    }
    bool textViewShouldChangeText(platform::TextView&, const platform::TextReplacement& change) override {
        return change.text != QStringLiteral("\n");
    }

    QPushButton* push = nullptr;
    QPushButton* flat = nullptr;
    QToolButton* tool = nullptr;
    QCheckBox* check = nullptr;
    QLineEdit* plainField = nullptr;
    platform::TextField* takingField = nullptr;
    platform::TextView* oneLine = nullptr;
    std::map<std::string, int> presses;
};

class ButtonKeysTest : public widgetkit_test::WidgetTest {
  protected:
    void SetUp() override {
        WidgetTest::SetUp();
        screen = std::make_shared<ButtonsScreen>();
        navigation = std::make_shared<platform::NavigationController>(screen);
        window = std::make_unique<platform::MainWindow>();
        window->resize(400, 400);
        window->setRootViewController(navigation);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void TearDown() override {
        window.reset();
        navigation.reset();
        screen.reset();
        WidgetTest::TearDown();
    }
    // Tab from the window's start until `target` has the keys, as a user reaches it.
    void tabTo(QWidget* target) {
        for (int i = 0; i < 20 && !target->hasFocus(); ++i)
            QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
        ASSERT_TRUE(target->hasFocus()) << target->objectName().toStdString();
    }

    platform::ImmediateAnimationsScope immediate;
    std::shared_ptr<ButtonsScreen> screen;
    std::shared_ptr<platform::NavigationController> navigation;
    std::unique_ptr<platform::MainWindow> window;
};

TEST_F(ButtonKeysTest, ReturnEnterAndSpacePressTheFocusedPushButtonOnce) {
    struct Key {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int presses;  // of a push or tool button
    };
    const Key keys[] = {
        {"Return", Qt::Key_Return, Qt::NoModifier, 1},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, 1},
        {"Space", Qt::Key_Space, Qt::NoModifier, 1},
        {"Ctrl+Return", Qt::Key_Return, Qt::ControlModifier, 0},
    };
    for (QAbstractButton* button :
         std::initializer_list<QAbstractButton*>{screen->push, screen->flat, screen->tool, screen->check}) {
        for (const Key& key : keys) {
            SCOPED_TRACE(button->text().toStdString() + " by " + key.name);
            tabTo(button);
            screen->presses.clear();
            QTest::keyClick(window->windowHandle(), key.key, key.modifiers);
            const bool checkBox = button == screen->check;
            // A check box is no push button: only Space works it, and Return goes on to the
            // screen's default button, as in a dialog.
            const bool enter = key.key != Qt::Key_Space && key.modifiers != Qt::ControlModifier;
            EXPECT_EQ(screen->presses[button->text().toStdString()], checkBox && enter ? 0 : key.presses);
            EXPECT_EQ(screen->presses["Save"], checkBox && enter ? 1 : 0);
        }
    }
    // Held down, Return presses once.
    tabTo(screen->push);
    screen->presses.clear();
    QTest::keyPress(window->windowHandle(), Qt::Key_Return);
    QKeyEvent repeated(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), true);
    QApplication::sendEvent(QApplication::focusWidget(), &repeated);
    QTest::keyRelease(window->windowHandle(), Qt::Key_Return);
    EXPECT_EQ(screen->presses["Push"], 1);
}

TEST_F(ButtonKeysTest, ReturnInAOneLineFieldPressesTheDefaultButtonUnlessTheFieldTakesIt) {
    struct Case {
        const char* name;
        QWidget* field;
        std::map<std::string, int> presses;
    };
    const Case cases[] = {
        {"plain field", screen->plainField, {{"Save", 1}}},
        {"text view refusing the line break", screen->oneLine, {{"Save", 1}}},
        {"field whose delegate takes Return", screen->takingField, {{"field's own Return", 1}}},
    };
    for (const Case& test : cases) {
        for (const auto& [keyName, key, modifiers] :
             {std::tuple{"Return", Qt::Key_Return, Qt::KeyboardModifiers(Qt::NoModifier)},
              std::tuple{"keypad Enter", Qt::Key_Enter, Qt::KeyboardModifiers(Qt::KeypadModifier)}}) {
            SCOPED_TRACE(std::string(test.name) + " by " + keyName);
            tabTo(test.field);
            screen->presses.clear();
            QTest::keyClick(window->windowHandle(), key, modifiers);
            EXPECT_EQ(screen->presses, test.presses);
        }
    }
    EXPECT_TRUE(screen->oneLine->text().isEmpty()) << "the refused line break stayed";
    // Without a default button the key goes nowhere.
    screen->navigationItem().rightBarButtonItem()->setDefaultButton(false);
    tabTo(screen->plainField);
    screen->presses.clear();
    QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    EXPECT_TRUE(screen->presses.empty());
}

TEST_F(ButtonKeysTest, AFlatButtonShowsTheRingWhenTheKeysFocusIt) {
    screen->push->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    const QImage unfocused = screen->flat->grab().toImage();
    tabTo(screen->flat);
    QCoreApplication::processEvents();
    const QImage byKeys = screen->flat->grab().toImage();
    QTest::mouseClick(screen->push, Qt::LeftButton);
    QTest::mouseClick(screen->flat, Qt::LeftButton);
    ASSERT_TRUE(screen->flat->hasFocus());
    QCoreApplication::processEvents();
    const QImage byClick = screen->flat->grab().toImage();
    const QColor window = screen->flat->palette().color(QPalette::Window);
    const QRectF edge(0, 0, screen->flat->width(), 2);  // the ring's band along the top
    EXPECT_EQ(tervolo::testsupport::inkPixels(unfocused, edge, window), 0);
    EXPECT_GT(tervolo::testsupport::inkPixels(byKeys, edge, window), screen->flat->width() / 2);
    EXPECT_EQ(tervolo::testsupport::inkPixels(byClick, edge, window), 0);
    widgetkit_test::saveScreenshot(byKeys, QStringLiteral("flat-button-focused-by-keys"));
}

}  // namespace
