// The window from the keyboard and for screen readers: each command's
// shortcut, pressed with the keyboard focus on the window or in the text area;
// Update from the keyboard refused exactly where a click is; the text area's
// own keys left to it; the shortcuts in the tooltips and in voltrim(1); and,
// through QAccessible, a name and a description for every control in both
// languages.
#include "buildpaths.h"
#include "chargerfaults.h"
#include "heldclock.h"
#include "windowcommands.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QKeySequence>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A shortcut shows its button pressed and clicks it a moment later
// (animateClick); the button is up again once the click and the command
// behind it have run.
void waitForClick(QPushButton* button) {
    for (int i = 0; i < 2000 && button->isDown(); ++i)
        QTest::qWait(5);
}

// The window on a charger whose clock a test can hold, so that an update
// waits, asleep on its erase, while the test presses keys.
class KeyboardCommands : public WindowCommands {
protected:
    void SetUp() override {
        heldCharger.info = r7Max();
        WindowCommands::SetUp();
        heldClock.hold(false);
        QApplication::setActiveWindow(window.get());
    }
    void TearDown() override {
        heldClock.hold(false);
        WindowCommands::TearDown();
    }
    HidLink& windowLink() override { return heldLink; }

    // The key goes where a real one would: to the widget with the keyboard
    // focus, or to the window when none has it. Returns once the command it
    // stands for has run.
    void press(const char* keys) {
        const QKeySequence key(QString::fromLatin1(keys), QKeySequence::PortableText);
        QApplication::setActiveWindow(window.get());
        QWidget* focus = QApplication::focusWidget();
        QTest::keySequence(focus != nullptr ? focus : window.get(), key);
        for (QPushButton* button : window->findChildren<QPushButton*>())
            if (button->shortcut() == key)
                waitForClick(button);
        QTest::qWait(20);
    }
    void focusTextArea() {
        QTest::mouseClick(form->textEdit->viewport(), Qt::LeftButton);
        ASSERT_EQ(QApplication::focusWidget(), form->textEdit);
    }

    HeldClock heldClock;
    SimCharger heldCharger;
    SimPlatform heldSim{heldCharger, heldClock};
    HidLink heldLink{heldSim, heldClock};
};

// Any exit while it is refused would end the test process with status 0: make it fail instead.
bool exitForbidden = false;
void failOnExit() {
    if (exitForbidden) {
        std::fputs("the window exited while Exit was refused\n", stderr);
        _exit(1);
    }
}

TEST_F(KeyboardCommands, EachShortcutRunsItsCommandWhereverTheFocusIs) {
    for (const bool inTextArea : {false, true}) {
        SCOPED_TRACE(inTextArea ? "focus in the text area" : "focus on the window");
        boxes.clear();
        if (inTextArea)
            focusTextArea();

        fileAnswer = validImage();
        fileDialogSeen = false;
        press("Ctrl+O");
        EXPECT_TRUE(fileDialogSeen);
        EXPECT_EQ(form->textEdit->toPlainText(), fileAnswer + QString::fromUtf8(SUMMARY_TAIL));

        press("Ctrl+L");
        EXPECT_EQ(textTable.getLanguage(), 1);
        EXPECT_EQ(form->pushButton_Update->text(), QStringLiteral("  更新固件"));
        press("Ctrl+L");
        EXPECT_EQ(textTable.getLanguage(), 0);

        const uint32_t restarts = heldCharger.restarts();
        press("Ctrl+U");
        finishUpdate();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, QStringLiteral("Upgrade successful"));
        EXPECT_EQ(heldCharger.restarts(), restarts + 1);

        press("Ctrl+M");
        EXPECT_TRUE(window->windowState() & Qt::WindowMinimized);
        window->showNormal();
        QApplication::setActiveWindow(window.get());
    }
}

TEST(WindowExitKey, CtrlQEndsTheProcessWithStatusZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SystemHidLink system; // as main builds it before the window
            Dialog window;
            window.show();
            QApplication::setActiveWindow(&window);
            QTest::qWait(20);
            QTest::keySequence(&window, QKeySequence(QStringLiteral("Ctrl+Q")));
            waitForClick(window.form()->pushButton_Exit);
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(KeyboardCommands, UpdateWithoutAnImageWarnsAsAClickDoes) {
    press("Ctrl+U");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Warning"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("Please select file"));
    EXPECT_EQ(window->latestWorker(), nullptr);
}

// While an update runs, the keys refuse what the buttons refuse (Open,
// Update, Language, Exit) and minimise as the button does.
TEST_F(KeyboardCommands, WhileAnUpdateRunsTheKeysRefuseWhatAClickRefuses) {
    clickOpen(validImage());
    heldCharger.setFault(CMD_ERASE, delayed(14000));
    heldClock.hold(true);
    press("Ctrl+U");
    ASSERT_TRUE(heldClock.awaitSleeper());
    ASSERT_TRUE(window->isBusy());
    const DownloadThread* first = window->latestWorker();

    std::atexit(failOnExit);
    exitForbidden = true;
    fileDialogSeen = false;
    for (const char* keys : {"Ctrl+U", "Ctrl+O", "Ctrl+L", "Ctrl+Q"}) {
        SCOPED_TRACE(keys);
        press(keys);
        EXPECT_TRUE(window->isBusy());
    }
    exitForbidden = false;
    EXPECT_FALSE(fileDialogSeen);
    EXPECT_EQ(textTable.getLanguage(), 0);
    EXPECT_EQ(window->latestWorker(), first);
    EXPECT_EQ(heldCharger.requestCount(CMD_INFO), 2u) << "a second update reached the charger";
    EXPECT_TRUE(boxes.empty());

    press("Ctrl+M");
    EXPECT_TRUE(window->windowState() & Qt::WindowMinimized);
    heldClock.hold(false);
    finishUpdate();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("Upgrade successful"));
}

TEST_F(KeyboardCommands, UpdateFromTheKeyboardDoesNothingWhileTheResultBoxIsOpen) {
    clickOpen(validImage());
    size_t reportsAtBox = 0;
    bool busyAfterPress = true;
    whileBoxOpen = [&] {
        reportsAtBox = heldSim.transcript().size();
        press("Ctrl+U");
        // Long enough for a wrongly started worker to reach the charger.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        busyAfterPress = window->isBusy();
    };
    press("Ctrl+U");
    finishUpdate();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_FALSE(busyAfterPress);
    EXPECT_EQ(heldSim.transcript().size(), reportsAtBox) << "nothing may reach the charger";
    EXPECT_EQ(window->findChildren<DownloadThread*>().size(), 1);

    // Once the box is closed, the key starts the next update as a click would, in place of the first.
    press("Ctrl+U");
    finishUpdate();
    EXPECT_EQ(window->findChildren<DownloadThread*>().size(), 1);
    EXPECT_EQ(heldCharger.restarts(), 2u);
}

// The result box takes the keyboard: Return on its "Ok" closes it, so that
// the next Update from the keyboard is not refused for good.
TEST_F(KeyboardCommands, ReturnClosesTheResultBox) {
    clickOpen(validImage());
    for (const bool inTextArea : {false, true}) {
        SCOPED_TRACE(inTextArea ? "focus in the text area before" : "no focus before");
        if (inTextArea)
            focusTextArea();
        bool okHadFocus = false;
        bool closedByKey = false;
        whileBoxOpen = [&] {
            for (Messagebox* box : window->findChildren<Messagebox*>()) {
                QApplication::setActiveWindow(window.get());
                okHadFocus = QApplication::focusWidget() == box->form()->pushButton;
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
                closedByKey = !box->isVisible();
            }
        };
        press("Ctrl+U");
        finishUpdate();
        EXPECT_TRUE(okHadFocus);
        EXPECT_TRUE(closedByKey);
        EXPECT_TRUE(window->isVisible());
    }
    EXPECT_EQ(heldCharger.restarts(), 2u);
}

// The text area keeps its own keys: select all and copy still work there.
TEST_F(KeyboardCommands, TheTextAreaKeepsItsOwnKeys) {
    focusTextArea();
    press("Ctrl+A");
    EXPECT_EQ(
        form->textEdit->textCursor().selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n')),
        form->textEdit->toPlainText());
    QApplication::clipboard()->clear();
    press("Ctrl+C");
    EXPECT_EQ(QApplication::clipboard()->text(), form->textEdit->toPlainText());
    EXPECT_EQ(textTable.getLanguage(), 0);
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(fileDialogSeen);
}

std::vector<QPushButton*> commandButtons(Ui_Dialog* form) {
    return {form->pushButton_Open, form->pushButton_Update, form->pushButton_Language,
            form->pushButton_MinWindow, form->pushButton_Exit};
}

// Each command button has a shortcut of its own with a modifier, shown in its
// tooltip in either language, and named in the manual page.
TEST_F(KeyboardCommands, EveryCommandShowsItsShortcut) {
    QFile page(QString::fromStdString(buildpaths::sourcePath("packaging/man/voltrim.1.in")));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString manual = QString::fromUtf8(page.readAll());
    std::map<QString, QString> seen;
    for (const int language : {0, 1}) {
        if (textTable.getLanguage() != language)
            press("Ctrl+L");
        ASSERT_EQ(textTable.getLanguage(), language);
        for (QPushButton* button : commandButtons(form)) {
            SCOPED_TRACE(button->objectName().toStdString());
            const QKeySequence key = button->shortcut();
            ASSERT_EQ(key.count(), 1);
            EXPECT_NE(key[0] & Qt::KeyboardModifierMask, 0)
                << "a key without a modifier goes to the text area";
            EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
            EXPECT_TRUE(button->toolTip().contains(key.toString(QKeySequence::NativeText)))
                << button->toolTip().toStdString();
            EXPECT_TRUE(manual.contains(QStringLiteral("\n.B ") + key.toString(QKeySequence::PortableText) +
                                        QLatin1Char('\n')))
                << "voltrim(1) does not name " << key.toString().toStdString();
            seen[key.toString()] = button->objectName();
        }
    }
    EXPECT_EQ(seen.size(), commandButtons(form).size()) << "two commands share a shortcut";
}

std::string shown(const QString& text) {
    return text.toStdString();
}

QString nameOf(QObject* object) {
    return QAccessible::queryAccessibleInterface(object)->text(QAccessible::Name);
}

QString descriptionOf(QObject* object) {
    return QAccessible::queryAccessibleInterface(object)->text(QAccessible::Description);
}

// The controls a screen reader reaches from the window: every accessible
// object under it that is a button, a text area, a progress bar or a link.
std::vector<QObject*> accessibleControls(QWidget* window) {
    std::vector<QObject*> found;
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
        for (int i = 0; i < node->childCount(); ++i) {
            QAccessibleInterface* child = node->child(i);
            if (child == nullptr)
                continue;
            const QAccessible::Role role = child->role();
            const auto* label = qobject_cast<QLabel*>(child->object());
            if (role == QAccessible::Button || role == QAccessible::EditableText ||
                role == QAccessible::ProgressBar || (label != nullptr && label->openExternalLinks()))
                found.push_back(child->object());
            walk(child);
        }
    };
    walk(QAccessible::queryAccessibleInterface(window));
    return found;
}

bool hasChinese(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF)
            return true;
    return false;
}

TEST_F(KeyboardCommands, EveryControlIsNamedAndDescribedInBothLanguages) {
    const std::vector<QObject*> controls = accessibleControls(window.get());
    const std::vector<QObject*> expected = {
        form->pushButton_Open, form->pushButton_Update, form->pushButton_Exit,     form->pushButton_MinWindow,
        form->label_Netadr,    form->textEdit,          form->pushButton_Language, form->progressBar};
    for (QObject* control : expected)
        EXPECT_NE(std::find(controls.begin(), controls.end(), control), controls.end())
            << control->objectName().toStdString() << " cannot be reached through QAccessible";

    std::map<QObject*, QString> english;
    for (QObject* control : controls) {
        SCOPED_TRACE(control->objectName().toStdString());
        EXPECT_FALSE(nameOf(control).trimmed().isEmpty());
        EXPECT_FALSE(descriptionOf(control).trimmed().isEmpty());
        english[control] = nameOf(control) + QLatin1Char('|') + descriptionOf(control);
    }
    EXPECT_EQ(shown(nameOf(form->pushButton_Update)), "Update");
    EXPECT_EQ(shown(nameOf(form->pushButton_Exit)), "Exit");

    press("Ctrl+L");
    for (QObject* control : controls) {
        SCOPED_TRACE(control->objectName().toStdString());
        EXPECT_TRUE(hasChinese(nameOf(control))) << nameOf(control).toStdString();
        EXPECT_TRUE(hasChinese(descriptionOf(control))) << descriptionOf(control).toStdString();
        EXPECT_NE(shown(nameOf(control) + QLatin1Char('|') + descriptionOf(control)),
                  shown(english[control]));
    }
    EXPECT_EQ(shown(nameOf(form->pushButton_Update)), "更新固件");
    EXPECT_EQ(shown(nameOf(form->pushButton_Exit)), "退出");

    // A message box opened now speaks Chinese too; its glyph has a name of its own.
    QString closeName;
    QString okDescription;
    whileBoxOpen = [&] {
        for (Messagebox* box : window->findChildren<Messagebox*>()) {
            closeName = nameOf(box->form()->pushButton_2);
            okDescription = descriptionOf(box->form()->pushButton);
        }
    };
    QTest::mouseClick(form->pushButton_Update, Qt::LeftButton);
    EXPECT_EQ(shown(closeName), "关闭");
    EXPECT_EQ(shown(okDescription), "关闭此消息");

    press("Ctrl+L");
    for (QObject* control : controls)
        EXPECT_EQ(shown(nameOf(control) + QLatin1Char('|') + descriptionOf(control)), shown(english[control]))
            << control->objectName().toStdString();
}

} // namespace
