// --json: one JSON document on standard output, for scripts that drive the
// tool; people keep the text.
#include "commands.h"

#include <QJsonDocument>

bool jsonOutput(const Context& context) {
    return context.line.has(QStringLiteral("json"));
}

void printJson(Context& context, const QJsonObject& document) {
    context.console.out(QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Indented)));
}

QJsonValue textOrNull(const QString& text) {
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}
