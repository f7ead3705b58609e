// The bilingual text table: every text the user sees that changes with the
// language, looked up by index in the language current at that moment.
#pragma once

#include <QString>

class CTextTable {
public:
    static constexpr int TEXT_COUNT = 30;

    // Text `index` in the current language; empty for an index outside 0..29.
    QString getText(int index) const;

    // 0 keeps English; any other value selects Simplified Chinese.
    void setLanguage(int value);
    int getLanguage() const { return language; }
    int lastLanguage() const { return 1; }

    // The index the Language command switches to: the next one, wrapping to 0
    // after lastLanguage().
    int nextLanguage() const;

private:
    int language = 0; // 0 English, 1 Simplified Chinese
};

// The one table of the process. The update worker reads it from its own thread
// without a lock; that is safe because the language cannot change while an
// update runs (the window refuses its Language command while busy).
extern CTextTable textTable;
