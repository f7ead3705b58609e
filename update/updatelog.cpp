// The log's pieces in the window's language.
#include "updatelog.h"

#include "deviceinfo.h"

namespace {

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

QStringList openLinePieces(Text text) {
    return texts(logpiece::openLine(text));
}

QStringList failureLinePieces(Text text) {
    return texts(logpiece::failureLine(text));
}

QString failureLineText(Text text) {
    return QString::fromStdString(failureLineText(text, textTable.currentLanguage()));
}

QString markedFailure(Text text) {
    return QString::fromStdString(markedFailure(text, textTable.currentLanguage()));
}

QString successPiece(Text text) {
    return texts({logpiece::success(text)}).first();
}

QString lineEnd() {
    return QStringLiteral("\n");
}

QString deviceVersionLineText(const DeviceInfo& info) {
    return QString::fromStdString(deviceVersionLine(info));
}
