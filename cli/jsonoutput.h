// --json: one JSON document on standard output, for scripts that drive the
// tool; people keep the text. Every document carries the version of its
// schema (docs/voltrim-cli.schema.json), the command and its outcome, and
// every failure its stable id beside its text in the language of --lang.
#pragma once

#include "updateevents.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

// Raised when a document changes in a way a script would notice.
constexpr int JSON_SCHEMA_VERSION = 1;

// A text for a JSON field: null when it is empty.
QJsonValue textOrNull(const QString& text);

class Console;

// The document of a command line that was not understood: outcome and
// failure_id "usage_error", the message as its failure. command is null when
// the command itself was not understood.
QJsonObject usageErrorDocument(const QJsonValue& command, const QString& message);
// Writes document to console's standard output, indented, with a line end.
void printJsonTo(Console& console, const QJsonObject& document);

// The failure fields of object: "failure", its text (null when it has none);
// "failure_id"; "failure_detail", what it compared in a sentence; and
// "failure_facts", the values it compared. All null without a failure.
void putFailure(QJsonObject& object, const std::optional<UpdateFailure>& failure, const QString& text);
