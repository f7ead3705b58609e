// What the browser tests expect, made natively from the shared fault table:
// for each row, the log and the progress the window shows at its result box
// (the row's own trace), the requests the charger must have received, and
// the same update's log in Chinese as the engine writes it here against the
// simulated charger on virtual time. Also writes the image files the tests
// open in the page. The browser tests read all of it from expected.json, so
// no expected log is copied into them.
//
//   webexpected FOLDER      writes FOLDER/expected.json and FOLDER/*.prg
#include "enginetrace.h"
#include "faultrows.h"
#include "logformat.h"
#include "prgcheck.h"
#include "prgsummary.h"
#include "prgwriter.h"
#include "simfirmware.h"
#include "simsession.h"
#include "updateengine.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

// The charger of the window's tests: an R7 Max, hardware 2.1.3, boot loader 1.4.
SimChargerInfo r7Max() {
    SimChargerInfo info;
    info.model = "R7 Max";
    info.hwMajor = 2;
    info.hwMinor = 1;
    info.hwBuild = 3;
    info.bootMinor = 4;
    return info;
}

constexpr int TEST_PAYLOAD = 1024;
constexpr int BENCH_PAYLOAD = 1024 * 1024;
constexpr int UHID_PAYLOAD = 8192;

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string jsonInts(const std::vector<int>& values) {
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i)
        out += (i ? "," : "") + std::to_string(values[i]);
    return out + "]";
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bool(file);
}

// The log and the last progress value of an engine's update, in a language.
class LogRecorder final : public UpdateListener {
public:
    explicit LogRecorder(Language language) : language(language) {}
    void progress(int value) override { percent = value; }
    void logged(const LogPiece& piece) override { log += logPieceText(piece, language); }

    Language language;
    std::string log;
    int percent = -1;
};

// An update by the engine against the simulated charger under script, on virtual time.
LogRecorder engineRun(const std::function<void(SimCharger&, SimPlatform&)>& script,
                      const std::vector<uint8_t>& image, Language language) {
    SimSession sim;
    sim.charger.info = r7Max();
    if (script)
        script(sim.charger, sim.platform);
    UpdateEngine engine(sim.link, [image](const CFrameCodec& codec, PrgImage& out) {
        return checkPrgImage(codec, image, out);
    });
    LogRecorder recorder(language);
    engine.run(recorder);
    return recorder;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: webexpected FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    const SimChargerInfo charger = r7Max();
    const std::vector<uint8_t> payload = firmwareLikeBytes(TEST_PAYLOAD);
    const std::vector<uint8_t> image = prgFileBytes(prgHeaderFor(charger), payload);

    // The images the page is given: the fault table's, one whose payload
    // was changed after it was sealed, one whose header was, one for another
    // model, and the benchmark's.
    std::vector<uint8_t> damagedPayload = image;
    damagedPayload[PRG_HEADER_SIZE + 100] ^= 0x21;
    std::vector<uint8_t> damagedHeader = image;
    damagedHeader[30] ^= 0x21;
    const std::vector<uint8_t> otherModel = prgFileBytes(prgHeaderFor(charger, "R9"), payload);
    const std::vector<uint8_t> bench = prgFileBytes(prgHeaderFor(charger), firmwareLikeBytes(BENCH_PAYLOAD));
    // The real-kernel guest's: for the charger voltrim-uhid-charger plays
    // (SimChargerInfo as it is), long enough for the write to be pulled out
    // of at its fifth chunk.
    const std::vector<uint8_t> uhidPayload = firmwareLikeBytes(UHID_PAYLOAD);
    const std::vector<uint8_t> uhid = prgFileBytes(prgHeaderFor(SimChargerInfo{}), uhidPayload);
    if (!writeFile(folder + "/charger.prg", image) ||
        !writeFile(folder + "/damaged-payload.prg", damagedPayload) ||
        !writeFile(folder + "/damaged-header.prg", damagedHeader) ||
        !writeFile(folder + "/other-model.prg", otherModel) ||
        !writeFile(folder + "/bench-1mib.prg", bench) || !writeFile(folder + "/uhid-charger.prg", uhid) ||
        !writeFile(folder + "/uhid-charger-payload.bin", uhidPayload)) {
        std::fprintf(stderr, "webexpected: cannot write the images into %s\n", folder.c_str());
        return 1;
    }

    std::string json =
        "{\n\"image\": \"charger.prg\",\n\"payloadBytes\": " + std::to_string(TEST_PAYLOAD) +
        ",\n\"summary\": " + jsonString(prgSummaryText("charger.prg", decodePrgHeader(image.data()))) +
        ",\n\"succeededLog\": " + jsonString(logOf(succeeded1024(charger))) + ",\n";
    // The images Open takes but the update refuses, as the engine logs them here.
    json += "\"refusedImages\": {\n";
    const std::pair<const char*, const std::vector<uint8_t>*> refused[] = {
        {"damaged-payload.prg", &damagedPayload}, {"other-model.prg", &otherModel}};
    for (size_t i = 0; i < 2; ++i) {
        const LogRecorder run = engineRun(nullptr, *refused[i].second, Language::English);
        json += std::string("  ") + jsonString(refused[i].first) + ": {\"log\": " + jsonString(run.log) +
                ", \"progress\": " + std::to_string(run.percent) + "}" + (i == 0 ? ",\n" : "\n");
    }
    json += "},\n";
    // The reports a successful update of the benchmark's image moves: the
    // link's floor, at 1 ms each.
    {
        SimSession sim;
        sim.charger.info = charger;
        sim.charger.resetFlash(SimCharger::DEFAULT_FLASH_BASE, BENCH_PAYLOAD);
        sim.platform.recordTranscript = false;
        UpdateEngine engine(sim.link, [&bench](const CFrameCodec& codec, PrgImage& out) {
            return checkPrgImage(codec, bench, out);
        });
        LogRecorder recorder(Language::English);
        if (!engine.run(recorder).succeeded()) {
            std::fprintf(stderr,
                         "webexpected: the benchmark's image does not update the simulated charger\n");
            return 1;
        }
        json += "\"benchImage\": \"bench-1mib.prg\",\n\"benchReports\": " +
                std::to_string(sim.platform.reportsMovedCount()) + ",\n";
    }
    json += "\"rows\": [\n";
    bool agree = true;
    const std::vector<FaultRow>& rows = faultRows();
    for (size_t i = 0; i < rows.size(); ++i) {
        const FaultRow& row = rows[i];
        const Trace expected = row.expected(charger);
        const bool updated = expected.back() == res(1).back();
        // The engine's English log here must be the row's: the Chinese one
        // is then the same update in the other language.
        const LogRecorder english = engineRun(row.script, image, Language::English);
        if (english.log != logOf(expected) || english.percent != lastPercent(expected)) {
            std::fprintf(stderr, "webexpected: the engine's log of %s differs from the fault table's\n",
                         row.name);
            agree = false;
        }
        const LogRecorder chinese = engineRun(row.script, image, Language::Chinese);
        json += "{\"name\": " + jsonString(row.name) + ", \"log\": " + jsonString(logOf(expected)) +
                ", \"progress\": " + std::to_string(lastPercent(expected)) +
                ", \"updated\": " + (updated ? "true" : "false") +
                ", \"requests\": " + (row.requests ? jsonInts(*row.requests) : "null") +
                ", \"unsentReports\": " + std::to_string(row.unsentReports) +
                ", \"chineseLog\": " + jsonString(chinese.log) +
                ", \"chineseProgress\": " + std::to_string(chinese.percent) + "}" +
                (i + 1 < rows.size() ? ",\n" : "\n");
    }
    json += "]\n}\n";
    std::ofstream out(folder + "/expected.json", std::ios::trunc);
    out << json;
    if (!out) {
        std::fprintf(stderr, "webexpected: cannot write %s/expected.json\n", folder.c_str());
        return 1;
    }
    return agree ? 0 : 1;
}
