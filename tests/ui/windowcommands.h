// The window test fixture: the main window on a simulated charger in virtual
// time, its file dialog and message boxes answered from the event loop, and
// what every box showed recorded with the window's state at that moment.
#pragma once

#include "dialog.h"
#include "downloadthread.h"
#include "messagebox.h"
#include "prgimage.h"
#include "simimage.h"
#include "simsession.h"
#include "startup.h"
#include "texttable.h"
#include "ui_dialog.h"
#include "ui_messagebox.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

struct BoxSeen {
    QString title;
    QString text;
};

// The charger of these tests: an R7 Max, hardware 2.1.3, boot loader 1.4.
inline SimChargerInfo r7Max() {
    SimChargerInfo info;
    info.model = "R7 Max";
    info.hwMajor = 2;
    info.hwMinor = 1;
    info.hwBuild = 3;
    info.bootMinor = 4;
    return info;
}

inline PrgHeader chargerHeader() {
    return prgHeaderFor(r7Max());
}

// The payload of the tests' image: 1024 bytes, five chunks.
inline QByteArray imagePayload() {
    return firmwareLikePayload(1024);
}

class WindowCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        textTable.setLanguage(0);
        charger.info = r7Max();
        window = showMainWindow(windowLink());
        form = window->form();

        // Modal loops (the file dialog, the message boxes) are answered from
        // the event loop they run.
        responder.setInterval(5);
        QObject::connect(&responder, &QTimer::timeout, [this] { answerModals(); });
        responder.start();
    }
    void TearDown() override {
        responder.stop();
        window.reset(); // waits for any worker, which closes its device through the sim
        textTable.setLanguage(0);
    }

    // The link the window updates on: the session's, unless a fixture brings its own.
    virtual HidLink& windowLink() { return session.link; }

    QString writeFile(const QString& name, const QByteArray& content) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }
    QString validImage() {
        return writeFile(QStringLiteral("valid.prg"), buildPrgFile(chargerHeader(), payload()));
    }
    static QByteArray payload() { return imagePayload(); }

    // The next file dialog is answered with path, or cancelled when path is empty.
    void clickOpen(const QString& path) {
        fileAnswer = path;
        fileDialogSeen = false;
        QTest::mouseClick(form->pushButton_Open, Qt::LeftButton);
    }

    void answerModals() {
        if (auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            fileDialogSeen = true;
            fileDialogTitle = fd->windowTitle();
            fileDialogFilters = fd->nameFilters();
            if (fileAnswer.isEmpty()) {
                fd->reject();
            } else {
                if (whenChosen)
                    QObject::connect(fd, &QFileDialog::fileSelected, fd,
                                     [change = std::exchange(whenChosen, nullptr)] { change(); });
                // Typed into the name field, as a user does: selectFile leaves
                // that field as it is while it has the keyboard focus, which
                // it has as soon as the dialog is the active window (at once
                // on Windows), and the dialog then accepts nothing.
                auto* name = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                ASSERT_NE(name, nullptr) << "the file dialog has no name field";
                name->setText(QDir::toNativeSeparators(fileAnswer));
                QMetaObject::invokeMethod(fd, "accept");
            }
            return;
        }
        if (!window)
            return;
        for (Messagebox* box : window->findChildren<Messagebox*>()) {
            if (!box->isVisible() || box->property("answered").toBool())
                continue;
            box->setProperty("answered", true);
            boxes.push_back({box->form()->label_title->text(), box->form()->label->text()});
            atBox.push_back({form->textEdit->toPlainText(), form->progressBar->isVisible(),
                             form->progressBar->value(), window->isBusy()});
            if (whileBoxOpen)
                std::exchange(whileBoxOpen, nullptr)();
            QTest::mouseClick(box->form()->pushButton, Qt::LeftButton);
        }
    }

    // Runs the event loop until the latest worker has ended and its result was shown.
    void finishUpdate() {
        const auto* worker = window->latestWorker();
        ASSERT_NE(worker, nullptr);
        for (int i = 0; i < 2000 && (worker->isRunning() || window->isBusy()); ++i)
            QTest::qWait(5);
        QTest::qWait(20);
        ASSERT_FALSE(window->isBusy());
    }

    struct WindowState {
        QString text;
        bool barVisible;
        int barValue;
        bool busy;
    };

    QTemporaryDir dir;
    SimSession session;
    VirtualClock& clock = session.clock;
    SimCharger& charger = session.charger;
    SimPlatform& sim = session.platform;
    std::unique_ptr<Dialog> window;
    Ui_Dialog* form = nullptr;
    QTimer responder;
    QString fileAnswer;
    bool fileDialogSeen = false;
    QString fileDialogTitle;
    QStringList fileDialogFilters;
    std::vector<BoxSeen> boxes;
    std::vector<WindowState> atBox;
    std::function<void()> whileBoxOpen; // runs at the next open box, before its Ok is clicked
    // Runs as the next file dialog closes with its choice, before Open reads the file.
    std::function<void()> whenChosen;
};

inline const char* const SUMMARY_TAIL = "\n\nR7 Max\nOrvik\nHardware :2.1.3\nSoftware :1.4.20";
