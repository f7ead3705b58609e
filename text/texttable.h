// The window's text table: the texts of texts.h as QStrings, in the language
// the window shows at that moment. Only the window and the programs that show
// its texts read it; everything below them is given a language.
#pragma once

#include "texts.h"

#include <QString>

class CTextTable {
public:
    static constexpr int TEXT_COUNT = ::TEXT_COUNT;

    // Text `index` in the current language; empty for an index outside 0..29.
    QString getText(int index) const;
    QString getText(Text text) const { return getText(static_cast<int>(text)); }

    // 0 keeps English; any other value selects Simplified Chinese.
    void setLanguage(int value);
    int getLanguage() const { return language; }
    int lastLanguage() const { return 1; }
    // The current language as a value, for whoever the window hands it to.
    Language currentLanguage() const { return languageOfIndex(language); }

    // The index the Language command switches to: the next one, wrapping to 0
    // after lastLanguage().
    int nextLanguage() const;

private:
    int language = 0; // 0 English, 1 Simplified Chinese
};

static_assert(CTextTable::TEXT_COUNT == 30, "the table holds 30 texts per language");

// The window's one table.
extern CTextTable textTable;
