// The log's pieces in the window's language.
#include "updatelog.h"

namespace {

// Gives one string per piece, in order; strings already returned keep their language when the
// current one changes.
QStringList texts(const std::vector<LogPiece>& pieces) {
    QStringList out;
    for (const LogPiece& piece : pieces)
        out << QString::fromStdString(logPieceText(piece, textTable.currentLanguage()));
    return out;
}

} // namespace

QStringList startLinePieces(Text text) {
    return texts(logpiece::startLine(text));
}

// The added language argument selects the two-parameter overload, so this does not call itself.
QString failureLineText(Text text) {
    return QString::fromStdString(failureLineText(text, textTable.currentLanguage()));
}

QString markedFailure(Text text) {
    return QString::fromStdString(markedFailure(text, textTable.currentLanguage()));
}

// first() needs a non-empty list, which holds because one piece in gives one string out.
QString successPiece(Text text) {
    return texts({logpiece::success(text)}).first();
}

QString lineEnd() {
    return QStringLiteral("\n");
}
