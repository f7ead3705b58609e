/*
 * Exercises the message box as the program uses it: its layout, its place over the window,
 * dragging by the title strip, and closing. The fixture shows a plain widget of the main window's
 * size with the box as its child. Drag tests send mouse events built from screen positions
 * directly to a widget. Tests that run the box's own event loop queue their action on a zero timer
 * first, since the call that opens the loop returns only after the box is closed.
 */
#include "messagebox.h"
#include "ui_messagebox.h"
#include "widgettree.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

const char* const YAHEI = "\xE5\xBE\xAE\xE8\xBD\xAF\xE9\x9B\x85\xE9\xBB\x91"; // Microsoft YaHei

// A box over a main window of the program's fixed size, both shown.
class MessageboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.setFixedSize(889, 555);
        // Away from the screen's origin, window and screen coordinates differ, so code that mixes
        // them up gives a wrong position.
        window.move(100, 80);
        window.show();
        box = new Messagebox(&window, QStringLiteral("Warning"), QStringLiteral("Please select file"));
        centreBox(&window, box);
        box->show();
        form = box->form();
    }
    // The box goes before its parent window does. If it has already been destroyed, the QPointer
    // is null and the delete does nothing.
    void TearDown() override { delete box.data(); }

    // Delivers a mouse event with the given screen position to widget, as the
    // platform would; returns whether it was consumed.
    bool sendMouse(QWidget* widget, QEvent::Type type, QPoint screenPos, Qt::MouseButton button,
                   Qt::MouseButtons held) {
        // The local position depends on where the box is at this moment. During a drag it shifts
        // with the box, so the tests describe the mouse by its screen position, which does not.
        const QPointF local = widget->mapFromGlobal(screenPos);
        // The local position is passed as the window position too, so a handler tested here can
        // rely on the local and screen positions. Moves carry NoButton as their button and name
        // the pressed ones in held; a release leaves its own button out of held.
        QMouseEvent event(type, local, local, QPointF(screenPos), button, held, Qt::NoModifier);
        return QApplication::sendEvent(widget, &event);
    }

    QWidget window;
    QPointer<Messagebox> box;
    Ui_Messagebox* form = nullptr;
};

struct WidgetRow {
    const char* name;
    const char* className;
    const char* parent;
    QRect geometry;
    int fontPt; // 0: the font is not set on the widget
    const char* styleSheet;
};

// Rows are in creation order per parent. The frame is 371 wide and the label 281, both more than
// the box's 280, so their right edges are cut off. The button spans x 80 to 200 and is thereby
// centred in the box.
const WidgetRow BOX_WIDGETS[] = {
    {"pushButton", "QPushButton", "Messagebox", QRect(80, 150, 120, 60), 16, ""},
    {"label", "QLabel", "Messagebox", QRect(0, 40, 281, 91), 12,
     ".QLabel{background-color:rgb(110, 110, 110);}"},
    {"frame", "QFrame", "Messagebox", QRect(0, 0, 371, 41), 0, "background-color: rgb(14, 110, 185);"},
    {"pushButton_2", "QPushButton", "frame", QRect(10, 10, 20, 20), 0,
     "border-image: url(:/icon/Images/Exit.png);"},
    {"label_title", "QLabel", "frame", QRect(40, 0, 261, 40), 12, "color: rgb(255, 255, 255);"},
};

TEST_F(MessageboxTest, WidgetTreeMatchesTheLayout) {
    QStringList boxChildren;
    QStringList frameChildren;
    for (const WidgetRow& row : BOX_WIDGETS) {
        SCOPED_TRACE(row.name);
        (QLatin1String(row.parent) == QLatin1String("frame") ? frameChildren : boxChildren)
            << QLatin1String(row.name);
        auto* widget = box->findChild<QWidget*>(QLatin1String(row.name));
        ASSERT_NE(widget, nullptr);
        EXPECT_STREQ(widget->metaObject()->className(), row.className);
        EXPECT_EQ(widget->parentWidget()->objectName(), QLatin1String(row.parent));
        EXPECT_EQ(widget->geometry(), row.geometry);
        EXPECT_EQ(widget->styleSheet(), QLatin1String(row.styleSheet));
        if (row.fontPt != 0) {
            EXPECT_EQ(widget->font().family(), QString::fromUtf8(YAHEI));
            EXPECT_EQ(widget->font().pointSize(), row.fontPt);
        } else {
            EXPECT_FALSE(widget->testAttribute(Qt::WA_SetFont));
        }
    }
    // The whole lists are compared, so a child without a row or in another place among its
    // siblings fails here.
    EXPECT_EQ(childWidgetNames(box), boxChildren);
    EXPECT_EQ(childWidgetNames(form->frame), frameChildren);
    EXPECT_EQ(form->frame->frameShape(), QFrame::StyledPanel);
    EXPECT_EQ(form->frame->frameShadow(), QFrame::Raised);
}

TEST_F(MessageboxTest, ShowsTitleAndMessageInTheBoxColours) {
    EXPECT_EQ(box->objectName(), QStringLiteral("Messagebox"));
    // The placement tests below count on this size.
    EXPECT_EQ(box->size(), QSize(280, 227));
    EXPECT_EQ(box->styleSheet(), QStringLiteral("background-color: rgb(110,110,110);"));
    EXPECT_EQ(form->label_title->text(), QStringLiteral("Warning"));
    EXPECT_EQ(form->label->text(), QStringLiteral("Please select file"));
    EXPECT_EQ(form->label->alignment(), Qt::AlignCenter);
    // Without wrapping, a long message breaks only where its text has a line break.
    EXPECT_FALSE(form->label->wordWrap());
    EXPECT_EQ(form->pushButton->text(), QStringLiteral("Ok"));
    EXPECT_TRUE(form->pushButton_2->text().isEmpty());
}

TEST(MessageboxConstruction, SetsTheWindowsTranslucentTealBrush) {
    QWidget window;
    // Created before the box, because it collects the palettes set while the constructor runs.
    PaletteRecorder recorder("Messagebox");
    Messagebox box(&window, QStringLiteral("t"), QStringLiteral("m"));
    ASSERT_FALSE(recorder.palettes.empty());
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        EXPECT_EQ(recorder.palettes.front().brush(group, QPalette::Window).color(), QColor(0, 72, 72, 72))
            << group;
    }
}

// Frameless with a parent: a child widget inside the main window, not a window.
TEST_F(MessageboxTest, LivesInsideTheMainWindow) {
    EXPECT_FALSE(box->isWindow());
    EXPECT_EQ(box->parentWidget(), &window);
    EXPECT_EQ(box->windowFlags(), Qt::WindowFlags(Qt::FramelessWindowHint));
    // Half the space left over: (889 - 280) / 2 = 304, rounded down from 304.5, and (555 - 227) /
    // 2 = 164.
    EXPECT_EQ(box->pos(), QPoint(304, 164));
    EXPECT_EQ(box->mapTo(&window, QPoint(0, 0)), QPoint(304, 164));
}

struct Placement {
    QSize window;
    QPoint expected;
};

class CentreBoxTest : public ::testing::TestWithParam<Placement> {};

// Signed division truncating toward zero, also when the box is the larger one.
TEST_P(CentreBoxTest, CentresInWindowCoordinates) {
    QWidget window;
    window.resize(GetParam().window);
    // A plain widget is enough, as centreBox is given only two widgets and works from their sizes.
    // Neither has to be shown.
    QWidget box(&window);
    box.resize(280, 227);
    centreBox(&window, &box);
    EXPECT_EQ(box.pos(), GetParam().expected);
}

// The 200 x 100 window shows the rounding: 100 - 227 = -127, and half of that is -63 when
// truncated toward zero, where rounding down would give -64. One spare pixel, as in 281 x 228,
// leaves the box at 0.
INSTANTIATE_TEST_SUITE_P(Sizes, CentreBoxTest,
                         ::testing::Values(Placement{QSize(889, 555), QPoint(304, 164)},
                                           Placement{QSize(280, 227), QPoint(0, 0)},
                                           Placement{QSize(281, 228), QPoint(0, 0)},
                                           Placement{QSize(200, 100), QPoint(-40, -63)},
                                           Placement{QSize(1, 1), QPoint(-139, -113)}),
                         [](const ::testing::TestParamInfo<Placement>& info) {
                             return "Window" + std::to_string(info.param.window.width()) + "x" +
                                    std::to_string(info.param.window.height());
                         });

// Left drag on the strip or the title moves only the box, by the mouse's travel.
TEST_F(MessageboxTest, LeftDragOnTheStripMovesOnlyTheBox) {
    const QPoint windowPos = window.pos();
    for (QWidget* handle : {static_cast<QWidget*>(form->label_title), static_cast<QWidget*>(form->frame)}) {
        SCOPED_TRACE(handle->objectName().toStdString());
        // Read again on each pass, because the first handle's drag has already moved the box.
        const QPoint start = box->pos();
        const QPoint grab = handle->mapToGlobal(QPoint(100, 20));
        EXPECT_TRUE(sendMouse(handle, QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton));
        EXPECT_TRUE(
            sendMouse(handle, QEvent::MouseMove, grab + QPoint(30, -12), Qt::NoButton, Qt::LeftButton));
        EXPECT_TRUE(sendMouse(handle, QEvent::MouseMove, grab + QPoint(45, 8), Qt::NoButton, Qt::LeftButton));
        // The box follows the travel since the press, not the sum of the moves: after (30, -12)
        // and (45, 8) it stands at (45, 8) from its start, not at (75, -4).
        EXPECT_EQ(box->pos(), start + QPoint(45, 8));
        EXPECT_TRUE(sendMouse(handle, QEvent::MouseButtonRelease, grab + QPoint(45, 8), Qt::LeftButton,
                              Qt::NoButton));
        // After the release, moving (even with the button down again) no longer drags.
        sendMouse(handle, QEvent::MouseMove, grab + QPoint(90, 90), Qt::NoButton, Qt::LeftButton);
        EXPECT_EQ(box->pos(), start + QPoint(45, 8));
        // The strip belongs to the box, so the main window must stay where it is.
        EXPECT_EQ(window.pos(), windowPos);
    }
}

TEST_F(MessageboxTest, RightButtonIsConsumedAndDragsNothing) {
    const QPoint start = box->pos();
    const QPoint grab = form->label_title->mapToGlobal(QPoint(50, 20));
    EXPECT_TRUE(
        sendMouse(form->label_title, QEvent::MouseButtonPress, grab, Qt::RightButton, Qt::RightButton));
    EXPECT_TRUE(sendMouse(form->label_title, QEvent::MouseMove, grab + QPoint(40, 40), Qt::NoButton,
                          Qt::RightButton));
    // Two buttons held at once, neither of them the left one, must not count as a left drag
    // either.
    EXPECT_TRUE(sendMouse(form->label_title, QEvent::MouseMove, grab + QPoint(60, 40), Qt::NoButton,
                          Qt::RightButton | Qt::MiddleButton));
    EXPECT_EQ(box->pos(), start);
}

// A left press after a right press drags from the left press's position.
TEST_F(MessageboxTest, DragStartsAtTheLeftPress) {
    const QPoint start = box->pos();
    // x 300 lies inside the 371 wide frame but beyond the visible 280 of the box. The event is
    // sent straight to the frame, so the clipping plays no part.
    const QPoint grab = form->frame->mapToGlobal(QPoint(300, 10));
    // If the drag were measured from this right press, the final move would shift the box by (43,
    // 55) instead of (-7, 5).
    sendMouse(form->frame, QEvent::MouseButtonPress, grab - QPoint(50, 50), Qt::RightButton, Qt::RightButton);
    sendMouse(form->frame, QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton | Qt::RightButton);
    // Releasing the right button while the left one is still held must not end the drag.
    sendMouse(form->frame, QEvent::MouseButtonRelease, grab, Qt::RightButton, Qt::LeftButton);
    sendMouse(form->frame, QEvent::MouseMove, grab + QPoint(-7, 5), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(box->pos(), start + QPoint(-7, 5));
}

// Presses elsewhere in the box are not the strip's: they do not drag.
TEST_F(MessageboxTest, MessageAreaDoesNotDrag) {
    const QPoint start = box->pos();
    const QPoint grab = form->label->mapToGlobal(QPoint(100, 40));
    // Whether the label consumes the events is left open; only the box's position counts.
    sendMouse(form->label, QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton);
    sendMouse(form->label, QEvent::MouseMove, grab + QPoint(20, 20), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(box->pos(), start);
}

// Each way of closing ends exec() and leaves the box hidden, the window shown.
struct Closer {
    const char* name;
    // A plain function pointer, so the lambdas below cannot capture and get the box as their
    // argument.
    void (*close)(Messagebox* box);
};

class MessageboxCloseTest : public MessageboxTest, public ::testing::WithParamInterface<Closer> {};

TEST_P(MessageboxCloseTest, EndsTheBoxEventLoop) {
    bool closerRan = false;
    // Queued before exec() and run by the box's own event loop. With the box as context, the
    // timer's call is dropped if the box is destroyed first.
    QTimer::singleShot(0, box, [this, &closerRan] {
        closerRan = true;
        GetParam().close(box);
    });
    box->exec();
    // Without this, an exec() that returned at once by itself could pass for a working way of
    // closing.
    EXPECT_TRUE(closerRan);
    EXPECT_FALSE(box->isVisible());
    EXPECT_TRUE(window.isVisible());
}

// The update slot is called by name through the meta-object because it is protected, so a direct
// call from here would not compile.
INSTANTIATE_TEST_SUITE_P(
    Ways, MessageboxCloseTest,
    ::testing::Values(
        Closer{"Ok", [](Messagebox* b) { QTest::mouseClick(b->form()->pushButton, Qt::LeftButton); }},
        // The close glyph looks like a close button, so it is one.
        Closer{"CloseGlyph",
               [](Messagebox* b) { QTest::mouseClick(b->form()->pushButton_2, Qt::LeftButton); }},
        Closer{"UpdateSlot", [](Messagebox* b) { QMetaObject::invokeMethod(b, "update"); }}),
    [](const ::testing::TestParamInfo<Closer>& info) { return std::string(info.param.name); });

// "Ok" is connected by name; nothing connects update, which closes the box too.
TEST(MessageboxSlots, AreDeclaredInOrderWithTheirAccess) {
    // The order of declaration and the access count as well as the names; a slot added to the box
    // must be added here too.
    const std::vector<std::pair<QByteArray, QMetaMethod::Access>> expected = {
        {"update()", QMetaMethod::Protected},
        {"on_pushButton_clicked()", QMetaMethod::Private},
    };
    EXPECT_EQ(declaredSlots(Messagebox::staticMetaObject), expected);
}

// What every command does: a centred box over the window, waited for.
TEST(ShowMessagebox, CentresTheBoxAndWaitsForOk) {
    QWidget window;
    window.setFixedSize(889, 555);
    window.show();
    QPoint seenAt;
    QString seenTitle;
    QString seenText;
    // showMessagebox blocks until the box is closed, so the box can be looked at only from inside
    // its event loop. The timer runs there and finds the box as a child of the window.
    QTimer::singleShot(0, &window, [&] {
        auto* box = window.findChild<Messagebox*>();
        ASSERT_NE(box, nullptr);
        // Position and texts are copied out before the click, as the box no longer exists when
        // they are compared.
        seenAt = box->pos();
        seenTitle = box->form()->label_title->text();
        seenText = box->form()->label->text();
        QTest::mouseClick(box->form()->pushButton, Qt::LeftButton);
    });
    showMessagebox(&window, QStringLiteral("Error"), QStringLiteral("Illegal file"));
    EXPECT_EQ(seenAt, QPoint(304, 164));
    EXPECT_EQ(seenTitle, QStringLiteral("Error"));
    EXPECT_EQ(seenText, QStringLiteral("Illegal file"));
    // The box lived on showMessagebox's stack.
    EXPECT_EQ(window.findChild<Messagebox*>(), nullptr);
}

} // namespace
