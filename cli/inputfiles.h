// Every file voltrim-cli reads comes through here. Before a command runs,
// runCli opens each file its command line names for reading, with the rules
// of the window's Open (ImageFile: regular files only, looked at before and
// after the open, an open that never blocks, nothing read beyond what is
// asked), and says in one line on standard error why a file cannot be read
// or is larger than any image. The commands get the open files, never a path
// to open themselves: a command that reads a new file adds its argument to
// the table in inputfiles.cpp.
#pragma once

#include "imagefile.h"
#include "updateevents.h"

#include <QString>
#include <QtGlobal>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class Console;
struct CommandLine;

// A file of the command line, open for reading.
class InputFile {
public:
    explicit InputFile(const QString& path) : givenPath(path) {}

    // As the command line gave it.
    const QString& path() const { return givenPath; }
    // As the file system gave it when the file was opened.
    qint64 size() const { return opened.size(); }
    // Threads that read the same file take turns through lock(): a read moves
    // the file's one position.
    ImageFile& file() { return opened; }
    std::mutex& lock() { return turns; }

private:
    QString givenPath;
    ImageFile opened;
    std::mutex turns;
};

class InputFiles {
public:
    // Opens every file that line names for its command, and says why on
    // standard error for each one it refuses. A refused payload ends the
    // command line: EXIT_USAGE. A refused image is left to the command, which
    // reports it as its failure before it touches a charger: EXIT_OK.
    int open(Console& console, const CommandLine& line);
    // The open file of the argument "image" or "payload"; null when the
    // command line names none, or when it was refused.
    InputFile* find(const QString& argument) const;
    // For a refused image, the failure of the update's load stage it is: its
    // line shows the window's text for it ("File opening failure", or
    // "Illegal file" for one larger than any image).
    std::optional<UpdateFailure> refusal(const QString& argument) const;

private:
    std::map<QString, std::unique_ptr<InputFile>> files;
    std::map<QString, UpdateFailure> refusals;
};
