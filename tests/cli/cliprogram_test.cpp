// The built voltrim-cli as a user runs it: each row is a command line against
// simulated chargers (one, several, none) or image files, with the exit code,
// the lines standard output must show in that order, and what standard error
// must say.
#include "cliprogram.h"
#include "framecodec.h"
#include "prgimage.h"
#include "reporttranscript.h"
#include "updatelog.h"

#include <QFile>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// The marks of the log's lines, from the one place that defines them.
const std::string START = LOG_START_MARK;
const std::string FAILED = LOG_FAILURE_MARK;
const std::string DONE = LOG_SUCCESS_MARK;

// One command line with what must come of it. The output is checked for what is listed, not for
// being equal to it: other lines may stand between, before or after the expected ones, so a row
// names only those that matter to it.
struct CliCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> outLines; // whole lines of standard output, in this order
    std::vector<std::string> errHas;   // texts standard error must contain
};

// GoogleTest finds this by the namespace of its argument, so it has to stay in the namespace of
// CliCase. Without it a failed row would be shown as the raw bytes of the struct.
void PrintTo(const CliCase& c, std::ostream* os) {
    *os << c.name;
}

// CliProgram is already a Test, so only the parameter interface is added. TestWithParam would
// bring in a second Test base.
class CliRows : public CliProgram, public ::testing::WithParamInterface<CliCase> {};

// Walks through the output once, with a position that only moves forward. For output A, B, C and
// the expected lines A, C, the position goes to 1 after A, skips B, finds C at 2 and ends at 3.
// Expected in the order C, A, the second line would be reported, because A lies behind the
// position by then.
TEST_P(CliRows, ExitCodeAndOutput) {
    const CliCase& c = GetParam();
    const Result r = run(c.args);
    // The whole output goes into the failure messages, since a missing line is hard to explain
    // without the lines around it.
    std::string shown;
    for (const std::string& line : r.out)
        shown += line + "\n";
    EXPECT_EQ(r.exitCode, c.exitCode) << shown << r.err;
    size_t at = 0;
    // Taken by value because the placeholder is replaced in it, while the row itself is const and
    // keeps its "{dir}".
    for (std::string expected : c.outLines) {
        // The folder has a new name in each run, so the table can only hold the placeholder. 5 is
        // the length of "{dir}", and the search repeats until none is left in the line.
        for (size_t d = expected.find("{dir}"); d != std::string::npos; d = expected.find("{dir}"))
            expected.replace(d, 5, dir.path().toStdString());
        // Whole lines are compared, with their leading spaces. A part of a line, or a line with
        // more text behind it, is no match.
        while (at < r.out.size() && r.out[at] != expected)
            ++at;
        // Once a line is not found the position stands at the end, so the expected lines after it
        // are reported too. The first message is the one to read.
        EXPECT_LT(at, r.out.size()) << "missing or out of order: \"" << expected << "\"\n" << shown;
        // Steps past the line just matched, so that a line expected twice must also be printed
        // twice. InspectGood relies on this for its two empty lines.
        if (at < r.out.size())
            ++at;
    }
    // Unlike the lines above, these are parts of the text, may come in any order, and are searched
    // as written: "{dir}" is not replaced in them.
    for (const std::string& expected : c.errHas)
        EXPECT_NE(r.err.find(expected), std::string::npos) << "standard error lacks \"" << expected << "\"\n"
                                                           << r.err;
    // The GNU C++ runtime prints this when an exception leaves the program uncaught. It is checked
    // for each row, whatever else the row expects.
    EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
}

// The log of one update that goes through, shared by the rows that differ only in how the charger
// is found. It is built from the marks above and used by the table below; within one file such
// objects are initialized from top to bottom, so the three must keep this order.
const std::vector<std::string> SUCCESS_LOG = {START + "Check boot connect",
                                              START + "Get device information",
                                              DONE + "HW Ver1.0.0,App Ver1.2.3,Boot Ver1.0.0",
                                              START + "Write application data",
                                              START + "Check download data",
                                              START + "Reboot to app",
                                              DONE + "Upgrade successful"};

const std::string RULE = "70-voltrim-charger.rules";
// The part of a list line that is the same for each simulated charger. It begins with two spaces
// because the rows put the charger's name directly before it, and some add a state such as "
// (cannot be opened)" behind it.
const std::string LIST_LINE = "  0483:5750  usage 008c:0006  input 65 bytes  output 65 bytes";

// The exit codes in these rows: 0 for success, 1 for an update that failed on the way, 2 for the
// command line, 3 for no usable charger, 4 for a bad image, 5 for an incompatible one. With --all,
// one incompatible charger beside a good one gives 5, but 1 when another charger fails its erase
// as well. The sizes of the pack rows belong together: 2040 bytes of payload are padded to 2048,
// the next multiple of 16, and a header of 92 bytes makes 2140.
const CliCase CLI_CASES[] = {
    // Help and command-line errors.
    {"Help",
     {"--help"},
     0,
     {"Usage: voltrim-cli COMMAND [OPTIONS]", "  5  incompatible charger: the image is not made for it"},
     {}},
    {"HelpOfList",
     {"list", "--help"},
     0,
     {"Usage: voltrim-cli list", "  3  no charger found, or its node could not be opened"},
     {}},
    {"HelpOfInfo",
     {"info", "-h"},
     0,
     {"Usage: voltrim-cli info [--device PATH] [--image FILE] [--wait SECONDS]"},
     {}},
    {"HelpOfInspect", {"inspect", "--help"}, 0, {"Usage: voltrim-cli inspect FILE"}, {}},
    {"HelpOfUpdate",
     {"update", "--help"},
     0,
     {"Usage: voltrim-cli update FILE [--device PATH | --all] [--wait SECONDS] [--lang en|zh] [--record "
      "FILE]"},
     {}},
    {"HelpOfPack",
     {"pack", "--help"},
     0,
     {"Usage: voltrim-cli pack --payload FILE.bin --model NAME --maker NAME --hw X.Y.Z --sw X.Y.Z -o "
      "FILE.prg"},
     {}},
    {"NoCommand", {}, 2, {}, {"Usage: voltrim-cli COMMAND"}},
    {"UnknownCommand", {"flash"}, 2, {}, {"voltrim-cli: unknown command 'flash'"}},
    {"UnknownOption",
     {"list", "--fast"},
     2,
     {},
     {"voltrim-cli: list: unknown option '--fast'", "Try 'voltrim-cli list --help'."}},
    {"OptionWithoutValue", {"update", "{dir}/good.prg", "--wait"}, 2, {}, {"option --wait needs SECONDS"}},
    {"UpdateWithoutImage",
     {"update", "--simulated-charger", "1"},
     2,
     {},
     {"update: the image FILE is missing"}},
    {"UpdateTwoImages", {"update", "a.prg", "b.prg"}, 2, {}, {"unexpected argument 'b.prg'"}},
    {"BadLanguage", {"update", "{dir}/good.prg", "--lang", "fr"}, 2, {}, {"--lang takes en or zh, not 'fr'"}},
    {"BadWait", {"update", "{dir}/good.prg", "--wait", "soon"}, 2, {}, {"--wait takes a whole number"}},
    {"AllAndDevice",
     {"update", "{dir}/good.prg", "--all", "--device", "x"},
     2,
     {},
     {"--all and --device exclude each other"}},
    {"UnknownSimulatedKind",
     {"list", "--simulated-charger", "ok,broken"},
     2,
     {},
     {"unknown kind of simulated charger 'broken'"}},
    {"SimulatedOnlyWhereChargersAre",
     {"inspect", "{dir}/good.prg", "--simulated-charger", "1"},
     2,
     {},
     {"unknown option '--simulated-charger'"}},

    // list
    {"ListOne", {"list", "--simulated-charger", "1"}, 0, {"simulated-charger-1" + LIST_LINE}, {}},
    {"ListSeveral",
     {"list", "--simulated-charger", "3"},
     0,
     {"simulated-charger-1" + LIST_LINE, "simulated-charger-2" + LIST_LINE,
      "simulated-charger-3" + LIST_LINE},
     {}},
    {"ListNone", {"list", "--simulated-charger", "0"}, 3, {}, {"no charger that can be opened"}},
    {"ListNoAccessNamesTheRule",
     {"list", "--simulated-charger", "ok,no-access"},
     0,
     {"simulated-charger-1" + LIST_LINE, "simulated-charger-2" + LIST_LINE + "  (cannot be opened)"},
     {"open for reading and writing simulated-charger-2: Permission denied (13)", RULE,
      "udevadm trigger --subsystem-match=hidraw"}},
    {"ListInUse",
     {"list", "--simulated-charger", "ok,in-use"},
     0,
     {"simulated-charger-1" + LIST_LINE, "simulated-charger-2" + LIST_LINE + "  (in use by another program)"},
     {"simulated-charger-2: the interface is in use by another program"}},
    {"ListOnlyNoAccess",
     {"list", "--simulated-charger", "no-access"},
     3,
     {},
     {RULE, "no charger that can be opened by this user; see the udev rule above"}},

    // info
    {"Info",
     {"info", "--simulated-charger", "1"},
     0,
     {"charger      simulated-charger-1", "model        R7", "maker        Orvik", "hardware     1.0.0",
      "boot loader  1.0.0", "application  1.2.3", "boot mode    1: in its boot loader, ready for an update"},
     {}},
    {"InfoImagePasses",
     {"info", "--simulated-charger", "1", "--image", "{dir}/good.prg"},
     0,
     {"image        {dir}/good.prg: passes the compatibility check"},
     {}},
    {"InfoImageIncompatible",
     {"info", "--simulated-charger", "1", "--image", "{dir}/r9.prg"},
     5,
     {"model        R7", "image        {dir}/r9.prg: fails the compatibility check: Product model error"},
     {"voltrim-cli: info: the image is for model 'R9 Pro', the charger is model 'R7'"}},
    {"InfoBadImage",
     {"info", "--simulated-charger", "1", "--image", "{dir}/damaged.prg"},
     4,
     {"image        {dir}/damaged.prg: Illegal file"},
     {"voltrim-cli: info: payload CRC 0x"}},
    {"InfoDevice",
     {"info", "--simulated-charger", "ok,other-model", "--device", "simulated-charger-2"},
     0,
     {"charger      simulated-charger-2", "model        R9 Pro"},
     {}},
    {"InfoNotInBootLoader",
     {"info", "--simulated-charger", "not-in-boot"},
     0,
     {"boot mode    0: not in its boot loader; an update would stop at the boot check"},
     {}},
    {"InfoNone", {"info", "--simulated-charger", "0"}, 3, {FAILED + "No charger found"}, {}},
    {"InfoChinese", {"info", "--simulated-charger", "0", "--lang", "zh"}, 3, {FAILED + "没有找到充电器"}, {}},

    // inspect
    {"InspectGood",
     {"inspect", "{dir}/good.prg"},
     0,
     {"{dir}/good.prg", "", "R7", "Orvik", "Hardware :1.0.0", "Software :1.0.20", "",
      "load address   0x08008000", DONE + "full check passed: an update can write this image"},
     {}},
    {"InspectDamagedPayload",
     {"inspect", "{dir}/damaged.prg"},
     4,
     {"Software :1.0.20", FAILED + "Illegal file"},
     {"voltrim-cli: inspect: payload CRC 0x", " in the header, 0x", " over the payload"}},
    {"InspectWrongLoadAddress",
     {"inspect", "{dir}/elsewhere.prg"},
     4,
     {"load address   0x08000000",
      FAILED + "load address 0x08000000: the charger takes images at 0x08008000 only"},
     {}},
    {"InspectTooShort", {"inspect", "{dir}/short.prg"}, 4, {FAILED + "Illegal file"}, {}},
    {"InspectMissing", {"inspect", "{dir}/missing.prg"}, 4, {FAILED + "File opening failure"}, {}},

    // update against one charger, against several, against none
    {"UpdateOne", {"update", "{dir}/good.prg", "--simulated-charger", "1"}, 0, SUCCESS_LOG, {}},
    {"UpdateChinese",
     {"update", "{dir}/good.prg", "--simulated-charger", "1", "--lang", "zh"},
     0,
     {START + "检查Boot连接", START + "获取设备信息", START + "写应用数据", START + "校验下载数据",
      START + "重启进入App", DONE + "升级成功"},
     {}},
    {"UpdateNone",
     {"update", "{dir}/good.prg", "--simulated-charger", "0"},
     3,
     {FAILED + "No charger found", FAILED + "Upgrade failed"},
     {}},
    {"UpdateBadImage",
     {"update", "{dir}/damaged.prg", "--simulated-charger", "1"},
     4,
     {START + "Check boot connect", FAILED + "Illegal file", FAILED + "Upgrade failed"},
     {}},
    {"UpdateWrongLoadAddress",
     {"update", "{dir}/elsewhere.prg", "--simulated-charger", "1"},
     4,
     {START + "Check boot connect", FAILED + "Upgrade failed"},
     {"voltrim-cli: update: simulated-charger-1: load address 0x08000000: the charger takes images at "
      "0x08008000 only"}},
    {"UpdateIncompatible",
     {"update", "{dir}/r9.prg", "--simulated-charger", "1"},
     5,
     {START + "Get device information", FAILED + "Product model error", FAILED + "Upgrade failed"},
     {"voltrim-cli: update: simulated-charger-1: the image is for model 'R9 Pro', the charger is model "
      "'R7'"}},
    {"UpdateEraseFails",
     {"update", "{dir}/good.prg", "--simulated-charger", "erase-fails"},
     1,
     {DONE + "HW Ver1.0.0,App Ver1.2.3,Boot Ver1.0.0", FAILED + "Erasure failure", FAILED + "Upgrade failed"},
     {"voltrim-cli: update: simulated-charger-1: the charger answered the erase with 0x"}},
    {"UpdateNotInBootLoader",
     {"update", "{dir}/good.prg", "--simulated-charger", "not-in-boot"},
     1,
     {START + "Check boot connect", FAILED + "Communication Error", FAILED + "Upgrade failed"},
     {"voltrim-cli: update: simulated-charger-1: the charger answered with boot mode 0: it is not in its "
      "boot "
      "loader"}},
    {"UpdateNoAccess",
     {"update", "{dir}/good.prg", "--simulated-charger", "no-access"},
     3,
     {FAILED + "No charger found"},
     {"Permission denied (13)", RULE}},
    {"UpdateInUse",
     {"update", "{dir}/good.prg", "--simulated-charger", "in-use"},
     3,
     {FAILED + "No charger found", FAILED + "Upgrade failed"},
     {"voltrim-cli: update: the charger simulated-charger-1 is in use by another program"}},
    {"UpdateAllSkipsAChargerInUse",
     {"update", "{dir}/good.prg", "--all", "--simulated-charger", "ok,in-use,ok"},
     0,
     {"2 chargers: 2 updated, 0 failed", "  simulated-charger-1  " + DONE + "Upgrade successful",
      "  simulated-charger-3  " + DONE + "Upgrade successful"},
     {"voltrim-cli: update: simulated-charger-2 is in use by another program; skipped"}},
    {"UpdateDevice",
     {"update", "{dir}/good.prg", "--simulated-charger", "other-model,ok", "--device", "simulated-charger-2"},
     0,
     SUCCESS_LOG,
     {}},
    {"UpdateAbsentDevice",
     {"update", "{dir}/good.prg", "--simulated-charger", "1", "--device", "simulated-charger-9"},
     3,
     {FAILED + "No charger found"},
     {}},
    {"UpdateWaitsForALateCharger",
     {"update", "{dir}/good.prg", "--simulated-charger", "late", "--wait", "10"},
     0,
     SUCCESS_LOG,
     {"waiting up to 10 s for a charger"}},
    {"UpdateWaitEndsWithoutACharger",
     {"update", "{dir}/good.prg", "--simulated-charger", "0", "--wait", "1"},
     3,
     {FAILED + "No charger found"},
     {"waiting up to 1 s for a charger"}},
    {"UpdateLateChargerWithoutWait",
     {"update", "{dir}/good.prg", "--simulated-charger", "late"},
     3,
     {FAILED + "No charger found"},
     {}},
    {"UpdateAll",
     {"update", "{dir}/good.prg", "--all", "--simulated-charger", "3"},
     0,
     {"[simulated-charger-2] " + DONE + "Upgrade successful", "3 chargers: 3 updated, 0 failed",
      "  simulated-charger-1  " + DONE + "Upgrade successful",
      "  simulated-charger-2  " + DONE + "Upgrade successful",
      "  simulated-charger-3  " + DONE + "Upgrade successful"},
     {}},
    {"UpdateAllMixed",
     {"update", "{dir}/good.prg", "--all", "--simulated-charger", "ok,other-model,erase-fails"},
     1,
     {"[simulated-charger-2] " + FAILED + "Product model error", "3 chargers: 1 updated, 2 failed",
      "  simulated-charger-1  " + DONE + "Upgrade successful",
      "  simulated-charger-2  " + FAILED + "Upgrade failed: Product model error",
      "  simulated-charger-3  " + FAILED + "Upgrade failed: Erasure failure"},
     {}},
    {"UpdateAllOneIncompatible",
     {"update", "{dir}/good.prg", "--all", "--simulated-charger", "ok,other-model"},
     5,
     {"2 chargers: 1 updated, 1 failed"},
     {}},
    {"UpdateAllNone",
     {"update", "{dir}/good.prg", "--all", "--simulated-charger", "0"},
     3,
     {FAILED + "No charger found"},
     {}},
    // The other collection, with the same IDs, is listed two seconds before
    // the boot loader's: the wait goes on for the one an update can take, and
    // --all updates that one alone.
    {"UpdateWaitsForTheBootLoadersCollection",
     {"update", "{dir}/good.prg", "--simulated-charger", "two-collections", "--wait", "10"},
     0,
     SUCCESS_LOG,
     {"waiting up to 10 s for a charger"}},
    {"UpdateAllTakesOnlyTheBootLoadersCollection",
     {"update", "{dir}/good.prg", "--all", "--wait", "10", "--simulated-charger", "two-collections"},
     0,
     SUCCESS_LOG,
     {"waiting up to 10 s for a charger"}},

    // pack
    {"PackPads",
     {"pack", "--payload", "{dir}/payload.bin", "--model", "R7", "--maker", "Orvik", "--hw", "1.0.0", "--sw",
      "1.0.20", "-o", "{dir}/packed.prg"},
     0,
     {"wrote {dir}/packed.prg: 2140 bytes, payload 2048 bytes at 0x08008000"},
     {"the payload is 2040 bytes, not a multiple of 16: padded with 0xFF to 2048 bytes"}},
    {"PackMissingOption",
     {"pack", "--payload", "{dir}/payload.bin", "--model", "R7", "--maker", "Orvik", "--hw", "1.0.0", "-o",
      "{dir}/p.prg"},
     2,
     {},
     {"pack: --sw is missing"}},
    {"PackBadVersion",
     {"pack", "--payload", "{dir}/payload.bin", "--model", "R7", "--maker", "Orvik", "--hw", "1.256.0",
      "--sw", "1.0.20", "-o", "{dir}/p.prg"},
     2,
     {},
     {"--hw takes X.Y.Z with X and Y from 0 to 255"}},
    {"PackModelTooLong",
     {"pack", "--payload", "{dir}/payload.bin", "--model", "R7 with a name far too long", "--maker", "Orvik",
      "--hw", "1.0.0", "--sw", "1.0.20", "-o", "{dir}/p.prg"},
     2,
     {},
     {"--model takes 1 to 20 bytes of text"}},
    // Texts of the fields' whole widths, with no room left for a NUL.
    {"PackModelOf20Bytes",
     {"pack", "--payload", "{dir}/payload.bin", "--model", "R7 Family Edition 20", "--maker", "Orvik", "--hw",
      "1.0.0", "--sw", "1.0.20", "-o", "{dir}/p.prg"},
     0,
     {"wrote {dir}/p.prg: 2140 bytes, payload 2048 bytes at 0x08008000"},
     {}},
    {"PackMakerOf40Bytes",
     {"pack", "--payload", "{dir}/payload.bin", "--model", "R7", "--maker",
      "Orvik Power Systems and Chargers, 40 by.", "--hw", "1.0.0", "--sw", "1.0.20", "-o", "{dir}/p.prg"},
     0,
     {"wrote {dir}/p.prg: 2140 bytes, payload 2048 bytes at 0x08008000"},
     {}},
    {"PackMakerOf41Bytes",
     {"pack", "--payload", "{dir}/payload.bin", "--model", "R7", "--maker",
      "Orvik Power Systems and Chargers, 41 byt.", "--hw", "1.0.0", "--sw", "1.0.20", "-o", "{dir}/p.prg"},
     2,
     {},
     {"--maker takes 1 to 40 bytes of text, not 41"}},
    // A payload that cannot be read is refused as any other command-line error.
    {"PackMissingPayload",
     {"pack", "--payload", "{dir}/none.bin", "--model", "R7", "--maker", "Orvik", "--hw", "1.0.0", "--sw",
      "1.0.20", "-o", "{dir}/p.prg"},
     2,
     {},
     {"pack: cannot read the payload"}},
};

// The row's name becomes the end of the test's name, so it must be unique in the table and made of
// letters and digits only. A single row can then be chosen with --gtest_filter.
INSTANTIATE_TEST_SUITE_P(Commands, CliRows, ::testing::ValuesIn(CLI_CASES),
                         [](const ::testing::TestParamInfo<CliCase>& info) { return info.param.name; });

// The help names where this system keeps the record, and the udev rule only where there is udev.
TEST_F(CliProgram, EachSystemsHelpNamesItsOwnPaths) {
    // The raw output is searched as one text, because the paths stand somewhere inside the help's
    // lines and not on lines of their own.
    const std::string general = run({"--help"}).rawOut.toStdString();
    const std::string update = run({"update", "--help"}).rawOut.toStdString();
#ifdef _WIN32
    // Checked in both directions: the help must name this system's path and must not name the
    // other's. The backslashes are doubled only for the C++ literal.
    EXPECT_NE(update.find("%LOCALAPPDATA%\\Voltrim\\updates.log"), std::string::npos) << update;
    EXPECT_EQ(update.find("XDG_STATE_HOME"), std::string::npos) << update;
    EXPECT_EQ(general.find("udev"), std::string::npos) << general;
    EXPECT_EQ(general.find("hidraw"), std::string::npos) << general;
#else
    EXPECT_NE(update.find("$XDG_STATE_HOME/voltrim/updates.log"), std::string::npos) << update;
    EXPECT_EQ(update.find("LOCALAPPDATA"), std::string::npos) << update;
    // Only the general help is asked for the rule's file name; the help of update is asked for the
    // path of the record.
    EXPECT_NE(general.find("70-voltrim-charger.rules"), std::string::npos) << general;
#endif
}

// Each command takes --version by itself, without the arguments it needs otherwise: update gets no
// image here and pack no payload, and both must still exit with 0.
TEST_F(CliProgram, EveryCommandTellsItsVersion) {
    for (const char* command : {"list", "info", "inspect", "update", "pack"}) {
        const Result r = run({command, "--version"});
        EXPECT_EQ(r.exitCode, 0) << command;
        // The output is compared as a whole, so a second line would fail. VOLTRIM_VERSION has to
        // be a string literal, as it is joined to the text before it when compiled.
        EXPECT_EQ(r.out, std::vector<std::string>{"voltrim-cli " VOLTRIM_VERSION}) << command;
    }
}

// -q: the outcome line of each charger and nothing else; its exit code as without it.
TEST_F(CliProgram, QuietSaysOnlyTheOutcome) {
    // These expectations are the complete output, so they do not fit the table above, whose rows
    // allow further lines. The array is local because one line holds the path of r9.prg, which is
    // known only once the test has its folder; "{dir}" is replaced in arguments but not in these
    // lines.
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> out;
    } cases[] = {
        {{"update", "{dir}/good.prg", "--simulated-charger", "1", "-q"}, 0, {DONE + "Upgrade successful"}},
        {{"update", "{dir}/good.prg", "--simulated-charger", "erase-fails", "--quiet"},
         1,
         {FAILED + "Upgrade failed"}},
        {{"update", "{dir}/good.prg", "--all", "--simulated-charger", "ok,other-model", "-q"},
         5,
         {"simulated-charger-1  " + DONE + "Upgrade successful",
          "simulated-charger-2  " + FAILED + "Upgrade failed: Product model error"}},
        {{"inspect", "{dir}/good.prg", "-q"},
         0,
         {DONE + "full check passed: an update can write this image"}},
        {{"info", "--simulated-charger", "1", "--image", "{dir}/r9.prg", "-q"},
         5,
         {"image        " + path("r9.prg").toStdString() +
          ": fails the compatibility check: Product model error"}},
    };
    for (const auto& c : cases) {
        const Result r = run(c.args);
        // The first argument names the command in the message, as these cases have no names of
        // their own.
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0] << " " << r.err;
        // Equality of the two lists is what shows that nothing else was printed: a single progress
        // line more would fail it.
        EXPECT_EQ(r.out, c.out) << c.args[0];
    }
}

// -v: every report that went out and came in, on standard error, with its
// time; standard output as without it.
TEST_F(CliProgram, VerboseShowsEachReportExchanged) {
    // The image's payload is 2048 bytes long, and the counts below are worked out from that size.
    // Another size in SetUp changes them.
    const Result r = run({"update", "{dir}/good.prg", "--simulated-charger", "1", "-v"});
    // An update that stopped early would give counts that say nothing, so the test ends here with
    // the program's messages.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    size_t out = 0;
    size_t in = 0;
    // Goes from one line of the charger to the next by its prefix. Starting at + 1 keeps the
    // search from finding the same place again.
    for (size_t at = r.err.find("voltrim-cli: simulated-charger-1  "); at != std::string::npos;
         at = r.err.find("voltrim-cli: simulated-charger-1  ", at + 1)) {
        // Cuts out the rest of the line, up to its newline. Should the last line have none, the
        // length becomes huge and substr stops at the end of the text.
        const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
        // A line counts only if it has a time in ms, a direction and a first byte of 00, so other
        // messages about the same charger are left out.
        out += line.find(" ms  out  00 ") != std::string::npos ? 1 : 0;
        in += line.find(" ms  in   00 ") != std::string::npos ? 1 : 0;
    }
    // 2048 bytes: 10 chunks of 4 reports, and a report for each of the 5 other requests.
    EXPECT_EQ(out, 45u) << r.err.substr(0, 2000);
    // There are 15 requests, 10 writes and 5 others, and each needs at least one report in reply.
    // The bound is a lower one because a reply may take more than one report.
    EXPECT_GE(in, 15u) << r.err.substr(0, 2000);
    // The log on standard output must still end as it does without -v.
    EXPECT_EQ(r.out.back(), DONE + "Upgrade successful");
}

// pack writes what inspect and update take, with every field as given.
TEST_F(CliProgram, PackRoundTripsThroughInspectAndAnUpdate) {
    // The values are chosen to be told apart in the file: build 300 does not fit into one byte,
    // and the two reserved fields get different numbers, so a field that is cut short or exchanged
    // shows up.
    const Result packed =
        run({"pack", "--payload", "{dir}/payload.bin", "--model", "R7", "--maker", "Orvik", "--hw", "1.0.0",
             "--sw", "1.2.300", "--reserved0", "0x11223344", "--reserved16", "7", "-o", "{dir}/packed.prg"});
    // Everything below reads the packed file, so there is no point in going on without it.
    ASSERT_EQ(packed.exitCode, 0) << packed.err;

    QFile file(path("packed.prg"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    PrgHeader header;
    // The header is read with the program's own reader, and the fields compared below are the ones
    // it fills in.
    ASSERT_TRUE(readPrgHeader(CFrameCodec(HOST_ADDRESS), content, header));
    EXPECT_EQ(header.loadAddress, APP_LOAD_ADDRESS);
    EXPECT_EQ(header.payloadLength, 2048u);
    // Comparing as a C string needs a NUL within the field. "R7" leaves room for one; a model of
    // the full 20 bytes would not, and the comparison would run on into the bytes behind it.
    EXPECT_STREQ(reinterpret_cast<const char*>(header.model), "R7");
    EXPECT_STREQ(reinterpret_cast<const char*>(header.manufacturer), "Orvik");
    EXPECT_EQ(header.swMinor, 2);
    EXPECT_EQ(header.swBuild, 300);
    EXPECT_EQ(header.reserved0, 0x11223344u);
    EXPECT_EQ(header.reserved16, 7u);
    // payload.bin was made by the same call in SetUp, so this relies on firmwareLikePayload giving
    // the same bytes for the same length.
    EXPECT_EQ(content.mid(PRG_HEADER_SIZE, 2040), firmwareLikePayload(2040));
    // The payload ends 8 bytes short of 2048, and the padding must be 0xFF to the end of the file:
    // mid takes all that is left, so surplus bytes would fail as well.
    EXPECT_EQ(content.mid(PRG_HEADER_SIZE + 2040), QByteArray(8, '\xFF'));

    // inspect looks at the image alone and passes it. That it does not suit a certain charger only
    // comes out in the update that follows.
    EXPECT_EQ(run({"inspect", "{dir}/packed.prg"}).exitCode, 0);
    // Software 1.2.x needs a boot loader 1.2: the charger of the simulation has 1.0.
    const Result refused = run({"update", "{dir}/packed.prg", "--simulated-charger", "1"});
    // 5 and not 4: the file itself is in order, it is the pair of image and charger that does not
    // match.
    EXPECT_EQ(refused.exitCode, 5);
    // back() on an empty list is undefined, so the test has to end here if nothing was printed.
    ASSERT_FALSE(refused.out.empty());
    EXPECT_EQ(refused.out.back(), FAILED + "Upgrade failed");
}

// Each charger of a bench gets its own entry in the record, with its path and versions.
TEST_F(CliProgram, EveryUpdateOfABenchIsRecorded) {
    // The failed erase of the second charger decides the exit code, although the first one was
    // updated. Both must be in the record all the same.
    ASSERT_EQ(run({"update", "{dir}/good.prg", "--all", "--simulated-charger", "ok,erase-fails"}).exitCode,
              1);
    const QString text = recordText();
    // Two chargers, two entries: the text counted is the start of an entry for a success as well
    // as for a failure.
    EXPECT_EQ(text.count(QStringLiteral("  voltrim-cli  update ")), 2) << text.toStdString();
    // The lines are looked for as one connected text. That proves that the result, the image and
    // the charger belong to the same entry, which separate searches would not.
    EXPECT_TRUE(
        text.contains(QStringLiteral("  voltrim-cli  update succeeded\nimage    ") + path("good.prg") +
                      QStringLiteral("\ncharger  simulated-charger-1: R7 by Orvik, hardware 1.0.0, boot "
                                     "loader 1.0.0, application 1.2.3\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("  voltrim-cli  update failed during the update\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("charger  simulated-charger-2: R7 by Orvik")));
    // The expected line comes from the function that words the failure, so a change of its text or
    // mark does not break this test. The four spaces are the indent of the log within an entry.
    EXPECT_TRUE(text.contains(QStringLiteral("    ") + failureLineText(Text::ErasureFailure)));
}

// A charger that is found but cannot be opened is, in the record of updates
// and in the transcript of --record, what the window says of it: no charger.
TEST_F(CliProgram, AChargerThatCannotBeOpenedIsRecordedAsNoCharger) {
    // One usable charger beside one that cannot be opened gives 3, unlike a charger in use by
    // another program, which --all skips and which leaves the exit code at 0.
    const Result r = run({"update", "{dir}/good.prg", "--all", "--simulated-charger", "ok,no-access",
                          "--record", "{dir}/bench.transcript"});
    ASSERT_EQ(r.exitCode, 3) << r.err;
    const QString text = recordText();
    // Matched as one text up to the end of the charger line, so that "none found" is known to
    // belong to the entry without a charger.
    EXPECT_TRUE(text.contains(QStringLiteral("  voltrim-cli  update failed: no charger found\nimage    ") +
                              path("good.prg") + QStringLiteral("\ncharger  none found\n")))
        << text.toStdString();
    // The path of the charger that could not be opened must not appear on a charger line, as the
    // entry says that none was found.
    EXPECT_EQ(text.count(QStringLiteral("charger  simulated-charger-2")), 0) << text.toStdString();

    QFile file(path("bench.transcript"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    std::vector<TranscriptInterface> interfaces;
    std::string error;
    // The reason given by the parser is put into the message, since a bare false would not tell
    // what is wrong in the transcript.
    ASSERT_TRUE(parseTranscript(file.readAll().toStdString(), interfaces, error)) << error;
    // An assertion and not an expectation, because the next line reads the first element.
    ASSERT_EQ(interfaces.size(), 1u);
    EXPECT_EQ(interfaces[0].path, "simulated-charger-1");
}

// --record writes one interface per charger with the reports of its update.
TEST_F(CliProgram, RecordWritesTheTranscriptOfEveryCharger) {
    // Two chargers that both succeed, so that the same list of requests can be expected of each.
    ASSERT_EQ(run({"update", "{dir}/good.prg", "--all", "--simulated-charger", "2", "--record",
                   "{dir}/bench.transcript"})
                  .exitCode,
              0);
    QFile file(path("bench.transcript"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    std::vector<TranscriptInterface> interfaces;
    std::string error;
    ASSERT_TRUE(parseTranscript(file.readAll().toStdString(), interfaces, error)) << error;
    ASSERT_EQ(interfaces.size(), 2u);
    for (const TranscriptInterface& i : interfaces) {
        SCOPED_TRACE(i.path);
        // 65 bytes are the report ID and 64 bytes of data, which is why the loop below starts at
        // the second byte.
        EXPECT_EQ(i.caps.outputReportLength, 65u);
        // The requests, read back from the reports as the charger reads them.
        CFrameCodec chargerSide(CHARGER_ADDRESS);
        // The decoder above is created once for each charger and lives through all its reports,
        // because a request can be longer than one report: a write takes four. A new one for each
        // report would lose the beginning.
        std::vector<int> requests;
        for (const TranscriptReport& r : i.reports) {
            // Reports from the charger are passed over by the toDevice condition, and b starts at
            // 1 to leave out the report ID, which is no part of a frame. pushByte gives a record
            // only at the byte that completes a frame, so each request is noted once, by its first
            // payload byte.
            for (size_t b = 1; r.toDevice && b < r.bytes.size(); ++b)
                if (const FrameRecord* request = chargerSide.pushByte(r.bytes[b]))
                    requests.push_back(request->payload[0]);
        }
        // The requests of a whole update in order: two for information, the erase, the writes, the
        // verification and the reboot. These are the 15 requests behind the counts in the test of
        // -v.
        std::vector<int> expected = {CMD_INFO, CMD_INFO, CMD_ERASE};
        // 2048 / 224 is a little over 9, so ten writes are needed: nine full chunks carry 2016
        // bytes and the tenth the remaining 32.
        expected.insert(expected.end(), 10, CMD_WRITE); // 2048 bytes in chunks of 224
        expected.insert(expected.end(), {CMD_VERIFY, CMD_REBOOT});
        // The whole sequence is compared, so a request sent twice fails just as one left out.
        EXPECT_EQ(requests, expected);
        // front() and back() below need at least one report.
        ASSERT_FALSE(i.reports.empty());
        EXPECT_TRUE(i.reports.front().toDevice);
        EXPECT_FALSE(i.reports.back().toDevice) << "the reply to the reboot ends it";
    }
    // The interfaces must come in the order of the chargers, not in the order in which their
    // updates happened to end.
    EXPECT_EQ(interfaces[0].path, "simulated-charger-1");
    EXPECT_EQ(interfaces[1].path, "simulated-charger-2");
}

} // namespace
