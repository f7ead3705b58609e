// voltrim-cli's commands and options, their help, the manual page, and the
// parsing of a command line with CLI11.
#include "commandline.h"

#include "cli.h"
#include "commands.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <string>

#ifndef VOLTRIM_VERSION
// Stands in when the build defines no version. It has to stay a string literal, because
// versionText joins it to its neighbours at compile time.
#define VOLTRIM_VERSION "unknown"
#endif

namespace {

// Each OptionDef gives the long name, the one-letter name or '\0', the placeholder of its value,
// and the help. A null placeholder makes the option a flag: parseCommandLine then registers it
// without a value and files it under flags instead of values. The options shared by several
// commands stand here so that their help reads the same everywhere.
const OptionDef LANG_OPTION{"lang", '\0', "en|zh", "language of the charger's log texts (default en)"};
const OptionDef SIM_OPTION{
    "simulated-charger", '\0', "N|KIND,...",
    "talk to N simulated chargers instead of the machine's HID interfaces (for trying the tool and for "
    "tests; nothing real is touched). KIND is ok, late, other-model, erase-fails, not-in-boot, no-access, "
    "in-use or "
    "two-collections"};
const OptionDef DEVICE_OPTION{"device", '\0', "PATH",
                              "the charger at PATH (as list shows it) instead of the first one"};
const OptionDef WAIT_OPTION{"wait", '\0', "SECONDS", "wait up to SECONDS for a charger to appear"};
// parseCommandLine finds this option by its name "json" to decide whether a command's usage errors
// also go out as JSON. The help says "above" because commandHelp prints a command's details before
// its options.
const OptionDef JSON_OPTION{"json", '\0', nullptr,
                            "print one JSON document on standard output instead of the text (its fields are "
                            "above; docs/voltrim-cli.schema.json is its schema)"};
// The help and the manual page print long names only, so a one-letter name has to be mentioned in
// the help text itself, as "also -q" does here.
const OptionDef QUIET_OPTION{"quiet", 'q', nullptr, "print only the outcome line (also -q)"};
const OptionDef VERBOSE_OPTION{
    "verbose", 'v', nullptr,
    "also print each report exchanged with the charger, with its time, on standard "
    "error (also -v)"};
const OptionDef VERSION_OPTION{"version", '\0', nullptr, "print the version and end"};
const OptionDef HELP_OPTION{"help", 'h', nullptr, "show this help"};

#ifdef _WIN32
// A literal, so that the preprocessor can join it into the help texts below. The doubled
// backslashes are single ones in the text, and roffText escapes them again for the manual page.
#define VOLTRIM_RECORD_FILE "%LOCALAPPDATA%\\Voltrim\\updates.log"
#else
#define VOLTRIM_RECORD_FILE                                                                                  \
    "$XDG_STATE_HOME/voltrim/updates.log (~/.local/state/voltrim/updates.log by default)"
#endif

#ifdef _WIN32
#define VOLTRIM_STOP_KEYS "Ctrl+C, Ctrl+Break, closing the console, logging off or shutting down"
// Each code is 128 plus the signal's number: 128 + 2 = 130 for Ctrl+C, 128 + 21 = 149 for
// Ctrl+Break and 128 + 1 = 129 for the rest.
#define VOLTRIM_STOP_CODES "130 for Ctrl+C, 149 for Ctrl+Break, 129 for the others"
#else
#define VOLTRIM_STOP_KEYS "SIGINT (Ctrl+C), SIGTERM or SIGHUP"
// 128 + 2 = 130, 128 + 15 = 143 and 128 + 1 = 129. These are written out by hand, so they have to
// be kept in step with EXIT_SIGNAL_BASE.
#define VOLTRIM_STOP_CODES "130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP"
#endif

// The layout matters as well as the words: cliManPage takes these lines apart by position. A code
// is two spaces, one digit, two spaces and the meaning, and the heading is known by its final
// colon. The numbers repeat those of CliExit.
const char* const EXIT_CODES =
    "Exit codes:\n"
    "  0  success; for update, every update succeeded\n"
    "  1  the update failed while it ran, or the command could not finish\n"
    "  2  the command line was not understood\n"
    "  3  no charger found, or its node could not be opened\n"
    "  4  bad image: it cannot be read or fails its check\n"
    "  5  incompatible charger: the image is not made for it\n"
    "With several chargers, update exits with the first of 1, 5, 4, 3 that any of them ended with.\n"
    "An update stopped by " VOLTRIM_STOP_KEYS " ends at its next wait, is recorded as stopped, and\n"
    "the tool exits with 128 plus the signal's number (" VOLTRIM_STOP_CODES ").\n"
    "A second one ends the tool at once.\n";

} // namespace

// The one table behind the general help, each command's help, the manual page and the parser; its
// order is the order in which they list the commands. An entry holds name, synopsis, summary,
// least and greatest number of positional arguments, options, details and the function to run. It
// is built on the first call and never changed afterwards, so a ParsedLine can keep a pointer to
// an entry for as long as the process runs.
const std::vector<CommandDef>& commands() {
    static const std::vector<CommandDef> defs = {
        {"list",
         "list",
         "list every charger interface attached",
         0,
         0,
         {JSON_OPTION, SIM_OPTION, VERSION_OPTION},
         "Lists every HID interface with the charger's IDs (USB 0483:5750) and its boot loader's usage\n"
         "(page 008c, usage 0006), one line each: path, IDs, usage, report lengths. An interface that\n"
         "cannot be opened is marked, and standard error says why; one that another program holds is\n"
         "marked as in use. Where the system refused access, standard error names the udev rule that\n"
         "gives the charger to the user at the machine and how to install it.\n"
         "Exits with 0 when at least one listed charger can be opened, else with 3.\n"
         "\n"
         "With --json, standard output is one JSON object whose array \"chargers\" holds an object per\n"
         "interface listed: \"path\"; \"vendor_id\", \"product_id\", \"usage_page\" and \"usage\", each as\n"
         "four hex digits; \"input_report_bytes\" and \"output_report_bytes\"; \"can_open\", false\n"
         "where the text says that it cannot be opened; and \"busy\", true where another program holds\n"
         "it. The usage and the report lengths of a node the system refused to open are unknown: null.\n",
         runList},
        {"info",
         "info [--device PATH] [--image FILE] [--wait SECONDS]",
         "ask a charger for its information record",
         0,
         0,
         {DEVICE_OPTION,
          {"image", '\0', "FILE", "also say whether FILE passes the charger's compatibility check"},
          WAIT_OPTION,
          LANG_OPTION,
          JSON_OPTION,
          QUIET_OPTION,
          VERBOSE_OPTION,
          SIM_OPTION,
          VERSION_OPTION},
         "Asks the charger for its information record and prints its model, maker, versions and boot\n"
         "mode, as the update's boot and device checks ask it. With --image, also says whether the\n"
         "image would pass the compatibility check, and if not, which rule fails and the two values it\n"
         "compared. Exits with 0, or 5 when the image is not for this charger.\n"
         "\n"
         "With --json, standard output is one JSON object. \"charger\" is null when no record came,\n"
         "else it holds \"path\", \"model\", \"maker\", \"hardware\", \"boot_loader\" and \"application\"\n"
         "(versions as X.Y.Z), \"boot_mode\" (a number) and \"in_boot_loader\" (true or false).\n"
         "\"failure\" is null, or the text of the failure line, such as \"No charger found\". With\n"
         "--image, \"image\" holds \"path\", \"compatible\" (true or false) and \"failure\": null, or why\n"
         "the image does not pass (the rule that fails, or what is wrong with the file). Texts follow\n"
         "--lang; each failure's \"failure_id\" and \"failure_facts\" do not.\n",
         runInfo},
        {"inspect",
         "inspect FILE",
         "show an image's summary and check it fully",
         1,
         1,
         {LANG_OPTION, JSON_OPTION, QUIET_OPTION, VERSION_OPTION},
         "Shows the image's summary as the window does after Open, its header fields, and the result\n"
         "of the full check that an update makes before it touches a charger. Needs no charger.\n"
         "A failed check also says on standard error what it found: the CRCs, sizes or load address\n"
         "it compared. Exits with 0 only when the full check passes, else with 4.\n"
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
          {"all", '\0', nullptr,
           "update every attached charger at the same time, one link each; a charger that another "
           "program holds is skipped"},
          WAIT_OPTION,
          LANG_OPTION,
          {"record", '\0', "FILE", "write every report that went out and came in, with times, to FILE"},
          JSON_OPTION,
          QUIET_OPTION,
          VERBOSE_OPTION,
          SIM_OPTION,
          VERSION_OPTION},
         "Runs the same update as the window: check the boot connection, load and check the image,\n"
         "check that the charger takes it, erase, write, verify and restart, with the same log.\n"
         "On a terminal it shows a progress bar with the stage and the percentage (one line per\n"
         "charger with --all, and a summary at the end); otherwise it prints the log as it comes.\n"
         "A failure that compared something (the image's model against the charger's, the CRCs of a\n"
         "damaged image, its load address) is also said on standard error, one line each.\n"
         "Every update's full log is added to the record of updates in\n" VOLTRIM_RECORD_FILE ".\n"
         "\n"
         "With --json, neither the log nor a progress bar is shown: once every update has ended,\n"
         "standard output gets one JSON object. \"image\" is the image's absolute path; \"updates\" holds\n"
         "an object per charger: \"charger\", its path (null when no charger was found); \"outcome\",\n"
         "one of \"succeeded\", \"failed\", \"no_charger\", \"bad_image\", \"incompatible\" and\n"
         "\"stopped\"; \"stage\", the stage it ended in; \"failure\", the text of its last failure line,\n"
         "or null; \"failure_id\", \"failure_detail\" and \"failure_facts\", why it failed; \"started\"\n"
         "and \"ended\", local times in ISO 8601 with milliseconds and the offset from UTC;\n"
         "\"seconds\", the time between them; and \"log\", the lines of its log. \"updated\" and\n"
         "\"failed\" count the updates that succeeded and those that did not. Texts follow --lang; the\n"
         "outcomes and ids do not.\n",
         runUpdate},
        {"pack",
         "pack --payload FILE.bin --model NAME --maker NAME --hw X.Y.Z --sw X.Y.Z -o FILE.prg",
         "build an image file from a payload",
         0,
         0,
         {{"payload", '\0', "FILE", "the bytes to write into the charger's flash"},
          {"model", '\0', "NAME", "the charger model the image is for (at most 20 bytes)"},
          {"maker", '\0', "NAME", "the charger's maker (at most 40 bytes)"},
          {"hw", '\0', "X.Y.Z", "hardware version: X and Y 0..255, Z 0..65535"},
          {"sw", '\0', "X.Y.Z", "software version: X and Y 0..255, Z 0..65535"},
          {"output", 'o', "FILE", "the image file to write (also -o FILE)"},
          {"load-address", '\0', "ADDRESS",
           "flash address of the payload (default 0x08008000, the only one an update takes)"},
          {"reserved0", '\0', "NUMBER", "header word at offset 0 (default 0)"},
          {"reserved16", '\0', "NUMBER", "header word at offset 16 (default 0)"},
          VERSION_OPTION},
         "Writes a valid image: header, payload length and both CRCs are computed. A payload whose\n"
         "length is not a multiple of 16 is padded with 0xFF up to the next multiple, and the tool\n"
         "says so.\n",
         runPack},
    };
    return defs;
}

namespace {

// "  --name VALUE" in a column of its own, the help wrapped beside it.
QString optionLine(const OptionDef& o) {
    // The help starts at column 32 and no line is filled beyond column 100, which leaves 68
    // characters for the text.
    constexpr int column = 32;
    constexpr int width = 100;
    QString head = QStringLiteral("  --") + QLatin1String(o.name);
    if (o.value)
        head += QLatin1Char(' ') + QLatin1String(o.value);
    // A head has to be shorter than the column so that at least one space parts it from the help.
    // "  --json" has 8 characters and is padded to 32; "  --simulated-charger N|KIND,..." has
    // exactly 32, so its help starts on the next line.
    QString text = head.size() < column ? head.leftJustified(column)
                                        : head + QLatin1Char('\n') + QString(column, QLatin1Char(' '));
    // The columns filled on the current line, the indent included, not the length of the whole
    // text.
    int used = column;
    bool first = true;
    for (const QString& word : QString::fromLatin1(o.help).split(QLatin1Char(' '))) {
        // The 1 is the space before the word: with 92 columns used, a word of 7 still fits (92 + 1
        // + 7 = 100) and one of 8 moves to the next line. The first word of a line is placed
        // whatever its length, since a new line would give it no more room.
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

// Adds --help to a copy of the command's options, so the table need not list it and it comes last
// in every list. The parser uses the same list as the help texts, so what is accepted and what is
// shown stay alike.
std::vector<OptionDef> withHelp(const CommandDef& c) {
    std::vector<OptionDef> options = c.options;
    options.push_back(HELP_OPTION);
    return options;
}

// Used by both generalHelp and the manual page's description, so it is kept as plain text;
// roffParagraphs escapes it for the page.
const char* const GENERAL_INTRO =
    "Replaces the firmware of Orvik chargers in their boot loader, one or a whole bench at once,\n"
    "with the same update as the Voltrim window.\n";
const char* const COMMAND_HELP_HINT = "Run 'voltrim-cli COMMAND --help' for a command's options.\n";
#ifdef _WIN32
const char* const SYSTEM_NOTE =
    "On Windows the charger needs no driver: its boot loader is a HID device. The record of updates\n"
    "is " VOLTRIM_RECORD_FILE ".\n";
#else
const char* const SYSTEM_NOTE =
    "On Linux the charger's node /dev/hidrawN needs the udev rule 70-voltrim-charger.rules for a\n"
    "user other than root; 'voltrim-cli list' says how to install it when it is missing.\n";
#endif

// Help text as roff: backslashes and minus signs escaped, and no line that
// roff would take for a request.
QString roffText(const QString& text) {
    QString escaped = text;
    // Backslashes go first. The other way round, the backslash put before a minus sign would
    // itself be escaped, and "-" would end as "\e-" instead of "\-".
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\e"))
        .replace(QLatin1Char('-'), QStringLiteral("\\-"));
    QStringList lines = escaped.split(QLatin1Char('\n'));
    // Roff reads a line that starts with a dot or an apostrophe as a request and would drop its
    // text from the page. The zero-width "\&" in front prevents that; it is added after the
    // escaping, so its own backslash stays as it is.
    for (QString& line : lines)
        if (line.startsWith(QLatin1Char('.')) || line.startsWith(QLatin1Char('\'')))
            line.prepend(QStringLiteral("\\&"));
    return lines.join(QLatin1Char('\n'));
}

// Paragraphs of help text (separated by empty lines) as roff paragraphs.
QString roffParagraphs(const QString& text) {
    // Single line breaks inside a paragraph are kept, as roff fills the lines itself. The outer
    // trim removes the line break that ends the help texts; the inner one removes what a run of
    // three or more line breaks leaves at the start of the next paragraph.
    QString roff;
    for (const QString& paragraph : text.trimmed().split(QStringLiteral("\n\n")))
        roff += QStringLiteral(".PP\n") + roffText(paragraph.trimmed()) + QLatin1Char('\n');
    return roff;
}

} // namespace

// The details already end in a line break, so the one before "Options:" makes an empty line. The
// options follow the details because the help of --json refers back to them.
QString commandHelp(const CommandDef& c) {
    QString text = QStringLiteral("Usage: voltrim-cli ") + QLatin1String(c.synopsis) +
                   QStringLiteral("\n\n") + QLatin1String(c.details) + QStringLiteral("\nOptions:\n");
    for (const OptionDef& o : withHelp(c))
        text += optionLine(o);
    return text + QLatin1Char('\n') + QLatin1String(EXIT_CODES);
}

// Serves two cases of parseCommandLine: as the answer to --help, and as the error text when there
// are no arguments at all.
QString generalHelp() {
    QString text = QStringLiteral("Usage: voltrim-cli COMMAND [OPTIONS]\n\n") + QLatin1String(GENERAL_INTRO) +
                   QStringLiteral("\nCommands:\n");
    // Names are padded to 10 characters: "inspect" has 7 and gets 3 spaces. A name of 10 or more
    // would run into its summary and needs a wider column.
    for (const CommandDef& c : commands())
        text += QStringLiteral("  ") + QString::fromLatin1(c.name).leftJustified(10) +
                QLatin1String(c.summary) + QLatin1Char('\n');
    text += QLatin1Char('\n') + QLatin1String(COMMAND_HELP_HINT) + QLatin1Char('\n');
    text += QLatin1String(EXIT_CODES);
    text += QLatin1Char('\n') + QLatin1String(SYSTEM_NOTE);
    return text;
}

QString versionText() {
    return QStringLiteral("voltrim-cli " VOLTRIM_VERSION "\n");
}

QString cliManPage(const QString& date) {
    // Two kinds of text meet in this page. The literals here are roff already, with their minus
    // signs escaped by hand, while text from the command table and the shared help constants goes
    // through roffText or roffParagraphs. Passing a literal through roffText would print its
    // markup, and adding help text without it could lose backslashes or whole lines.
    QString page =
        QStringLiteral(".\\\" voltrim-cli(1), written by the build from voltrim-cli's own help.\n") +
        QStringLiteral(".TH VOLTRIM\\-CLI 1 \"%1\" \"Voltrim %2\" \"User Commands\"\n")
            .arg(date, QLatin1String(VOLTRIM_VERSION)) +
        QStringLiteral(".nh\n.ad l\n.SH NAME\nvoltrim\\-cli \\- update the firmware of Orvik USB battery "
                       "chargers from a script or a terminal\n.SH SYNOPSIS\n"
                       ".B voltrim\\-cli\nCOMMAND [OPTIONS]\n.br\n");
    // The name is bold on its own line, the synopsis follows in the normal font, and ".br" ends
    // the line. Without it roff would run all the synopses together into one paragraph.
    for (const CommandDef& c : commands())
        page += QStringLiteral(".B voltrim\\-cli\n") + roffText(QLatin1String(c.synopsis)) +
                QStringLiteral("\n.br\n");
    page += QStringLiteral(".B voltrim\\-cli \\-\\-help\n.br\n.B voltrim\\-cli \\-\\-version\n");
    page += QStringLiteral(".SH DESCRIPTION\n") + roffParagraphs(QLatin1String(GENERAL_INTRO)) +
            roffParagraphs(QLatin1String(COMMAND_HELP_HINT));
    page += QStringLiteral(".SH COMMANDS\n");
    for (const CommandDef& c : commands()) {
        // The name goes in unescaped, which suits the present names, as none holds a minus sign or
        // a backslash.
        page += QStringLiteral(".SS ") + QLatin1String(c.name) + QLatin1Char('\n') +
                roffParagraphs(QLatin1String(c.summary)) + QStringLiteral(".PP\n.B voltrim\\-cli\n") +
                roffText(QLatin1String(c.synopsis)) + QLatin1Char('\n') +
                roffParagraphs(QLatin1String(c.details)) + QStringLiteral(".PP\nOptions:\n");
        for (const OptionDef& o : withHelp(c)) {
            // ".TP" takes the next line as the tag and the text after it as the indented body, so
            // name and value have to stay on one line: the name bold, the value in italics.
            page += QStringLiteral(".TP\n\\fB") + roffText(QStringLiteral("--") + QLatin1String(o.name)) +
                    QStringLiteral("\\fR");
            if (o.value)
                page += QStringLiteral(" \\fI") + roffText(QLatin1String(o.value)) + QStringLiteral("\\fR");
            page += QLatin1Char('\n') + roffText(QLatin1String(o.help)) + QLatin1Char('\n');
        }
    }
    page += QStringLiteral(".SH \"EXIT STATUS\"\n");
    // The same text as in --help, read line by line. Empty parts are skipped because the final
    // line break would otherwise leave one.
    for (const QString& line : QString::fromLatin1(EXIT_CODES).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // "  N  meaning" lines become a list; the heading is the section's.
        if (line.endsWith(QLatin1Char(':')))
            continue;
        // In "  4  bad image: ..." the digit is at index 2 and the meaning starts at index 5. The
        // size is tested first so that at(2) stays within the line. The pattern has room for one
        // digit only: a code of 10 or more would lose its second digit.
        if (line.startsWith(QStringLiteral("  ")) && line.size() > 5 && line.at(2).isDigit())
            page += QStringLiteral(".TP\n.B ") + line.at(2) + QLatin1Char('\n') + roffText(line.mid(5)) +
                    QLatin1Char('\n');
        else
            page += QStringLiteral(".PP\n") + roffText(line) + QLatin1Char('\n');
    }
    // Fixed text, not taken from the table: the path of the record repeats VOLTRIM_RECORD_FILE and
    // the name of the rule repeats SYSTEM_NOTE, so a change to either has to be made here too.
    page += QStringLiteral(
        ".SH FILES\n"
        ".TP\n.I $XDG_STATE_HOME/voltrim/updates.log\n"
        "The record of updates (\\fI~/.local/state/voltrim/updates.log\\fR when \\fBXDG_STATE_HOME\\fR "
        "is not set). Control characters in its fields are written as escapes.\n"
        ".TP\n.I /usr/lib/udev/rules.d/70\\-voltrim\\-charger.rules\n"
        "Gives the user logged in at the machine read and write access to the charger's node.\n");
    page += QStringLiteral(".SH NOTES\n") + roffParagraphs(QLatin1String(SYSTEM_NOTE));
    page += QStringLiteral(".SH \"SEE ALSO\"\n.BR voltrim (1)\n");
    return page;
}

namespace {

// c is null when no command was recognised; the message then has no prefix and the hint points to
// the general help. With update as the command, the text becomes "update: unknown option '--x'".
// The hint is never empty, and runCli relies on that: an empty hint means to it that no arguments
// were given and that the text is the general help. The json field is left for parseCommandLine to
// set.
ParsedLine usageError(const CommandDef* c, const QString& message) {
    ParsedLine p;
    p.kind = ParsedLine::Kind::UsageError;
    p.command = c;
    p.text = (c ? QLatin1String(c->name) + QStringLiteral(": ") : QString()) + message;
    p.hint = QStringLiteral("Try 'voltrim-cli ") +
             (c ? QLatin1String(c->name) + QLatin1Char(' ') : QString()) + QStringLiteral("--help'.");
    return p;
}

std::string longName(const OptionDef& o) {
    return std::string("--") + o.name;
}

// CLI11's name for an option: "-o,--output".
std::string cliName(const OptionDef& o) {
    return o.shortName ? std::string("-") + o.shortName + "," + longName(o) : longName(o);
}

// An option that takes a value and stands last, or as "--name=" with nothing
// after the sign: CLI11 would refuse it without saying which.
const OptionDef* valueMissing(const std::vector<OptionDef>& options, const std::vector<std::string>& args) {
    // The result points into options, so it is valid only as long as the caller's vector. Null
    // means that nothing was found here; an option with another word after it is left to CLI11.
    for (size_t i = 0; i < args.size(); ++i) {
        // What follows "--" is no longer an option, even if it looks like one.
        if (args[i] == "--")
            break;
        for (const OptionDef& o : options) {
            if (!o.value)
                continue;
            const bool named =
                args[i] == longName(o) || (o.shortName && args[i] == std::string("-") + o.shortName);
            // "update a.prg --wait" matches the first half, as --wait is the last argument;
            // "--wait=" matches the second wherever it stands.
            if ((named && i + 1 == args.size()) || args[i] == longName(o) + "=")
                return &o;
        }
    }
    return nullptr;
}

} // namespace

ParsedLine parseCommandLine(const QStringList& args) {
    // Looked up in the raw arguments before anything is parsed, so that a line which fails to
    // parse can still be answered with a JSON document.
    const bool json = args.contains(QStringLiteral("--json"));
    if (args.isEmpty()) {
        ParsedLine p;
        p.kind = ParsedLine::Kind::UsageError;
        p.text = generalHelp();
        p.json = json;
        return p;
    }
    // The command has to come first. An option before it is taken for a command's name: "--json
    // list" ends as "unknown command '--json'".
    const QString& first = args.first();
    if (first == QLatin1String("--help") || first == QLatin1String("-h") || first == QLatin1String("help")) {
        ParsedLine p;
        p.kind = ParsedLine::Kind::Help;
        p.text = generalHelp();
        return p;
    }
    if (first == QLatin1String("--version")) {
        ParsedLine p;
        p.kind = ParsedLine::Kind::Version;
        p.text = versionText();
        return p;
    }
    const CommandDef* command = nullptr;
    for (const CommandDef& c : commands())
        if (first == QLatin1String(c.name))
            command = &c;
    if (command == nullptr) {
        ParsedLine p = usageError(nullptr, QStringLiteral("unknown command '%1'").arg(first));
        // No command is known here, so there is no option list to check --json against, and its
        // mere presence is enough.
        p.json = json;
        return p;
    }
    // The parsing sits in a lambda so that each of its returns, errors included, comes back to the
    // one place below where json is set.
    ParsedLine parsed = [&]() -> ParsedLine {
        // This vector, values and added run in parallel: index i means the same option in all
        // three.
        const std::vector<OptionDef> options = withHelp(*command);
        std::vector<std::string> rest;
        // Starts at 1, because argument 0 is the command's name.
        for (int i = 1; i < args.size(); ++i)
            rest.push_back(args[i].toStdString());
        // This check comes before --help is looked at, so "update --help --wait" is a usage error
        // too.
        if (const OptionDef* o = valueMissing(options, rest))
            return usageError(
                command,
                QStringLiteral("option --%1 needs %2").arg(QLatin1String(o->name), QLatin1String(o->value)));

        CLI::App app;
        // Called without arguments, this removes CLI11's built-in help flag. The table's own -h
        // and --help would clash with it when they are added below, and help is to be answered
        // with commandHelp.
        app.set_help_flag();
        // Unknown arguments are then collected in remaining() instead of making the parse fail, so
        // they can be named in this tool's own words below.
        app.allow_extras(true);
        // Sized once, before the loop: CLI11 keeps a reference to each element and writes to it
        // during the parse, so the vector must not grow or move after that.
        std::vector<std::string> values(options.size());
        std::vector<CLI::Option*> added;
        for (size_t i = 0; i < options.size(); ++i) {
            const OptionDef& o = options[i];
            // TakeLast keeps CLI11 from refusing a repeated value option itself. The value it
            // picks is never used, because the count below turns the repetition into an error that
            // names the option.
            if (o.value)
                added.push_back(app.add_option(cliName(o), values[i])
                                    ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast));
            else
                added.push_back(app.add_flag(cliName(o)));
        }
        std::vector<std::string> positional;
        app.add_option("arguments", positional);
        // CLI11's parse of a vector takes the arguments from the back, so they go in reversed:
        // "a.prg --wait 5" becomes "5", "--wait", "a.prg".
        std::vector<std::string> reversed(rest.rbegin(), rest.rend());
        try {
            app.parse(reversed);
        } catch (const CLI::ParseError& e) {
            return usageError(command, QString::fromStdString(e.what()));
        }
        // Of the arguments CLI11 did not place, the "--" mark is dropped, one that starts with a
        // minus sign is an unknown option, and the rest count as positional, so that the limits
        // below apply to them too.
        for (const std::string& extra : app.remaining()) {
            if (extra == "--")
                continue;
            if (!extra.empty() && extra[0] == '-')
                return usageError(command,
                                  QStringLiteral("unknown option '%1'").arg(QString::fromStdString(extra)));
            positional.push_back(extra);
        }

        ParsedLine p;
        p.kind = ParsedLine::Kind::Run;
        p.command = command;
        p.line.command = QLatin1String(command->name);
        // Options are stored under their long name, whichever form was typed: -q arrives as
        // "quiet". One that was not given gets no entry. Values are handed on as text, unchecked;
        // runCli, for instance, tests that of --lang.
        for (size_t i = 0; i < options.size(); ++i) {
            const OptionDef& o = options[i];
            if (added[i]->count() == 0)
                continue;
            if (added[i]->count() > 1)
                return usageError(command,
                                  QStringLiteral("option --%1 given twice").arg(QLatin1String(o.name)));
            if (o.value)
                p.line.values.insert(QLatin1String(o.name), QString::fromStdString(values[i]));
            else
                p.line.flags << QLatin1String(o.name);
        }
        for (const std::string& a : positional)
            p.line.positional << QString::fromStdString(a);
        // Tested before the number of positional arguments, so that "update --help" works without
        // a FILE. When both are given, help wins over version.
        if (p.line.flags.contains(QStringLiteral("help"))) {
            p.kind = ParsedLine::Kind::Help;
            p.text = commandHelp(*command);
            return p;
        }
        if (p.line.flags.contains(QStringLiteral("version"))) {
            p.kind = ParsedLine::Kind::Version;
            p.text = versionText();
            return p;
        }
        // The wording fits the commands that need an argument now, inspect and update, which both
        // take an image. A command that needs something else would need a message of its own.
        if (p.line.positional.size() < command->minPositional)
            return usageError(command, QStringLiteral("the image FILE is missing"));
        if (p.line.positional.size() > command->maxPositional)
            return usageError(command,
                              QStringLiteral("unexpected argument '%1'").arg(p.line.positional.last()));
        return p;
    }();
    // --json counts only for a command that has the option. "pack --json" is an unknown option,
    // and its error comes as text alone.
    parsed.json = json && std::any_of(command->options.begin(), command->options.end(),
                                      [](const OptionDef& o) { return std::string(o.name) == "json"; });
    return parsed;
}
