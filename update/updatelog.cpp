// The pieces of the update log's lines.
#include "updatelog.h"

namespace {

QString mark(const char* utf8) {
    return QString::fromUtf8(utf8);
}

} // namespace

std::optional<Text> stageText(UpdateStage stage) {
    switch (stage) {
    case UpdateStage::CheckBoot:
        return Text::CheckBootConnect;
    case UpdateStage::GetDeviceInfo:
        return Text::GetDeviceInformation;
    case UpdateStage::EraseApp:
        return Text::ErasureApp;
    case UpdateStage::WriteApp:
        return Text::WriteApplicationData;
    case UpdateStage::VerifyApp:
        return Text::CheckDownloadData;
    case UpdateStage::RebootApp:
        return Text::RebootToApp;
    case UpdateStage::OpenDevice:
    case UpdateStage::LoadFile:
        break;
    }
    return std::nullopt;
}

QStringList startLinePieces(Text text) {
    return openLinePieces(text) << lineEnd();
}

QStringList openLinePieces(Text text) {
    return {mark(LOG_START_MARK), textTable.getText(text)};
}

QStringList failureLinePieces(Text text) {
    return {mark(LOG_FAILURE_MARK), textTable.getText(text), lineEnd()};
}

QString failureLineText(Text text) {
    return markedFailure(text) + lineEnd();
}

QString markedFailure(Text text) {
    return mark(LOG_FAILURE_MARK) + textTable.getText(text);
}

QString successPiece(Text text) {
    return mark(LOG_SUCCESS_MARK) + textTable.getText(text);
}

QString lineEnd() {
    return QStringLiteral("\n");
}
