// voltrim-cli's entry into its commands: the command line parsed, the
// language and the chargers chosen, the files opened, and the command run.
#include "cli.h"

#include "commandline.h"
#include "commands.h"
#include "interrupts.h"
#include "jsonoutput.h"
#include "simbench.h"

#include <QJsonObject>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__unix__)
#include <sys/ioctl.h>
#include <unistd.h>
#elif defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace {

// The machine's own HID interfaces on its steady clock.
class MachineSystem final : public ChargerSystem {
public:
    std::unique_ptr<HidPlatform> makePlatform() override { return makeSystemHidPlatform(); }
    LinkClock& clock() override { return systemClock(); }
};

// The bench of --simulated-charger, on the machine's clock.
class SimulatedSystem final : public ChargerSystem {
public:
    SimulatedSystem() : bench(systemClock()) {}
    std::unique_ptr<HidPlatform> makePlatform() override { return bench.makePlatform(); }
    LinkClock& clock() override { return bench.clock(); }
    SimBench bench;
};

constexpr int MAX_SIMULATED_CHARGERS = 64;

// The bench that --simulated-charger describes; an empty text when it is sound,
// else what is wrong with it.
QString buildBench(const QString& chargers, SimulatedSystem& system) {
    bool isNumber = false;
    const int count = chargers.toInt(&isNumber);
    if (isNumber) {
        if (count < 0 || count > MAX_SIMULATED_CHARGERS)
            return QStringLiteral("--simulated-charger takes 0 to %1 chargers").arg(MAX_SIMULATED_CHARGERS);
        for (int i = 0; i < count; ++i)
            system.bench.add(SimChargerKind::Healthy);
        return QString();
    }
    const QStringList kinds = chargers.split(QLatin1Char(','));
    if (kinds.size() > MAX_SIMULATED_CHARGERS)
        return QStringLiteral("too many simulated chargers");
    for (const QString& name : kinds) {
        SimChargerKind kind;
        if (!simChargerKindByName(name.toStdString(), kind))
            return QStringLiteral("unknown kind of simulated charger '%1' (one of %2)")
                .arg(name, QLatin1String(simChargerKindNames()));
        system.bench.add(kind);
    }
    return QString();
}

// A command line that was not understood: its error on standard error, and
// with --json a document that says so on standard output.
int usageError(Console& console, const ParsedLine& parsed, const QString& message, const QString& hint) {
    console.err(QStringLiteral("voltrim-cli: ") + shown(message) + QLatin1Char('\n'));
    if (!hint.isEmpty())
        console.err(hint + QLatin1Char('\n'));
    if (parsed.json)
        printJsonTo(console,
                    usageErrorDocument(parsed.command ? QJsonValue(QLatin1String(parsed.command->name))
                                                      : QJsonValue(QJsonValue::Null),
                                       message));
    return EXIT_USAGE;
}

bool takesCursorControls() {
    // A terminal that says it cannot move the cursor gets plain lines.
    const char* term = std::getenv("TERM");
    return term == nullptr || std::strcmp(term, "dumb") != 0;
}

} // namespace

StdConsole::StdConsole() {
#if defined(__unix__)
    terminal = ::isatty(STDOUT_FILENO) == 1 && takesCursorControls();
#elif defined(_WIN32)
    // Lines end in "\n" alone, as on Linux: a script that reads the output
    // sees the same bytes.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // A console only, not a file or a pipe (nor NUL, which _isatty takes for
    // a terminal). The bars redraw their line with escape sequences and the
    // log carries UTF-8 marks: a console that takes neither gets plain lines.
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    terminal = GetConsoleMode(out, &mode) && SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) &&
               SetConsoleOutputCP(CP_UTF8) && takesCursorControls();
#else
    terminal = false;
#endif
}

void StdConsole::out(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
    // A reader that went away: the rest of the output goes nowhere, the update goes on.
    std::clearerr(stdout);
}

void StdConsole::err(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
    std::clearerr(stderr);
}

int StdConsole::columns() const {
#if defined(__unix__)
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20)
        return size.ws_col;
#elif defined(_WIN32)
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) &&
        info.srWindow.Right - info.srWindow.Left + 1 >= 20)
        return info.srWindow.Right - info.srWindow.Left + 1;
#endif
    return 80;
}

int exitCodeOf(UpdateOutcome outcome) {
    switch (outcome) {
    case UpdateOutcome::Succeeded:
        return EXIT_OK;
    case UpdateOutcome::NoCharger:
        return EXIT_NO_CHARGER;
    case UpdateOutcome::BadImage:
        return EXIT_BAD_IMAGE;
    case UpdateOutcome::Incompatible:
        return EXIT_INCOMPATIBLE;
    case UpdateOutcome::Stopped:
        return Interrupts::received() != 0 ? Interrupts::exitStatus() : EXIT_FAILED;
    case UpdateOutcome::Failed:
        break;
    }
    return EXIT_FAILED;
}

int runCli(const QStringList& args, Console& console, ChargerSystem* system) {
    const ParsedLine parsed = parseCommandLine(args);
    switch (parsed.kind) {
    case ParsedLine::Kind::Help:
    case ParsedLine::Kind::Version:
        console.out(parsed.text);
        return EXIT_OK;
    case ParsedLine::Kind::UsageError:
        if (parsed.hint.isEmpty()) {
            // No command at all: the general help, as the error.
            console.err(parsed.text);
            return EXIT_USAGE;
        }
        return usageError(console, parsed, parsed.text, parsed.hint);
    case ParsedLine::Kind::Run:
        break;
    }
    const CommandDef& command = *parsed.command;
    const CommandLine& line = parsed.line;
    const QString hint = QStringLiteral("Try 'voltrim-cli %1 --help'.").arg(line.command);

    const QString lang =
        line.has(QStringLiteral("lang")) ? line.value(QStringLiteral("lang")) : QStringLiteral("en");
    if (lang != QLatin1String("en") && lang != QLatin1String("zh"))
        return usageError(console, parsed,
                          line.command + QStringLiteral(": --lang takes en or zh, not '%1'").arg(lang), hint);
    const Language language = lang == QLatin1String("zh") ? Language::Chinese : Language::English;

    MachineSystem machine;
    SimulatedSystem simulated;
    ChargerSystem* source = system ? system : &machine;
    if (system == nullptr && line.has(QStringLiteral("simulated-charger"))) {
        const QString wrong = buildBench(line.value(QStringLiteral("simulated-charger")), simulated);
        if (!wrong.isEmpty())
            return usageError(console, parsed, line.command + QStringLiteral(": ") + wrong, hint);
        source = &simulated;
    }
    Context context{console, *source, line, language};
    const int refused = context.inputs.open(console, line);
    if (refused != EXIT_OK)
        return refused;
    return command.run(context);
}
