// voltrim-cli's command line: its commands with their options, the help and
// manual page written from them, and the parser (CLI11) that turns a command
// line into a CommandLine or says, in the tool's own words, what is wrong
// with it.
#pragma once

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <vector>

struct Context;

struct OptionDef {
    const char* name;  // without "--"
    char shortName;    // '\0': none
    const char* value; // null: a flag
    const char* help;
};

struct CommandDef {
    const char* name;
    const char* synopsis;
    const char* summary;
    int minPositional;
    int maxPositional;
    std::vector<OptionDef> options;
    const char* details;
    int (*run)(Context&);
};

// The commands, in the order the help lists them.
const std::vector<CommandDef>& commands();

struct CommandLine {
    QString command;
    QStringList positional;
    QMap<QString, QString> values; // options with a value, by name without "--"
    QSet<QString> flags;           // options without one

    bool has(const QString& name) const { return values.contains(name) || flags.contains(name); }
    QString value(const QString& name) const { return values.value(name); }
};

struct ParsedLine {
    enum class Kind {
        Run,        // line and command are set
        Help,       // print text on standard output
        Version,    // the same
        UsageError, // text says what is wrong; hint is where help is
    };
    Kind kind = Kind::UsageError;
    const CommandDef* command = nullptr; // null for the general help and an unknown command
    CommandLine line;
    QString text;
    QString hint;
    bool json = false; // --json was given, whether the rest was understood or not
};

// args without the program's name.
ParsedLine parseCommandLine(const QStringList& args);

QString generalHelp();
QString commandHelp(const CommandDef& command);
QString versionText();
