// The command line of voltrim-cli: its commands and options, their help, and
// where the chargers come from (the machine, or the simulated bench).
#include "cli.h"

#include "commands.h"
#include "simbench.h"
#include "texttable.h"

#include <cstdio>
#include <vector>

#if defined(__unix__)
#include <sys/ioctl.h>
#include <unistd.h>
#elif defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#ifndef VOLTRIM_VERSION
#define VOLTRIM_VERSION "unknown"
#endif

namespace {

struct OptionDef {
    const char* name;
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

const OptionDef LANG_OPTION{"lang", "en|zh", "language of the charger's log texts (default en)"};
const OptionDef SIM_OPTION{
    "simulated-charger", "N|KIND,...",
    "talk to N simulated chargers instead of the machine's HID interfaces (for trying the tool and for "
    "tests; nothing real is touched). KIND is ok, late, other-model, erase-fails, not-in-boot, no-access or "
    "two-collections"};
const OptionDef DEVICE_OPTION{"device", "PATH",
                              "the charger at PATH (as list shows it) instead of the first one"};
const OptionDef WAIT_OPTION{"wait", "SECONDS", "wait up to SECONDS for a charger to appear"};
const OptionDef JSON_OPTION{
    "json", nullptr, "print one JSON document on standard output instead of the text (its fields are above)"};

const char* const EXIT_CODES =
    "Exit codes:\n"
    "  0  success; for update, every update succeeded\n"
    "  1  the update failed while it ran, or the command could not finish\n"
    "  2  the command line was not understood\n"
    "  3  no charger found, or its node could not be opened\n"
    "  4  bad image: it cannot be read or fails its check\n"
    "  5  incompatible charger: the image is not made for it\n"
    "With several chargers, update exits with the first of 1, 5, 4, 3 that any of them ended with.\n";

const std::vector<CommandDef>& commands() {
    static const std::vector<CommandDef> defs = {
        {"list",
         "list",
         "list every charger interface attached",
         0,
         0,
         {JSON_OPTION, SIM_OPTION},
         "Lists every HID interface with the charger's IDs (USB 0483:5750) and its boot loader's usage\n"
         "(page 008c, usage 0006), one line each: path, IDs, usage, report lengths. An interface that\n"
         "cannot be opened is marked, and standard error says why; when the system refused access it\n"
         "names the udev rule that gives the charger to the user at the machine and how to install it.\n"
         "Exits with 0 when at least one listed charger can be opened, else with 3.\n"
         "\n"
         "With --json, standard output is one JSON object whose array \"chargers\" holds an object per\n"
         "interface listed: \"path\"; \"vendor_id\", \"product_id\", \"usage_page\" and \"usage\", each as\n"
         "four hex digits; \"input_report_bytes\" and \"output_report_bytes\"; and \"can_open\", false\n"
         "where the text says that it cannot be opened. The usage and the report lengths of a node the\n"
         "system refused to open are unknown: null.\n",
         runList},
        {"info",
         "info [--device PATH] [--image FILE] [--wait SECONDS]",
         "ask a charger for its information record",
         0,
         0,
         {DEVICE_OPTION,
          {"image", "FILE", "also say whether FILE passes the charger's compatibility check"},
          WAIT_OPTION,
          LANG_OPTION,
          JSON_OPTION,
          SIM_OPTION},
         "Asks the charger for its information record and prints its model, maker, versions and boot\n"
         "mode. With --image, also says whether the image would pass the compatibility check, and if\n"
         "not, which rule fails. Exits with 0, or 5 when the image is not for this charger.\n"
         "\n"
         "With --json, standard output is one JSON object. \"charger\" is null when no record came,\n"
         "else it holds \"path\", \"model\", \"maker\", \"hardware\", \"boot_loader\" and \"application\"\n"
         "(versions as X.Y.Z), \"boot_mode\" (a number) and \"in_boot_loader\" (true or false).\n"
         "\"failure\" is null, or the text of the failure line, such as \"No charger found\". With\n"
         "--image, \"image\" holds \"path\", \"compatible\" (true or false) and \"failure\": null, or why\n"
         "the image does not pass (the rule that fails, or what is wrong with the file). Texts follow\n"
         "--lang.\n",
         runInfo},
        {"inspect",
         "inspect FILE",
         "show an image's summary and check it fully",
         1,
         1,
         {LANG_OPTION, JSON_OPTION},
         "Shows the image's summary as the window does after Open, its header fields, and the result\n"
         "of the full check that an update makes before it touches a charger. Needs no charger.\n"
         "Exits with 0 only when the full check passes, else with 4.\n"
         "\n"
         "With --json, standard output is one JSON object: \"path\", the file as given; \"header\", null\n"
         "when the file cannot be opened or its header fails its CRC, else \"model\", \"maker\",\n"
         "\"hardware\", \"software\", \"load_address\", \"payload_length\" (the bytes the header\n"
         "claims), \"payload_crc\" and \"header_crc\"; \"file_payload_bytes\", the bytes after the\n"
         "header (null when the file cannot be opened); \"passes\", whether the full check passed; and\n"
         "\"failure\", null or the text of the failure line. Addresses and CRCs are written as 0x and\n"
         "eight hex digits.\n",
         runInspect},
        {"update",
         "update FILE [--device PATH | --all] [--wait SECONDS] [--lang en|zh] [--record FILE]",
         "replace a charger's firmware with FILE",
         1,
         1,
         {DEVICE_OPTION,
          {"all", nullptr, "update every attached charger at the same time, one link each"},
          WAIT_OPTION,
          LANG_OPTION,
          {"record", "FILE", "write every report that went out and came in, with times, to FILE"},
          JSON_OPTION,
          SIM_OPTION},
         "Runs the same update as the window: check the boot connection, load and check the image,\n"
         "check that the charger takes it, erase, write, verify and restart, with the same log.\n"
         "On a terminal it shows a progress bar with the stage and the percentage (one line per\n"
         "charger with --all, and a summary at the end); otherwise it prints the log as it comes.\n"
         "Every update's full log is added to the record of updates in\n"
         "$XDG_STATE_HOME/voltrim/updates.log (~/.local/state/voltrim/updates.log by default).\n"
         "\n"
         "With --json, neither the log nor a progress bar is shown: once every update has ended,\n"
         "standard output gets one JSON object. \"image\" is the image's absolute path; \"updates\" holds\n"
         "an object per charger: \"charger\", its path (null when no charger was found); \"outcome\",\n"
         "one of \"succeeded\", \"failed\", \"no_charger\", \"bad_image\" and \"incompatible\";\n"
         "\"failure\", the text of its last failure line, or null; \"started\" and \"ended\", local times\n"
         "in ISO 8601 with milliseconds and the offset from UTC; \"seconds\", the time between them;\n"
         "and \"log\", the lines of its log. \"updated\" and \"failed\" count the updates that succeeded\n"
         "and those that did not. Texts follow --lang; the outcomes do not.\n",
         runUpdate},
        {"pack",
         "pack --payload FILE.bin --model NAME --maker NAME --hw X.Y.Z --sw X.Y.Z -o FILE.prg",
         "build an image file from a payload",
         0,
         0,
         {{"payload", "FILE", "the bytes to write into the charger's flash"},
          {"model", "NAME", "the charger model the image is for (at most 20 bytes)"},
          {"maker", "NAME", "the charger's maker (at most 40 bytes)"},
          {"hw", "X.Y.Z", "hardware version: X and Y 0..255, Z 0..65535"},
          {"sw", "X.Y.Z", "software version: X and Y 0..255, Z 0..65535"},
          {"output", "FILE", "the image file to write (also -o FILE)"},
          {"load-address", "ADDRESS",
           "flash address of the payload (default 0x08008000, the only one an update takes)"},
          {"reserved0", "NUMBER", "header word at offset 0 (default 0)"},
          {"reserved16", "NUMBER", "header word at offset 16 (default 0)"}},
         "Writes a valid image: header, payload length and both CRCs are computed. A payload whose\n"
         "length is not a multiple of 16 is padded with 0xFF up to the next multiple, and the tool\n"
         "says so.\n",
         runPack},
    };
    return defs;
}

// "  --name VALUE" in a column of its own, the help wrapped beside it.
QString optionLine(const OptionDef& o) {
    constexpr int column = 32;
    constexpr int width = 100;
    QString head = QStringLiteral("  --") + QLatin1String(o.name);
    if (o.value)
        head += QLatin1Char(' ') + QLatin1String(o.value);
    QString text = head.size() < column ? head.leftJustified(column)
                                        : head + QLatin1Char('\n') + QString(column, QLatin1Char(' '));
    int used = column;
    bool first = true;
    for (const QString& word : QString::fromLatin1(o.help).split(QLatin1Char(' '))) {
        if (!first && used + 1 + word.size() > width) {
            text += QLatin1Char('\n') + QString(column, QLatin1Char(' '));
            used = column;
            first = true;
        }
        if (!first) {
            text += QLatin1Char(' ');
            ++used;
        }
        text += word;
        used += word.size();
        first = false;
    }
    return text + QLatin1Char('\n');
}

QString commandHelp(const CommandDef& c) {
    QString text = QStringLiteral("Usage: voltrim-cli ") + QLatin1String(c.synopsis) +
                   QStringLiteral("\n\n") + QLatin1String(c.details) + QStringLiteral("\nOptions:\n");
    for (const OptionDef& o : c.options)
        text += optionLine(o);
    text += optionLine({"help", nullptr, "show this help"});
    return text + QLatin1Char('\n') + QLatin1String(EXIT_CODES);
}

const char* const GENERAL_INTRO =
    "Replaces the firmware of Orvik chargers in their boot loader, one or a whole bench at once,\n"
    "with the same update as the Voltrim window.\n";
const char* const COMMAND_HELP_HINT = "Run 'voltrim-cli COMMAND --help' for a command's options.\n";
const char* const UDEV_NOTE =
    "On Linux the charger's node /dev/hidrawN needs the udev rule 70-voltrim-charger.rules for a\n"
    "user other than root; 'voltrim-cli list' says how to install it when it is missing.\n";

QString generalHelp() {
    QString text = QStringLiteral("Usage: voltrim-cli COMMAND [OPTIONS]\n\n") + QLatin1String(GENERAL_INTRO) +
                   QStringLiteral("\nCommands:\n");
    for (const CommandDef& c : commands())
        text += QStringLiteral("  ") + QString::fromLatin1(c.name).leftJustified(10) +
                QLatin1String(c.summary) + QLatin1Char('\n');
    text += QLatin1Char('\n') + QLatin1String(COMMAND_HELP_HINT) + QLatin1Char('\n');
    text += QLatin1String(EXIT_CODES);
    text += QLatin1Char('\n') + QLatin1String(UDEV_NOTE);
    return text;
}

// Help text as roff: backslashes and minus signs escaped, and no line that
// roff would take for a request.
QString roffText(const QString& text) {
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\e"))
        .replace(QLatin1Char('-'), QStringLiteral("\\-"));
    QStringList lines = escaped.split(QLatin1Char('\n'));
    for (QString& line : lines)
        if (line.startsWith(QLatin1Char('.')) || line.startsWith(QLatin1Char('\'')))
            line.prepend(QStringLiteral("\\&"));
    return lines.join(QLatin1Char('\n'));
}

// Paragraphs of help text (separated by empty lines) as roff paragraphs.
QString roffParagraphs(const QString& text) {
    QString roff;
    for (const QString& paragraph : text.trimmed().split(QStringLiteral("\n\n")))
        roff += QStringLiteral(".PP\n") + roffText(paragraph.trimmed()) + QLatin1Char('\n');
    return roff;
}

} // namespace

QString cliManPage(const QString& date) {
    QString page =
        QStringLiteral(".\\\" voltrim-cli(1), written by the build from voltrim-cli's own help.\n") +
        QStringLiteral(".TH VOLTRIM\\-CLI 1 \"%1\" \"Voltrim %2\" \"User Commands\"\n")
            .arg(date, QLatin1String(VOLTRIM_VERSION)) +
        QStringLiteral(".nh\n.ad l\n.SH NAME\nvoltrim\\-cli \\- update the firmware of Orvik USB battery "
                       "chargers from a script or a terminal\n.SH SYNOPSIS\n"
                       ".B voltrim\\-cli\nCOMMAND [OPTIONS]\n.br\n");
    for (const CommandDef& c : commands())
        page += QStringLiteral(".B voltrim\\-cli\n") + roffText(QLatin1String(c.synopsis)) +
                QStringLiteral("\n.br\n");
    page += QStringLiteral(".B voltrim\\-cli \\-\\-help\n.br\n.B voltrim\\-cli \\-\\-version\n");
    page += QStringLiteral(".SH DESCRIPTION\n") + roffParagraphs(QLatin1String(GENERAL_INTRO)) +
            roffParagraphs(QLatin1String(COMMAND_HELP_HINT));
    page += QStringLiteral(".SH COMMANDS\n");
    for (const CommandDef& c : commands()) {
        page += QStringLiteral(".SS ") + QLatin1String(c.name) + QLatin1Char('\n') +
                roffParagraphs(QLatin1String(c.summary)) + QStringLiteral(".PP\n.B voltrim\\-cli\n") +
                roffText(QLatin1String(c.synopsis)) + QLatin1Char('\n') +
                roffParagraphs(QLatin1String(c.details)) + QStringLiteral(".PP\nOptions:\n");
        std::vector<OptionDef> options = c.options;
        options.push_back({"help", nullptr, "show this help"});
        for (const OptionDef& o : options) {
            page += QStringLiteral(".TP\n\\fB") + roffText(QStringLiteral("--") + QLatin1String(o.name)) +
                    QStringLiteral("\\fR");
            if (o.value)
                page += QStringLiteral(" \\fI") + roffText(QLatin1String(o.value)) + QStringLiteral("\\fR");
            page += QLatin1Char('\n') + roffText(QLatin1String(o.help)) + QLatin1Char('\n');
        }
    }
    page += QStringLiteral(".SH \"EXIT STATUS\"\n");
    for (const QString& line : QString::fromLatin1(EXIT_CODES).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // "  N  meaning" lines become a list; the heading is the section's.
        if (line.endsWith(QLatin1Char(':')))
            continue;
        if (line.startsWith(QStringLiteral("  ")) && line.size() > 5 && line.at(2).isDigit())
            page += QStringLiteral(".TP\n.B ") + line.at(2) + QLatin1Char('\n') + roffText(line.mid(5)) +
                    QLatin1Char('\n');
        else
            page += QStringLiteral(".PP\n") + roffText(line) + QLatin1Char('\n');
    }
    page += QStringLiteral(
        ".SH FILES\n"
        ".TP\n.I $XDG_STATE_HOME/voltrim/updates.log\n"
        "The record of updates (\\fI~/.local/state/voltrim/updates.log\\fR when \\fBXDG_STATE_HOME\\fR "
        "is not set).\n"
        ".TP\n.I /usr/lib/udev/rules.d/70\\-voltrim\\-charger.rules\n"
        "Gives the user logged in at the machine read and write access to the charger's node.\n");
    page += QStringLiteral(".SH NOTES\n") + roffParagraphs(QLatin1String(UDEV_NOTE));
    page += QStringLiteral(".SH \"SEE ALSO\"\n.BR voltrim (1)\n");
    return page;
}

namespace {

bool usageError(Console& console, const CommandDef* c, const QString& message) {
    printError(console, (c ? QLatin1String(c->name) + QStringLiteral(": ") : QString()) + message);
    console.err(QStringLiteral("Try 'voltrim-cli ") +
                (c ? QLatin1String(c->name) + QLatin1Char(' ') : QString()) + QStringLiteral("--help'.\n"));
    return false;
}

const OptionDef* findOption(const CommandDef& c, const QString& name) {
    for (const OptionDef& o : c.options)
        if (name == QLatin1String(o.name))
            return &o;
    return nullptr;
}

bool parseOptions(Console& console, const CommandDef& c, const QStringList& args, CommandLine& line) {
    bool onlyPositional = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (onlyPositional || a == QLatin1String("-") || !a.startsWith(QLatin1Char('-'))) {
            line.positional << a;
            continue;
        }
        if (a == QLatin1String("--")) {
            onlyPositional = true;
            continue;
        }
        QString name;
        QString value;
        bool hasValue = false;
        if (a == QLatin1String("-o")) {
            name = QStringLiteral("output");
        } else if (a == QLatin1String("-h")) {
            name = QStringLiteral("help");
        } else if (a.startsWith(QLatin1String("--"))) {
            name = a.mid(2);
            const int eq = name.indexOf(QLatin1Char('='));
            if (eq >= 0) {
                value = name.mid(eq + 1);
                name = name.left(eq);
                hasValue = true;
            }
        } else {
            return usageError(console, &c, QStringLiteral("unknown option '%1'").arg(a));
        }
        if (name == QLatin1String("help")) {
            line.flags << name;
            continue;
        }
        const OptionDef* option = findOption(c, name);
        if (option == nullptr)
            return usageError(console, &c, QStringLiteral("unknown option '%1'").arg(a));
        if (line.has(name))
            return usageError(console, &c, QStringLiteral("option --%1 given twice").arg(name));
        if (option->value == nullptr) {
            if (hasValue)
                return usageError(console, &c, QStringLiteral("option --%1 takes no value").arg(name));
            line.flags << name;
            continue;
        }
        if (!hasValue) {
            if (i + 1 >= args.size())
                return usageError(
                    console, &c,
                    QStringLiteral("option --%1 needs %2").arg(name, QLatin1String(option->value)));
            value = args[++i];
        }
        line.values.insert(name, value);
    }
    if (line.flags.contains(QStringLiteral("help")))
        return true;
    if (line.positional.size() < c.minPositional)
        return usageError(console, &c, QStringLiteral("the image FILE is missing"));
    if (line.positional.size() > c.maxPositional)
        return usageError(console, &c,
                          QStringLiteral("unexpected argument '%1'").arg(line.positional.last()));
    return true;
}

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

bool buildBench(Console& console, const CommandDef& c, const QString& chargers, SimulatedSystem& system) {
    bool isNumber = false;
    const int count = chargers.toInt(&isNumber);
    if (isNumber) {
        if (count < 0 || count > MAX_SIMULATED_CHARGERS)
            return usageError(
                console, &c,
                QStringLiteral("--simulated-charger takes 0 to %1 chargers").arg(MAX_SIMULATED_CHARGERS));
        for (int i = 0; i < count; ++i)
            system.bench.add(SimChargerKind::Healthy);
        return true;
    }
    const QStringList kinds = chargers.split(QLatin1Char(','));
    if (kinds.size() > MAX_SIMULATED_CHARGERS)
        return usageError(console, &c, QStringLiteral("too many simulated chargers"));
    for (const QString& name : kinds) {
        SimChargerKind kind;
        if (!simChargerKindByName(name.toStdString(), kind))
            return usageError(console, &c,
                              QStringLiteral("unknown kind of simulated charger '%1' (one of %2)")
                                  .arg(name, QLatin1String(simChargerKindNames())));
        system.bench.add(kind);
    }
    return true;
}

} // namespace

StdConsole::StdConsole() {
#if defined(__unix__)
    terminal = ::isatty(STDOUT_FILENO) == 1;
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
               SetConsoleOutputCP(CP_UTF8);
#else
    terminal = false;
#endif
}

void StdConsole::out(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void StdConsole::err(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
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

void printError(Console& console, const QString& message) {
    console.err(QStringLiteral("voltrim-cli: ") + message + QLatin1Char('\n'));
}

int runCli(const QStringList& args, Console& console, ChargerSystem* system) {
    if (args.isEmpty()) {
        console.err(generalHelp());
        return EXIT_USAGE;
    }
    const QString& first = args.first();
    if (first == QLatin1String("--help") || first == QLatin1String("-h") || first == QLatin1String("help")) {
        console.out(generalHelp());
        return EXIT_OK;
    }
    if (first == QLatin1String("--version")) {
        console.out(QStringLiteral("voltrim-cli " VOLTRIM_VERSION "\n"));
        return EXIT_OK;
    }
    const CommandDef* command = nullptr;
    for (const CommandDef& c : commands())
        if (first == QLatin1String(c.name))
            command = &c;
    if (command == nullptr) {
        usageError(console, nullptr, QStringLiteral("unknown command '%1'").arg(first));
        return EXIT_USAGE;
    }

    CommandLine line;
    line.command = first;
    if (!parseOptions(console, *command, args.mid(1), line))
        return EXIT_USAGE;
    if (line.flags.contains(QStringLiteral("help"))) {
        console.out(commandHelp(*command));
        return EXIT_OK;
    }

    const QString lang =
        line.has(QStringLiteral("lang")) ? line.value(QStringLiteral("lang")) : QStringLiteral("en");
    if (lang != QLatin1String("en") && lang != QLatin1String("zh")) {
        usageError(console, command, QStringLiteral("--lang takes en or zh, not '%1'").arg(lang));
        return EXIT_USAGE;
    }
    textTable.setLanguage(lang == QLatin1String("zh") ? 1 : 0);

    MachineSystem machine;
    SimulatedSystem simulated;
    ChargerSystem* source = system ? system : &machine;
    if (system == nullptr && line.has(QStringLiteral("simulated-charger"))) {
        if (!buildBench(console, *command, line.value(QStringLiteral("simulated-charger")), simulated))
            return EXIT_USAGE;
        source = &simulated;
    }
    Context context{console, *source, line};
    const int refused = context.inputs.open(console, line);
    if (refused != EXIT_OK)
        return refused;
    return command->run(context);
}
