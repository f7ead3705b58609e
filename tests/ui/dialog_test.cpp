/*
 * Compares the main window with its expected layout, texts, pictures, palette and start state.
 * Most tests use a fixture that brings the window up on a simulated session and then read it
 * through the form's pointers or by looking widgets up by object name. Tests of what happens
 * during construction build a Dialog themselves, since a finished window no longer shows the order
 * of its steps. The text table is shared by the whole program, so a test that changes its language
 * has to set it back to 0 for the tests that follow.
 */
#include "dialog.h"
#include "simsession.h"
#include "startup.h"
#include "texttable.h"
#include "ui_dialog.h"
#include "widgettree.h"

#include <QFrame>
#include <QLabel>
#include <QMetaMethod>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Compared as an exact string with the style sheet of the three command buttons, so even a changed
// space or rule order fails the layout test.
const char* const COMMAND_BUTTON_STYLE =
    ".QPushButton{background-color:rgb(44, 166, 224);color: white;border-style:solid;border-width: 8px;"
    "border-color:rgb(44, 166, 224);}.QPushButton:hover{background-color:rgb(110, 193, 248); "
    "border-color:rgb(110, 193, 248);color: white;}.QPushButton{text-align: left}";
const char* const WHITE_TEXT = "color: rgb(255, 255, 255);";
// Font family names in UTF-8: Microsoft YaHei, NSimSun, SimSun.
const char* const YAHEI = "\xE5\xBE\xAE\xE8\xBD\xAF\xE9\x9B\x85\xE9\xBB\x91";
const char* const NSIMSUN = "\xE6\x96\xB0\xE5\xAE\x8B\xE4\xBD\x93";
const char* const SIMSUN = "\xE5\xAE\x8B\xE4\xBD\x93";

// The window as main() brings it up.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The window owns the form; the pointer kept here is borrowed and valid only while window
        // lives.
        window = showMainWindow(session.link);
        form = window->form();
    }
    // The table outlives the window, so a language left at 1 would change the texts the next test
    // sees.
    void TearDown() override { textTable.setLanguage(0); }

    // Declared before window and therefore destroyed after it: the window is brought up on this
    // session's link, which must still exist while the window is torn down.
    SimSession session;
    std::unique_ptr<Dialog> window;
    Ui_Dialog* form = nullptr;
};

// One expected widget. The parent's name decides which list of siblings the row joins, and
// geometry is relative to that parent.
struct WidgetRow {
    const char* name;
    const char* className;
    const char* parent;
    QRect geometry;
    const char* font; // nullptr: the font is not set on the widget
    const char* styleSheet;
};

// The order of rows is part of the expectation. For example, progressBar comes last and covers x
// 510 to 790 and y 210 to 232, which takes in all of label_ReleaseNote (x 520 to 780, y 210 to
// 230); being the later sibling, the bar hides the heading whenever it is shown. Moving a row
// means claiming a different stacking.
const WidgetRow WINDOW_WIDGETS[] = {
    {"pushButton_Open", "QPushButton", "Dialog", QRect(40, 210, 141, 51), YAHEI, COMMAND_BUTTON_STYLE},
    {"pushButton_Update", "QPushButton", "Dialog", QRect(40, 320, 141, 50), YAHEI, COMMAND_BUTTON_STYLE},
    {"label_Icon", "QLabel", "Dialog", QRect(250, 200, 231, 241), NSIMSUN, ""},
    {"line", "QFrame", "Dialog", QRect(40, 140, 831, 20), nullptr, "border-top: 1px solid white; "},
    {"label_Icon_2", "QLabel", "Dialog", QRect(40, 90, 171, 41), NSIMSUN, ""},
    {"label_ReleaseNote", "QLabel", "Dialog", QRect(520, 210, 261, 21), NSIMSUN, "color:white"},
    {"line_2", "QFrame", "Dialog", QRect(220, 230, 1, 241), nullptr, "border: 1px solid white; \n"},
    {"line_3", "QFrame", "Dialog", QRect(510, 240, 281, 20), nullptr, "border-top: 1px solid white; "},
    {"label_3", "QLabel", "Dialog", QRect(20, 520, 431, 21), NSIMSUN, WHITE_TEXT},
    {"frame", "QFrame", "Dialog", QRect(0, 0, 891, 41), nullptr, "background-color: rgb(14, 110, 185);"},
    {"label_Icon_4", "QLabel", "frame", QRect(10, 5, 26, 31), NSIMSUN, ""},
    {"label_Title", "QLabel", "frame", QRect(50, 0, 761, 40), NSIMSUN, WHITE_TEXT},
    {"pushButton_Exit", "QPushButton", "frame", QRect(855, 5, 32, 32), nullptr,
     "border-image: url(:/icon/Images/Exit_3.png);"},
    {"pushButton_MinWindow", "QPushButton", "frame", QRect(810, 5, 32, 32), nullptr,
     "border-image: url(:/icon/Images/Line_3.png);"},
    {"label", "QLabel", "Dialog", QRect(220, 115, 651, 16), NSIMSUN, WHITE_TEXT},
    {"label_Netadr", "QLabel", "Dialog", QRect(690, 520, 185, 20), NSIMSUN, WHITE_TEXT},
    {"label_Icon_3", "QLabel", "Dialog", QRect(660, 520, 20, 20), NSIMSUN, ""},
    {"textEdit", "QTextEdit", "Dialog", QRect(508, 248, 371, 201), SIMSUN,
     ".QTextEdit{border-style:solid;color:white;font: 12pt;background-color: rgb(72, 72, 72);}"},
    {"line_4", "QFrame", "Dialog", QRect(850, 10, 1, 20), nullptr,
     "border: 1px solid white; \nbackground-color: rgb(14, 110, 185);"},
    {"pushButton_Language", "QPushButton", "Dialog", QRect(40, 429, 141, 51), YAHEI, COMMAND_BUTTON_STYLE},
    {"progressBar", "QProgressBar", "Dialog", QRect(510, 210, 281, 23), nullptr, ""},
};

// Name, class, parent, geometry, font and style sheet of every widget, and the
// creation order: the window's and the strip's children in table order (a
// later sibling is drawn above an earlier one).
TEST_F(DialogTest, WidgetTreeMatchesTheLayout) {
    // Both lists are filled in table order during the loop and compared with the real children
    // only after it.
    QStringList windowChildren;
    QStringList frameChildren;
    for (const WidgetRow& row : WINDOW_WIDGETS) {
        SCOPED_TRACE(row.name);
        (QLatin1String(row.parent) == QLatin1String("frame") ? frameChildren : windowChildren)
            << QLatin1String(row.name);
        // The search goes down through all levels, so it also finds the strip's children, which
        // are not direct children of the window. The parent is therefore checked separately below.
        auto* widget = window->findChild<QWidget*>(QLatin1String(row.name));
        // Fatal, because the following checks dereference the pointer.
        ASSERT_NE(widget, nullptr);
        EXPECT_STREQ(widget->metaObject()->className(), row.className);
        ASSERT_NE(widget->parentWidget(), nullptr);
        EXPECT_EQ(widget->parentWidget()->objectName(), QLatin1String(row.parent));
        EXPECT_EQ(widget->geometry(), row.geometry);
        EXPECT_EQ(widget->styleSheet(), QString::fromUtf8(row.styleSheet));
        // A widget without a font of its own still reports an inherited one, so the attribute is
        // what tells the two cases apart. family() gives the family that was asked for, not the
        // one the system found, so the check does not need the font installed.
        if (row.font) {
            EXPECT_TRUE(widget->testAttribute(Qt::WA_SetFont));
            EXPECT_EQ(widget->font().family(), QString::fromUtf8(row.font));
            EXPECT_EQ(widget->font().pointSize(), 12);
        } else {
            EXPECT_FALSE(widget->testAttribute(Qt::WA_SetFont));
        }
    }
    // Comparing whole lists also catches a child that has no row in the table and siblings created
    // in another order, which the lookups by name above would miss.
    EXPECT_EQ(childWidgetNames(window.get()), windowChildren);
    EXPECT_EQ(childWidgetNames(form->frame), frameChildren);
}

// The form's pointers are the widgets of the same names.
TEST_F(DialogTest, FormPointsAtTheNamedWidgets) {
    const QList<QPair<QWidget*, const char*>> pointers = {
        {form->pushButton_Open, "pushButton_Open"},
        {form->pushButton_Update, "pushButton_Update"},
        {form->label_Icon, "label_Icon"},
        {form->line, "line"},
        {form->label_Icon_2, "label_Icon_2"},
        {form->label_ReleaseNote, "label_ReleaseNote"},
        {form->line_2, "line_2"},
        {form->line_3, "line_3"},
        {form->label_3, "label_3"},
        {form->frame, "frame"},
        {form->label_Icon_4, "label_Icon_4"},
        {form->label_Title, "label_Title"},
        {form->pushButton_Exit, "pushButton_Exit"},
        {form->pushButton_MinWindow, "pushButton_MinWindow"},
        {form->label, "label"},
        {form->label_Netadr, "label_Netadr"},
        {form->label_Icon_3, "label_Icon_3"},
        {form->textEdit, "textEdit"},
        {form->line_4, "line_4"},
        {form->pushButton_Language, "pushButton_Language"},
        {form->progressBar, "progressBar"},
    };
    for (const auto& p : pointers) {
        // Compares addresses, so two form pointers swapped with each other fail even though both
        // widgets exist. The name is printed because the loop has no trace of its own.
        EXPECT_EQ(p.first, window->findChild<QWidget*>(QLatin1String(p.second))) << p.second;
    }
}

TEST_F(DialogTest, RulesAndStripHaveTheirFrameShapes) {
    struct Shape {
        QFrame* frame;
        QFrame::Shape shape;
        QFrame::Shadow shadow;
    };
    // The shape is independent of the geometry: line_2 is expected as a horizontal line although
    // it is 1 wide and 241 high. Its visible stroke comes from the border in its style sheet.
    const Shape shapes[] = {
        {form->frame, QFrame::StyledPanel, QFrame::Raised}, {form->line, QFrame::HLine, QFrame::Sunken},
        {form->line_2, QFrame::HLine, QFrame::Sunken},      {form->line_3, QFrame::HLine, QFrame::Sunken},
        {form->line_4, QFrame::VLine, QFrame::Plain},
    };
    for (const Shape& s : shapes) {
        EXPECT_EQ(s.frame->frameShape(), s.shape) << s.frame->objectName().toStdString();
        EXPECT_EQ(s.frame->frameShadow(), s.shadow) << s.frame->objectName().toStdString();
    }
}

TEST_F(DialogTest, WindowIsAFixedFramelessTopLevelWindow) {
    EXPECT_EQ(window->objectName(), QStringLiteral("Dialog"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Voltrim V2"));
    EXPECT_EQ(window->size(), QSize(889, 555));
    // Equal minimum and maximum sizes are what keep the window from being resized; the size policy
    // matters only to a layout.
    EXPECT_EQ(window->minimumSize(), QSize(889, 555));
    EXPECT_EQ(window->maximumSize(), QSize(889, 555));
    EXPECT_EQ(window->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(window->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(window->styleSheet(), QStringLiteral("background-color: rgb(72, 72, 72);"));
    // The dialog type is gone; being parentless, Qt keeps it a window.
    EXPECT_TRUE(window->isWindow());
    // An exact comparison: an additional hint, or the dialog type coming back, fails here.
    EXPECT_EQ(window->windowFlags(), Qt::Window | Qt::FramelessWindowHint);
}

TEST(DialogConstruction, SetsATranslucentTealWindowBrushInEveryGroup) {
    // Has to exist before the window, because it collects palettes while the constructor runs. The
    // first one recorded is the one checked, so later palette changes do not matter.
    PaletteRecorder recorder("Dialog");
    SystemHidLink system; // as main builds it before the window
    Dialog window;
    ASSERT_FALSE(recorder.palettes.empty());
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QBrush brush = recorder.palettes.front().brush(group, QPalette::Window);
        EXPECT_EQ(brush.style(), Qt::SolidPattern) << group;
        // The fourth number is alpha: 72 of 255, or about 28 percent opaque.
        EXPECT_EQ(brush.color(), QColor(0, 72, 72, 72)) << group;
    }
}

TEST_F(DialogTest, MembersStartIdle) {
    EXPECT_FALSE(window->isBusy());
    EXPECT_FALSE(window->isFileLoaded());
    EXPECT_TRUE(window->chosenFile().isEmpty());
    EXPECT_NE(window->headerCodec(), nullptr);
    // Null means that no update has been started since the window came up.
    EXPECT_EQ(window->latestWorker(), nullptr);
}

TEST_F(DialogTest, ShowsTheEnglishTextsFirst) {
    // Checked first because the instructions below are compared with the table's text in whatever
    // language is current.
    EXPECT_EQ(textTable.getLanguage(), 0);
    EXPECT_EQ(form->pushButton_Open->text(), QStringLiteral("  Open"));
    EXPECT_EQ(form->pushButton_Update->text(), QStringLiteral("  Update"));
    // While the window is in English, the button offers the other language under that language's
    // own name. The two leading spaces belong to the text of all three command buttons.
    EXPECT_EQ(form->pushButton_Language->text(), QStringLiteral("  ") + QString::fromUtf8(u8"简体中文"));
    EXPECT_EQ(form->label_ReleaseNote->text(), QStringLiteral("  Operation instructions"));
    EXPECT_EQ(form->textEdit->toPlainText(), textTable.getText(Text::Instructions));
    // A text document has one block per paragraph, so this pins the instructions to four
    // paragraphs.
    EXPECT_EQ(form->textEdit->document()->blockCount(), 4);
    EXPECT_TRUE(form->textEdit->isReadOnly());
    EXPECT_TRUE(form->pushButton_Exit->text().isEmpty());
    EXPECT_TRUE(form->pushButton_MinWindow->text().isEmpty());
    EXPECT_TRUE(form->label_Title->text().contains(QLatin1String("font-size:18pt;\">Voltrim V2.0.5</span>")));
    EXPECT_TRUE(form->label_Title->hasMouseTracking());
    EXPECT_FALSE(form->label->text().isEmpty());
    EXPECT_FALSE(form->label_3->text().isEmpty());
}

TEST_F(DialogTest, PictureLabelsShowTheirImages) {
    const QList<QPair<QLabel*, const char*>> pictures = {
        {form->label_Icon, ":/icon/Images/Computer.png"},
        {form->label_Icon_2, ":/icon/Images/Orvik_2.png"},
        {form->label_Icon_4, ":/icon/Images/Down.png"},
        {form->label_Icon_3, ":/icon/Images/Earth.png"},
    };
    for (const auto& p : pictures) {
        const QString text = p.first->text();
        // The closing quote is part of the search, so the path must match to its end, as in
        // src=":/icon/Images/Down.png".
        EXPECT_TRUE(text.contains(QStringLiteral("<img src=\"%1\"").arg(QLatin1String(p.second))))
            << text.toStdString();
        // With AutoText the label decides by mightBeRichText whether to render or print its text.
        // The two checks together show that the picture is drawn rather than the tag shown as
        // words.
        EXPECT_EQ(p.first->textFormat(), Qt::AutoText);
        EXPECT_TRUE(Qt::mightBeRichText(text));
    }
    EXPECT_TRUE(form->label_Icon->text().contains(QLatin1String("align=\"center\"")));
    EXPECT_TRUE(form->label_Icon_4->text().contains(QLatin1String("align=\"center\"")));
}

TEST_F(DialogTest, CommandButtonsAreFlatUnfocusableAndCarryTheirIcons) {
    for (QPushButton* button : {form->pushButton_Open, form->pushButton_Update, form->pushButton_Language}) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
        EXPECT_TRUE(button->isFlat());
        EXPECT_EQ(button->iconSize(), QSize(32, 32));
        // A missing resource or ICO plug-in leaves the icon without a picture.
        EXPECT_FALSE(button->icon().pixmap(QSize(32, 32)).isNull());
    }
}

TEST_F(DialogTest, ProgressBarWaitsHiddenAtTwentyFour) {
    // isHidden() asks whether the bar itself was hidden; isVisible() would also be false merely
    // because a parent is not shown.
    EXPECT_TRUE(form->progressBar->isHidden());
    EXPECT_EQ(form->progressBar->value(), 24);
    EXPECT_EQ(form->progressBar->minimum(), 0);
    EXPECT_EQ(form->progressBar->maximum(), 100);
    EXPECT_EQ(form->progressBar->alignment(), Qt::AlignCenter);
}

TEST_F(DialogTest, FooterLinkOpensItselfInTheBrowser) {
    // With this set, the label opens the link itself through the desktop's browser, so no slot
    // needs to be connected for it.
    EXPECT_TRUE(form->label_Netadr->openExternalLinks());
    const QString link = form->label_Netadr->text();
    EXPECT_TRUE(link.startsWith(QStringLiteral("<a href=\"%1\"").arg(QLatin1String(MAKER_WEB_ADDRESS))));
    EXPECT_TRUE(link.contains(QLatin1String("style=\"color:white; text-decoration:none\"")));
}

// The heading and the text area are filled before the constructor resets the
// language, the buttons after it.
TEST(DialogConstruction, ResetsTheLanguageAfterTheHeadingAndTextArea) {
    // The language is set to 1 before construction so that texts filled in before and after the
    // constructor's reset differ. The heading and instructions must then be in language 1 and the
    // Open button in language 0.
    textTable.setLanguage(1);
    SystemHidLink system; // as main builds it before the window
    Dialog window;
    EXPECT_EQ(textTable.getLanguage(), 0);
    // getText answers in the current language, so the table is switched once more to fetch the
    // expected texts. It goes back to 0 straight after, as this test has no fixture to do it.
    textTable.setLanguage(1);
    const QString heading = QStringLiteral("  ") + textTable.getText(Text::OperationInstructions);
    const QString instructions = textTable.getText(Text::Instructions);
    textTable.setLanguage(0);
    EXPECT_EQ(window.form()->label_ReleaseNote->text(), heading);
    EXPECT_EQ(window.form()->textEdit->toPlainText(), instructions);
    EXPECT_EQ(window.form()->pushButton_Open->text(), QStringLiteral("  Open"));
}

// connectSlotsByName finds the button slots by these names; the worker's
// signals are connected to the Rx slots.
TEST(DialogSlots, AreDeclaredInOrderWithTheirAccess) {
    // Signatures are in Qt's normalized form, where a const QString reference is written as plain
    // QString. A renamed button slot would still compile, but its button would then do nothing;
    // this list makes such a change fail.
    const std::vector<std::pair<QByteArray, QMetaMethod::Access>> expected = {
        {"on_pushButton_Update_clicked()", QMetaMethod::Private},
        {"on_pushButton_Exit_clicked()", QMetaMethod::Private},
        {"on_pushButton_Open_clicked()", QMetaMethod::Private},
        {"on_pushButton_MinWindow_clicked()", QMetaMethod::Private},
        {"on_pushButton_Language_clicked()", QMetaMethod::Private},
        {"openUrl(QString)", QMetaMethod::Protected},
        {"RxPercent(int)", QMetaMethod::Private},
        {"RxMsg(QString)", QMetaMethod::Private},
        {"Rxresult(int)", QMetaMethod::Private},
    };
    EXPECT_EQ(declaredSlots(Dialog::staticMetaObject), expected);
}

} // namespace
