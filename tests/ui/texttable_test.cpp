/*
 * Checks the process-wide text table: the bytes a lookup gives for a language and an index, what
 * setting a language stores, and how the switch between languages cycles. The language is state
 * shared by all cases, so a case sets the one it needs before it looks up a text. Both
 * parameterised suites derive from the common fixture and so share its reset.
 */
#include "texttable.h"

#include <QStringList>
#include <climits>
#include <gtest/gtest.h>
#include <string>

namespace {

// Every case leaves the process-wide table in English again.
class TextTableTest : public ::testing::Test {
protected:
    // GoogleTest calls this after a failed ASSERT too, so a case that stops halfway in Chinese
    // does not affect the next one.
    void TearDown() override { textTable.setLanguage(0); }
};

// Static initialisation starts the program in English. Runs first in this
// file; other suites reset the language when they change it.
TEST_F(TextTableTest, StartsInEnglish) {
    EXPECT_EQ(textTable.getLanguage(), 0);
}

struct Lookup {
    int language;
    int index;
    const char* utf8; // expected bytes
};

class TextLookupTest : public TextTableTest, public ::testing::WithParamInterface<Lookup> {};

TEST_P(TextLookupTest, ReturnsTheStoredBytesOrNothingOutOfRange) {
    const Lookup& c = GetParam();
    textTable.setLanguage(c.language);
    // Compares bytes, so a null QString and an empty one both match "".
    EXPECT_EQ(textTable.getText(c.index).toUtf8(), QByteArray(c.utf8));
}

// Indexes 29 and 30 sit on either side of the upper limit, -1 and INT_MIN below the lower one.
// Literals are split before "CH" and "App" because a hex escape takes in every hex digit that
// follows: "\x8F" directly before "CH" would swallow the C.
INSTANTIATE_TEST_SUITE_P(
    Texts, TextLookupTest,
    ::testing::Values(
        Lookup{0, 29, "Please select file"}, Lookup{0, 30, ""}, Lookup{0, -1, ""}, Lookup{0, INT_MIN, ""},
        Lookup{1, 29, "\xE8\xAF\xB7\xE9\x80\x89\xE6\x8B\xA9\xE6\x96\x87\xE4\xBB\xB6"}, Lookup{1, 30, ""},
        Lookup{1, -1, ""}, Lookup{0, 0, "Update"},
        Lookup{1, 0, "\xE6\x9B\xB4\xE6\x96\xB0\xE5\x9B\xBA\xE4\xBB\xB6"},
        Lookup{0, 3, "\xE7\xAE\x80\xE4\xBD\x93\xE4\xB8\xAD\xE6\x96\x87"}, Lookup{1, 3, "English"},
        Lookup{0, 5, "1.Press button CH;\n2.Connect the power;\n3.Connect USB;\n4.Open the file and updates"},
        Lookup{1, 5,
               "1. \xE6\x8C\x89\xE4\xBD\x8F"
               "CH\xE9\x94\xAE;\n2. \xE8\xBF\x9E\xE6\x8E\xA5\xE7\x94\xB5\xE6\xBA\x90;\n"
               "3. \xE8\xBF\x9E\xE6\x8E\xA5USB;\n"
               "4. "
               "\xE6\x89\x93\xE5\xBC\x80\xE6\x96\x87\xE4\xBB\xB6\xEF\xBC\x8C\xE6\x9B\xB4\xE6\x96\xB0\xE5\x8D"
               "\x87\xE7\xBA\xA7"},
        Lookup{0, 6, "Communication Error"}, Lookup{1, 6, "\xE9\x80\x9A\xE8\xAE\xAF\xE5\xBC\x82\xE5\xB8\xB8"},
        Lookup{0, 22, "Data Check failure"},
        Lookup{1, 23,
               "\xE9\x87\x8D\xE5\x90\xAF\xE8\xBF\x9B\xE5\x85\xA5"
               "App"},
        Lookup{0, 28, "No charger found"},
        Lookup{1, 28,
               "\xE6\xB2\xA1\xE6\x9C\x89\xE6\x89\xBE\xE5\x88\xB0\xE5\x85\x85\xE7\x94\xB5\xE5\x99\xA8"}),
    [](const ::testing::TestParamInfo<Lookup>& info) {
        // Test names must be unique and may not hold a minus sign, so language 0 with index -1
        // becomes Language0_IndexMinus1. Widening before the negation matters for INT_MIN, whose
        // positive value does not fit an int.
        return "Language" + std::to_string(info.param.language) + "_Index" +
               (info.param.index < 0 ? "Minus" + std::to_string(-static_cast<long long>(info.param.index))
                                     : std::to_string(info.param.index));
    });

TEST_F(TextTableTest, EveryIndexHasATextInBothLanguages) {
    // The last language is itself a valid index, hence <= here and < for the text count.
    for (int language = 0; language <= textTable.lastLanguage(); ++language) {
        textTable.setLanguage(language);
        for (int index = 0; index < CTextTable::TEXT_COUNT; ++index) {
            EXPECT_FALSE(textTable.getText(index).isEmpty()) << "language " << language << " text " << index;
        }
    }
}

struct LanguageValue {
    // Set first, so that an ignored call shows: {0, 5, 1} would still read 0. {1, 2, 1} tells
    // "anything but zero" from a remainder by two, which would give 0.
    int before;
    int value;
    int stored;
};

class SetLanguageTest : public TextTableTest, public ::testing::WithParamInterface<LanguageValue> {};

TEST_P(SetLanguageTest, StoresZeroForZeroAndOneForAnythingElse) {
    const LanguageValue& c = GetParam();
    textTable.setLanguage(c.before);
    textTable.setLanguage(c.value);
    EXPECT_EQ(textTable.getLanguage(), c.stored);
    // The stored index always selects a valid row.
    EXPECT_FALSE(textTable.getText(Text::Update).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Values, SetLanguageTest,
                         ::testing::Values(LanguageValue{0, 5, 1}, LanguageValue{0, -3, 1},
                                           LanguageValue{1, 0, 0}, LanguageValue{0, 0, 0},
                                           LanguageValue{0, 1, 1}, LanguageValue{0, INT_MIN, 1},
                                           LanguageValue{1, 2, 1}),
                         [](const ::testing::TestParamInfo<LanguageValue>& info) {
                             const int v = info.param.value;
                             // The starting language is part of the name because value 0 is tried
                             // from both languages.
                             return "From" + std::to_string(info.param.before) + "_Set" +
                                    (v < 0 ? "Minus" + std::to_string(-static_cast<long long>(v))
                                           : std::to_string(v));
                         });

TEST_F(TextTableTest, AdvancingTogglesBetweenTheTwoLanguages) {
    EXPECT_EQ(textTable.lastLanguage(), 1);
    textTable.setLanguage(0);
    textTable.setLanguage(textTable.nextLanguage());
    EXPECT_EQ(textTable.getLanguage(), 1);
    // Has to wrap to 0: a plain increment to 2 would be stored as 1.
    textTable.setLanguage(textTable.nextLanguage());
    EXPECT_EQ(textTable.getLanguage(), 0);
}

TEST_F(TextTableTest, LanguageButtonNamesTheOtherLanguage) {
    textTable.setLanguage(0);
    const QString inEnglish = textTable.getText(Text::OtherLanguage);
    textTable.setLanguage(1);
    EXPECT_EQ(textTable.getText(Text::OtherLanguage), QStringLiteral("English"));
    EXPECT_EQ(inEnglish, QString::fromUtf8("\xE7\xAE\x80\xE4\xBD\x93\xE4\xB8\xAD\xE6\x96\x87"));
}

// The instructions are four numbered lines; the Chinese ones have a space after
// "N." and join the last two phrases with a full-width comma.
TEST_F(TextTableTest, InstructionsAreFourNumberedLines) {
    const char* const afterNumber[] = {"", " "};
    for (int language = 0; language <= 1; ++language) {
        textTable.setLanguage(language);
        const QString text = textTable.getText(Text::Instructions);
        EXPECT_EQ(text.count(QLatin1Char('\n')), 3) << "language " << language;
        const QStringList lines = text.split(QLatin1Char('\n'));
        // Stops the case here, as the loop below indexes four lines.
        ASSERT_EQ(lines.size(), 4);
        for (int i = 0; i < 4; ++i) {
            const QString number = QStringLiteral("%1.").arg(i + 1);
            EXPECT_TRUE(lines[i].startsWith(number + QLatin1String(afterNumber[language])))
                << "language " << language << " line " << i;
            // The language number doubles as the count of spaces after "N.". For "1." the
            // character checked is at 2 in English and at 3 in Chinese, so a surplus space fails.
            EXPECT_NE(lines[i].at(number.size() + language), QLatin1Char(' '));
        }
    }
    textTable.setLanguage(1);
    const QString chinese = textTable.getText(Text::Instructions);
    EXPECT_TRUE(chinese.contains(QChar(0xFF0C)));
    EXPECT_FALSE(chinese.contains(QLatin1Char(',')));
}

} // namespace
