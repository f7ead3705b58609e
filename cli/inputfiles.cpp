// The files of voltrim-cli's command lines, opened for reading as the window
// opens an image, with the largest size each may have.
#include "inputfiles.h"

#include "commands.h"
#include "prgimage.h"
#include "updatefailures.h"

namespace {

enum class InputKind {
    Image,   // an image file: at most a header and the largest payload
    Payload, // what pack puts after the header: at most the largest payload
};

// Where a command line names a file that its command reads.
struct FileArgument {
    const char* command;
    const char* option; // null: the first positional argument
    const char* name;   // what the command asks InputFiles::find for
    InputKind kind;
};

const FileArgument FILE_ARGUMENTS[] = {
    {"info", "image", "image", InputKind::Image},
    {"inspect", nullptr, "image", InputKind::Image},
    {"update", nullptr, "image", InputKind::Image},
    {"pack", "payload", "payload", InputKind::Payload},
};

// Every update, the window's and the tool's, refuses a larger payload
// (loadPrgImage): an image that holds one, or a pack that made one, would be
// refused by all of them.
constexpr qint64 MAX_IMAGE_BYTES = qint64(PRG_HEADER_SIZE) + PRG_MAX_PAYLOAD_SIZE;
constexpr qint64 MAX_PAYLOAD_BYTES = PRG_MAX_PAYLOAD_SIZE;

} // namespace

int InputFiles::open(Console& console, const CommandLine& line) {
    for (const FileArgument& argument : FILE_ARGUMENTS) {
        if (line.command != QLatin1String(argument.command))
            continue;
        QString path;
        if (argument.option == nullptr) {
            if (line.positional.isEmpty())
                continue;
            path = line.positional.first();
        } else {
            if (!line.values.contains(QLatin1String(argument.option)))
                continue;
            path = line.value(QLatin1String(argument.option));
        }
        const QString name = QLatin1String(argument.name);
        auto input = std::make_unique<InputFile>(path);
        const bool image = argument.kind == InputKind::Image;
        const QString what = image ? QStringLiteral("image") : QStringLiteral("payload");
        const QString where = line.command + QStringLiteral(": ");
        if (!input->file().open(imagePathOf(path))) {
            const QString why = QString::fromStdString(input->file().failure());
            printError(console, where + QStringLiteral("cannot read the %1 %2: %3").arg(what, path, why));
            if (!image)
                return EXIT_USAGE;
            PrgCheck check;
            check.result = PrgLoadResult::OpenFailed;
            check.defect = PrgDefect::CannotOpen;
            check.reason = why.toStdString();
            refusals[name] = imageFailure(check);
            continue;
        }
        // Looked at before a byte is read: a file this large is no image, and
        // reading it would only take time and memory.
        const qint64 largest = image ? MAX_IMAGE_BYTES : MAX_PAYLOAD_BYTES;
        if (input->size() > largest) {
            printError(console, where + QStringLiteral("the %1 %2 is %3 bytes, more than %4 (%5 bytes)")
                                            .arg(what, path)
                                            .arg(input->size())
                                            .arg(image ? QStringLiteral("any image can be")
                                                       : QStringLiteral("an image can carry"))
                                            .arg(largest));
            if (!image)
                return EXIT_USAGE;
            PrgCheck check;
            check.result = PrgLoadResult::IllegalFile;
            check.defect = PrgDefect::PayloadTooLarge;
            check.fileBytes = uint64_t(input->size());
            check.filePayloadBytes = uint64_t(input->size() - PRG_HEADER_SIZE);
            refusals[name] = imageFailure(check);
            continue;
        }
        files[name] = std::move(input);
    }
    return EXIT_OK;
}

InputFile* InputFiles::find(const QString& argument) const {
    const auto it = files.find(argument);
    return it == files.end() ? nullptr : it->second.get();
}

std::optional<UpdateFailure> InputFiles::refusal(const QString& argument) const {
    const auto it = refusals.find(argument);
    return it == refusals.end() ? std::nullopt : std::optional<UpdateFailure>(it->second);
}
