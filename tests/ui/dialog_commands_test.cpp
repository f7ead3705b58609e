// The window driven through its buttons: Open through Qt's own file dialog,
// Language, Minimise, Exit, dragging, and whole updates against the simulated
// charger in virtual time.
#include "chargerfaults.h"
#include "updatelog.h"
#include "windowcommands.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

// A key goes where the keyboard focus is, or to the window when nothing has it.
void pressKey(QWidget* window, Qt::Key key) {
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus != nullptr ? focus : window, key);
}

// Only a click on Exit ends the program: no key press may, whatever has the
// focus and whether or not an image is loaded. Each row runs in a child
// process that ends with status 3 unless something ended it before.
TEST_F(WindowCommands, NoKeyPressEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::function<void()> press;
    };
    const Case cases[] = {
        {"return in the text area",
         [this] {
             QTest::mouseClick(form->textEdit->viewport(), Qt::LeftButton);
             QTest::keyClick(form->textEdit, Qt::Key_Return);
         }},
        {"return on the window", [this] { QTest::keyClick(window.get(), Qt::Key_Return); }},
        {"space", [this] { pressKey(window.get(), Qt::Key_Space); }},
        {"tab then return",
         [this] {
             pressKey(window.get(), Qt::Key_Tab);
             pressKey(window.get(), Qt::Key_Return);
         }},
    };
    for (const bool withImage : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (withImage ? ", image loaded" : ", no image"));
            EXPECT_EXIT(
                {
                    if (withImage)
                        clickOpen(validImage());
                    QApplication::setActiveWindow(window.get());
                    QTest::qWait(20);
                    c.press();
                    QTest::qWait(20);
                    std::_Exit(window->isVisible() ? 3 : 4);
                },
                ::testing::ExitedWithCode(3), "");
        }
    }
}

TEST_F(WindowCommands, OpenShowsTheSummaryOfAValidImage) {
    const QString path = validImage();
    clickOpen(path);
    EXPECT_TRUE(fileDialogSeen);
    EXPECT_EQ(fileDialogTitle, QStringLiteral("Open"));
    EXPECT_EQ(fileDialogFilters, QStringList{QStringLiteral("prg (*.prg)")});
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(window->chosenFile(), path);
    EXPECT_TRUE(window->isFileLoaded());
    EXPECT_EQ(form->textEdit->toPlainText(), path + QString::fromUtf8(SUMMARY_TAIL));
    EXPECT_EQ(form->label_ReleaseNote->text(), QStringLiteral("  Firmware info"));
}

TEST_F(WindowCommands, OpenRefusesFilesWhoseHeaderFailsAndKeepsTheScreen) {
    struct Case {
        const char* name;
        QByteArray content;
    };
    QByteArray badCrc = buildPrgFile(chargerHeader(), payload());
    badCrc[1] = char(badCrc[1] ^ 1);
    const Case cases[] = {
        {"short", QByteArray(91, '\0')},
        {"empty", QByteArray()},
        {"bad header crc", badCrc},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        const QString instructions = form->textEdit->toPlainText();
        const QString path = writeFile(QString::fromLatin1(c.name) + QStringLiteral(".prg"), c.content);
        clickOpen(path);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, QStringLiteral("Error"));
        EXPECT_EQ(boxes[0].text, QStringLiteral("Illegal file"));
        EXPECT_EQ(window->chosenFile(), path);
        EXPECT_FALSE(window->isFileLoaded());
        EXPECT_EQ(form->textEdit->toPlainText(), instructions);
        EXPECT_EQ(form->label_ReleaseNote->text(), QStringLiteral("  Operation instructions"));
    }
}

TEST_F(WindowCommands, CancelAfterAValidOpenKeepsTheSummaryButForgetsTheFile) {
    const QString path = validImage();
    clickOpen(path);
    clickOpen(QString());
    EXPECT_TRUE(fileDialogSeen);
    EXPECT_TRUE(window->chosenFile().isEmpty());
    EXPECT_EQ(form->textEdit->toPlainText(), path + QString::fromUtf8(SUMMARY_TAIL));

    QTest::mouseClick(form->pushButton_Update, Qt::LeftButton);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Warning"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("Please select file"));
    EXPECT_EQ(window->latestWorker(), nullptr);
}

TEST_F(WindowCommands, LanguageRefreshesButtonsAndHeadingButNotASummary) {
    // Without an image the instructions follow the language.
    QTest::mouseClick(form->pushButton_Language, Qt::LeftButton);
    EXPECT_EQ(textTable.getLanguage(), 1);
    EXPECT_EQ(form->label_ReleaseNote->text(), QStringLiteral("  操作指导"));
    EXPECT_EQ(form->textEdit->toPlainText(), textTable.getText(Text::Instructions));
    EXPECT_EQ(form->pushButton_Update->text(), QStringLiteral("  更新固件"));
    EXPECT_EQ(form->pushButton_Open->text(), QStringLiteral("  打开文件"));
    EXPECT_EQ(form->pushButton_Language->text(), QStringLiteral("  English"));
    QTest::mouseClick(form->pushButton_Language, Qt::LeftButton);
    EXPECT_EQ(form->textEdit->toPlainText(),
              QStringLiteral("1.Press button CH;\n2.Connect the power;\n3.Connect "
                             "USB;\n4.Open the file and updates"));
    EXPECT_EQ(form->pushButton_Language->text(), QStringLiteral("  简体中文"));

    // With an image the summary stays and the heading names it.
    const QString path = validImage();
    clickOpen(path);
    QTest::mouseClick(form->pushButton_Language, Qt::LeftButton);
    EXPECT_EQ(form->label_ReleaseNote->text(), QStringLiteral("  固件信息"));
    EXPECT_EQ(form->textEdit->toPlainText(), path + QString::fromUtf8(SUMMARY_TAIL));
    EXPECT_EQ(form->pushButton_Update->text(), QStringLiteral("  更新固件"));
}

TEST_F(WindowCommands, UpdateWithoutAFileWarnsInTheCurrentLanguage) {
    QTest::mouseClick(form->pushButton_Update, Qt::LeftButton);
    QTest::mouseClick(form->pushButton_Language, Qt::LeftButton);
    QTest::mouseClick(form->pushButton_Update, Qt::LeftButton);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Warning"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("Please select file"));
    EXPECT_EQ(boxes[1].title, QStringLiteral("警告"));
    EXPECT_EQ(boxes[1].text, QStringLiteral("请选择文件"));
    EXPECT_FALSE(window->isBusy());
    EXPECT_EQ(window->latestWorker(), nullptr);
}

struct UpdateCase {
    const char* name;
    int language;
    const char* chargerModel;
    const char* title;
    const char* text;
    int lastProgress;
};

class WholeUpdate : public WindowCommands, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(WholeUpdate, ShowsProgressLogAndResultThenTheSummaryAgain) {
    const UpdateCase& c = GetParam();
    charger.info.model = c.chargerModel;
    const QString path = validImage();
    clickOpen(path);
    if (c.language != 0)
        QTest::mouseClick(form->pushButton_Language, Qt::LeftButton);

    QTest::mouseClick(form->pushButton_Update, Qt::LeftButton);
    EXPECT_TRUE(window->isBusy());
    finishUpdate();

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, QString::fromUtf8(c.title));
    EXPECT_EQ(boxes[0].text, QString::fromUtf8(c.text));
    // While the result box is open: the whole log, the bar at its last value, no longer busy.
    const QString log = atBox[0].text;
    EXPECT_TRUE(log.startsWith(startLinePieces(Text::CheckBootConnect).join(QString()))) << log.toStdString();
    EXPECT_EQ(atBox[0].barVisible, true);
    EXPECT_EQ(atBox[0].barValue, c.lastProgress);
    EXPECT_FALSE(atBox[0].busy);
    // Closed: the summary is back and the bar is hidden.
    EXPECT_EQ(form->textEdit->toPlainText(), path + QString::fromUtf8(SUMMARY_TAIL));
    EXPECT_FALSE(form->progressBar->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Results, WholeUpdate,
                         ::testing::Values(UpdateCase{"SuccessEnglish", 0, "R7 Max", "提示",
                                                      "Upgrade successful", 100},
                                           UpdateCase{"FailureEnglish", 0, "R9", "错误", "Upgrade failed", 8},
                                           UpdateCase{"SuccessChinese", 1, "R7 Max", "提示", "升级成功", 100},
                                           UpdateCase{"FailureChinese", 1, "R9", "错误", "升级失败", 8}),
                         [](const ::testing::TestParamInfo<UpdateCase>& info) { return info.param.name; });

TEST_F(WindowCommands, SuccessfulLogReadsLineByLine) {
    clickOpen(validImage());
    QTest::mouseClick(form->pushButton_Update, Qt::LeftButton);
    finishUpdate();
    ASSERT_EQ(atBox.size(), 1u);
    // Line by line as a person reads it; only the marks come from the log's vocabulary.
    const std::string start = LOG_START_MARK;
    const std::string success = LOG_SUCCESS_MARK;
    EXPECT_EQ(atBox[0].text.toStdString(),
              start + "Check boot connect\n" + start + "Get device information\n" + success +
                  "HW Ver2.1.3,App Ver1.2.3,Boot Ver1.4.0\n" + start + "Erasure app*\n" + start +
                  "Write application data\n" + start + "Check download data\n" + start + "Reboot to app\n" +
                  success + "Upgrade successful");
    EXPECT_EQ(0, std::memcmp(charger.flash().data(), payload().constData(), size_t(payload().size())));
}

// The result box takes the log off the screen; the record of updates keeps it,
// with the image and the charger's versions, and a record that cannot be
// written changes nothing the user sees.
TEST_F(WindowCommands, TheRecordKeepsTheLogThatTheSummaryReplaces) {
    const QString path = validImage();
    QTemporaryDir state;
    ASSERT_TRUE(state.isValid());
#ifdef Q_OS_WIN
    const char* const stateVariable = "LOCALAPPDATA";
#else
    const char* const stateVariable = "XDG_STATE_HOME";
#endif
    const QByteArray previous = qgetenv(stateVariable);
    struct Case {
        const char* name;
        QString stateHome;
        bool written;
    } cases[] = {
        {"Writable", state.path(), true},
        // A state folder under a plain file can never be made.
        {"Unwritable", writeFile(QStringLiteral("plain-file"), "x") + QStringLiteral("/state"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qputenv(stateVariable, c.stateHome.toLocal8Bit());
        charger.info.model = "R9";
        clickOpen(path);
        boxes.clear();
        atBox.clear();
        QTest::mouseClick(form->pushButton_Update, Qt::LeftButton);
        finishUpdate();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, QStringLiteral("Upgrade failed"));
        EXPECT_EQ(form->textEdit->toPlainText(), path + QString::fromUtf8(SUMMARY_TAIL));

        QFile record(c.stateHome + QStringLiteral("/voltrim/updates.log"));
        ASSERT_EQ(record.open(QIODevice::ReadOnly | QIODevice::Text), c.written);
        if (!c.written)
            continue;
        const QString text = QString::fromUtf8(record.readAll());
        EXPECT_TRUE(text.contains(QStringLiteral("update failed: incompatible charger\n")))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("image    ") + path + QStringLiteral("\n")))
            << text.toStdString();
        EXPECT_TRUE(
            text.contains(QStringLiteral("charger  sim:charger: R9 by Orvik, hardware 2.1.3, boot loader "
                                         "1.4.0, application 1.2.3\n")))
            << text.toStdString();
        const QString start = QString::fromUtf8(LOG_START_MARK);
        EXPECT_TRUE(text.contains(
            QStringLiteral("log\n    ") + start + QStringLiteral("Check boot connect\n    ") + start +
            QStringLiteral("Get device information\n    ") + failureLineText(Text::ProductModelError)))
            << text.toStdString();
    }
    qputenv(stateVariable, previous);
}

TEST_F(WindowCommands, NoChargerFailsWithoutShowingProgress) {
    sim.interfaces.clear();
    clickOpen(validImage());
    QTest::mouseClick(form->pushButton_Update, Qt::LeftButton);
    finishUpdate();
    ASSERT_EQ(atBox.size(), 1u);
    EXPECT_EQ(atBox[0].text, failureLineText(Text::NoChargerFound));
    EXPECT_FALSE(atBox[0].barVisible);
    EXPECT_EQ(boxes[0].title, QStringLiteral("错误"));
}

TEST_F(WindowCommands, ProgressAbove100ShowsAs100) {
    const int values[][2] = {{0, 0}, {57, 57}, {100, 100}, {150, 100}};
    for (const auto& v : values) {
        QMetaObject::invokeMethod(window.get(), "RxPercent", Q_ARG(int, v[0]));
        EXPECT_EQ(form->progressBar->value(), v[1]) << v[0];
        EXPECT_TRUE(form->progressBar->isVisible());
    }
}

// Any exit while an update runs would end the test process with status 0: make it fail instead.
bool exitForbidden = false;
void failOnExit() {
    if (exitForbidden) {
        std::fputs("the window exited while an update ran\n", stderr);
        _exit(1);
    }
}

TEST_F(WindowCommands, WhileAnUpdateRunsOnlyMinimiseAndDraggingWork) {
    clickOpen(validImage());
    QTest::mouseClick(form->pushButton_Update, Qt::LeftButton);
    ASSERT_TRUE(window->isBusy());
    const DownloadThread* first = window->latestWorker();

    // No event is delivered here, so the worker's result cannot arrive in between.
    std::atexit(failOnExit);
    exitForbidden = true;
    fileDialogSeen = false;
    QTest::mouseClick(form->pushButton_Open, Qt::LeftButton);
    QTest::mouseClick(form->pushButton_Language, Qt::LeftButton);
    QTest::mouseClick(form->pushButton_Exit, Qt::LeftButton);
    QTest::mouseClick(form->pushButton_Update, Qt::LeftButton);
    QTest::keyClick(window.get(), Qt::Key_Escape);
    window->close();
    exitForbidden = false;
    EXPECT_FALSE(fileDialogSeen);
    EXPECT_EQ(textTable.getLanguage(), 0);
    EXPECT_EQ(window->latestWorker(), first);
    EXPECT_TRUE(window->isVisible());

    QTest::mouseClick(form->pushButton_MinWindow, Qt::LeftButton);
    EXPECT_TRUE(window->windowState() & Qt::WindowMinimized);
    finishUpdate();
    EXPECT_EQ(boxes.size(), 1u);
}

// A finished update gives the charger back at once, and the next update frees
// its worker: the window holds one image and one node at the most, however
// many updates it runs.
TEST_F(WindowCommands, ASecondUpdateMakesANewWorkerAndFreesTheFirst) {
    clickOpen(validImage());
    QTest::mouseClick(form->pushButton_Update, Qt::LeftButton);
    finishUpdate();
    EXPECT_EQ(sim.openHandles(), 0u) << "the charger is given back once the update ends";
    const QPointer<DownloadThread> first = const_cast<DownloadThread*>(window->latestWorker());
    QTest::mouseClick(form->pushButton_Update, Qt::LeftButton);
    finishUpdate();
    EXPECT_TRUE(first.isNull()) << "the first worker is freed";
    EXPECT_NE(window->latestWorker(), nullptr);
    EXPECT_EQ(window->findChildren<DownloadThread*>().size(), 1);
    EXPECT_EQ(sim.openHandles(), 0u);
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_EQ(charger.restarts(), 2u);
    // Each update's log starts empty: the second does not carry the first one's lines.
    ASSERT_EQ(atBox.size(), 2u);
    EXPECT_EQ(atBox[1].text, atBox[0].text);
}

TEST_F(WindowCommands, UpdateDoesNothingWhileTheResultBoxIsOpen) {
    clickOpen(validImage());
    size_t reportsAtBox = 0;
    std::vector<WindowState> afterPress;
    whileBoxOpen = [&] {
        reportsAtBox = sim.transcript().size();
        QTest::mouseClick(form->pushButton_Update, Qt::LeftButton);
        // Long enough for a wrongly started worker to reach the charger; no
        // event is processed meanwhile, so no second box can stack on this one.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        afterPress.push_back({form->textEdit->toPlainText(), form->progressBar->isVisible(),
                              form->progressBar->value(), window->isBusy()});
    };
    QTest::mouseClick(form->pushButton_Update, Qt::LeftButton);
    finishUpdate();

    ASSERT_EQ(boxes.size(), 1u);
    ASSERT_EQ(afterPress.size(), 1u);
    EXPECT_EQ(sim.transcript().size(), reportsAtBox) << "nothing may reach the charger";
    EXPECT_EQ(window->findChildren<DownloadThread*>().size(), 1);
    EXPECT_EQ(afterPress[0].text, atBox[0].text);
    EXPECT_TRUE(afterPress[0].barVisible);
    EXPECT_EQ(afterPress[0].barValue, 100);
    EXPECT_FALSE(afterPress[0].busy);

    // Once the box is closed, Update starts the next update as usual, in place of the first.
    QTest::mouseClick(form->pushButton_Update, Qt::LeftButton);
    finishUpdate();
    EXPECT_EQ(window->findChildren<DownloadThread*>().size(), 1);
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_EQ(charger.restarts(), 2u);
}

// Wherever the worker is when the window goes, it is stopped and waited for:
// it is not destroyed while it runs, it sends nothing more, and its handle is
// closed. Stops at known points of the update are in dialog_faults_test.cpp.
TEST_F(WindowCommands, DestroyingTheWindowStopsARunningWorkerAndWaitsForIt) {
    charger.setFault(CMD_ERASE, noReply());
    clickOpen(validImage());
    QTest::mouseClick(form->pushButton_Update, Qt::LeftButton);
    window.reset();
    EXPECT_LE(charger.requestCount(CMD_ERASE), 1u);
    EXPECT_EQ(charger.requestCount(CMD_WRITE), 0u);
    EXPECT_EQ(sim.openHandles(), 0u);
}

class Dragging : public WindowCommands {
protected:
    bool sendMouse(QWidget* widget, QEvent::Type type, QPoint screenPos, Qt::MouseButton button,
                   Qt::MouseButtons held) {
        const QPointF local = widget->mapFromGlobal(screenPos);
        QMouseEvent event(type, local, local, QPointF(screenPos), button, held, Qt::NoModifier);
        return QApplication::sendEvent(widget, &event);
    }
};

TEST_F(Dragging, TheStripMovesTheWindowWithTheLeftButtonOnly) {
    struct Case {
        const char* name;
        std::function<QWidget*(Ui_Dialog*)> widget;
        Qt::MouseButton button;
        QPoint expectedMove;
    };
    const Case cases[] = {
        {"title, left", [](Ui_Dialog* f) { return static_cast<QWidget*>(f->label_Title); }, Qt::LeftButton,
         QPoint(30, 20)},
        {"strip, left", [](Ui_Dialog* f) { return static_cast<QWidget*>(f->frame); }, Qt::LeftButton,
         QPoint(30, 20)},
        {"title, right", [](Ui_Dialog* f) { return static_cast<QWidget*>(f->label_Title); }, Qt::RightButton,
         QPoint(0, 0)},
        {"minimise button, left", [](Ui_Dialog* f) { return static_cast<QWidget*>(f->pushButton_MinWindow); },
         Qt::LeftButton, QPoint(0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window->move(100, 100);
        const QPoint before = window->pos();
        QWidget* w = c.widget(form);
        const QPoint start = w->mapToGlobal(QPoint(5, 5));
        sendMouse(w, QEvent::MouseButtonPress, start, c.button, c.button);
        sendMouse(w, QEvent::MouseMove, start + QPoint(10, 5), Qt::NoButton, c.button);
        sendMouse(w, QEvent::MouseMove, start + QPoint(30, 20), Qt::NoButton, c.button);
        sendMouse(w, QEvent::MouseButtonRelease, start + QPoint(30, 20), c.button, Qt::NoButton);
        EXPECT_EQ(window->pos() - before, c.expectedMove);
        // After the release a move does nothing.
        sendMouse(w, QEvent::MouseMove, start + QPoint(60, 60), Qt::NoButton, Qt::LeftButton);
        EXPECT_EQ(window->pos() - before, c.expectedMove);
    }
}

TEST(WindowExit, ExitEndsTheProcessWithStatusZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SystemHidLink system; // as main builds it before the window
            Dialog window;
            window.show();
            QTest::mouseClick(window.form()->pushButton_Exit, Qt::LeftButton);
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
