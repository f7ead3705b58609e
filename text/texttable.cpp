#include "texttable.h"

CTextTable textTable;

QString CTextTable::getText(int index) const {
    QString text;
    // One unsigned compare refuses negative indexes as well as too large ones.
    if (static_cast<unsigned>(index) > static_cast<unsigned>(TEXT_COUNT - 1)) {
        return text;
    }
    text = QString::fromUtf8(textUtf8(static_cast<Text>(index), currentLanguage()));
    return text;
}

void CTextTable::setLanguage(int value) {
    language = value == 0 ? 0 : 1;
}

int CTextTable::nextLanguage() const {
    const int next = language + 1;
    return next > lastLanguage() ? 0 : next;
}
