// The JSON documents' shared fields.
#include "jsonoutput.h"

#include "commands.h"
#include "updatefailures.h"

#include <QJsonDocument>

// Builds JSON documents and writes them to a console's standard output. jsonDocument starts an
// object with the schema version, command and outcome; the command adds its own fields, putFailure
// the four failure fields, and printJson passes the result on to printJsonTo. usageErrorDocument
// fills in the same failure fields itself, because no UpdateFailure stands behind a usage error.
QJsonValue textOrNull(const QString& text) {
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

void putFailure(QJsonObject& object, const std::optional<UpdateFailure>& failure, const QString& text) {
    object[QStringLiteral("failure")] = textOrNull(text);
    // The keys stay in the document with null values, so a script finds the same fields whether or
    // not the command failed.
    if (!failure) {
        object[QStringLiteral("failure_id")] = QJsonValue::Null;
        object[QStringLiteral("failure_detail")] = QJsonValue::Null;
        object[QStringLiteral("failure_facts")] = QJsonValue::Null;
        return;
    }
    object[QStringLiteral("failure_id")] = QLatin1String(failureIdName(failure->id));
    object[QStringLiteral("failure_detail")] = textOrNull(QString::fromStdString(failureDetail(*failure)));
    QJsonObject facts;
    for (const FailureFact& fact : failure->facts) {
        const QString name = QString::fromStdString(fact.name);
        if (const auto* s = std::get_if<std::string>(&fact.value))
            facts[name] = QString::fromStdString(*s);
        else
            facts[name] = double(std::get<uint64_t>(fact.value));
    }
    object[QStringLiteral("failure_facts")] = facts;
}

QJsonObject jsonDocument(const Context& context, const char* outcome) {
    return QJsonObject{{QStringLiteral("schema_version"), JSON_SCHEMA_VERSION},
                       {QStringLiteral("command"), context.line.command},
                       {QStringLiteral("outcome"), QLatin1String(outcome)}};
}

void printJson(Context& context, const QJsonObject& document) {
    printJsonTo(context.console, document);
}

void printJsonTo(Console& console, const QJsonObject& document) {
    console.out(QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Indented)));
}

QJsonObject usageErrorDocument(const QJsonValue& command, const QString& message) {
    return QJsonObject{{QStringLiteral("schema_version"), JSON_SCHEMA_VERSION},
                       {QStringLiteral("command"), command},
                       {QStringLiteral("outcome"), QStringLiteral("usage_error")},
                       {QStringLiteral("failure"), message},
                       {QStringLiteral("failure_id"), QStringLiteral("usage_error")},
                       {QStringLiteral("failure_detail"), QJsonValue::Null},
                       {QStringLiteral("failure_facts"), QJsonValue::Null}};
}

// The message goes to printError with or without JSON output; the document comes on top of it.
// Returning EXIT_USAGE lets a caller report and leave in one statement.
int usageErrorIn(Context& context, const QString& message) {
    printError(context.console, message);
    if (context.json())
        printJson(context, usageErrorDocument(context.line.command, message));
    return EXIT_USAGE;
}
