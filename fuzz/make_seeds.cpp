// Writes the seed corpus of every fuzz target: frames from our own encoder,
// images from our own image writer, and descriptors of real devices, so that
// fuzzing starts from inputs that reach deep into each parser.
//   voltrim-fuzz-seeds OUTDIR   ->  OUTDIR/<target>/<seed name>
#include "framecodec.h"
#include "inforecord.h"
#include "prgwriter.h"
#include "simfirmware.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

bool failed = false;

void writeSeed(const std::string& dir, const std::string& name, const Bytes& bytes) {
    mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "voltrim-fuzz-seeds: cannot write %s\n", path.c_str());
        failed = true;
    }
}

void setText(uint8_t* field, size_t size, const char* text) {
    std::memset(field, 0, size);
    std::memcpy(field, text, std::min(size, std::strlen(text)));
}

FrameRecord reply(const Bytes& payload, uint8_t sender = CHARGER_ADDRESS) {
    FrameRecord r{};
    r.sender = sender;
    r.receiver = HOST_ADDRESS;
    r.length = static_cast<uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), r.payload);
    return r;
}

Bytes wire(const FrameRecord& r) {
    CFrameCodec codec(r.sender);
    uint8_t out[FRAME_MAX_WIRE_SIZE];
    const uint32_t n = codec.encodeFrame(r, out, sizeof out);
    return Bytes(out, out + n);
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The charger's answer to CMD_INFO: a boot loader, app 1.2.3, Orvik R7.
Bytes infoRecord(const char* model = "R7") {
    DeviceInfo info;
    info.command = CMD_INFO;
    info.bootMode = 1; // in its boot loader
    info.appVersion = 0x010203;
    setText(info.manufacturer, sizeof info.manufacturer, "Orvik");
    setText(info.model, sizeof info.model, model);
    info.hwMajor = 1;   // hardware 1.0
    info.bootMajor = 1; // boot 1.0
    info.hwBuild = 7;
    info.bootBuild = 9;
    uint8_t bytes[DEVICE_INFO_SIZE];
    encodeDeviceInfo(info, bytes);
    return Bytes(bytes, bytes + DEVICE_INFO_SIZE);
}

void frameSeeds(const std::string& dir) {
    const Bytes own = {HOST_ADDRESS}; // the parser's own address leads every input
    const Bytes stuffing(40, 0x55);
    Bytes mixed(FRAME_MAX_PAYLOAD);
    for (size_t i = 0; i < mixed.size(); ++i)
        mixed[i] = (i % 3 == 2) ? STUFF_BYTE : SYNC_BYTE;
    const FrameRecord request{HOST_ADDRESS, CHARGER_ADDRESS, 1, 0, {CMD_INFO}};

    writeSeed(dir, "info-reply", cat({own, wire(reply(infoRecord()))}));
    writeSeed(dir, "erase-echo", cat({own, wire(reply({CMD_ERASE, 0, 0, 0}))}));
    writeSeed(dir, "empty-reply", cat({own, wire(reply({}))}));
    writeSeed(dir, "stuffed-payload", cat({own, wire(reply(stuffing))}));
    writeSeed(dir, "largest-frame", cat({own, wire(reply(mixed, SYNC_BYTE))}));
    // Our own request fed back, noise, then two replies back to back.
    writeSeed(dir, "echo-noise-two-replies",
              cat({own,
                   wire(request),
                   {0x00, 0x55, 0x55, 0x13},
                   wire(reply({CMD_WRITE})),
                   wire(reply({CMD_VERIFY}))}));
    // Own address 0x55: sender and receiver make a run of two and the length gets stuffed.
    FrameRecord toSync = reply({0x42}, SYNC_BYTE);
    toSync.receiver = SYNC_BYTE;
    writeSeed(dir, "own-address-0x55", cat({{SYNC_BYTE}, wire(toSync)}));
}

PrgHeader chargerFields(const char* model) {
    PrgHeader h;
    h.loadAddress = APP_LOAD_ADDRESS;
    setText(h.manufacturer, sizeof h.manufacturer, "Orvik");
    setText(h.model, sizeof h.model, model);
    h.hwMajor = 1;
    h.swMajor = 1;
    h.swMinor = 0;
    h.swBuild = 20;
    return h;
}

void imageSeeds(const std::string& dir) {
    const Bytes good = prgFileBytes(chargerFields("R7"), firmwareLikeBytes(256));
    writeSeed(dir, "r7-256-bytes", good);
    writeSeed(dir, "family-16-bytes", prgFileBytes(chargerFields("R7 Family"), firmwareLikeBytes(16)));
    PrgHeader elsewhere = chargerFields("R7");
    elsewhere.loadAddress = 0x08000000;
    writeSeed(dir, "wrong-load-address", prgFileBytes(elsewhere, firmwareLikeBytes(64)));
    // Texts that fill their fields with no NUL to end them.
    PrgHeader full = chargerFields("");
    std::memset(full.manufacturer, 'M', sizeof full.manufacturer);
    std::memset(full.model, 'D', sizeof full.model);
    writeSeed(dir, "unterminated-texts", prgFileBytes(full, firmwareLikeBytes(32)));
    Bytes damaged = good;
    damaged[200] = static_cast<uint8_t>(damaged[200] ^ 0x01);
    writeSeed(dir, "damaged-payload", damaged);
    writeSeed(dir, "header-only", prgFileBytes(chargerFields("R7"), Bytes()));
    writeSeed(dir, "short-header", Bytes(good.begin(), good.begin() + (PRG_HEADER_SIZE - 1)));
}

void infoSeeds(const std::string& dir) {
    // The record's length byte, then its payload.
    const Bytes record = infoRecord();
    writeSeed(dir, "r7-boot-loader", cat({{static_cast<uint8_t>(record.size())}, record}));
    writeSeed(dir, "r7-max", cat({{DEVICE_INFO_SIZE}, infoRecord("R7 Max")}));
    writeSeed(dir, "one-byte-short", cat({{DEVICE_INFO_SIZE - 1}, record}));
    Bytes filled = record;
    filled.resize(FRAME_MAX_PAYLOAD, 0xEE);
    writeSeed(dir, "longest-reply", cat({{static_cast<uint8_t>(FRAME_MAX_PAYLOAD)}, filled}));
}

void descriptorSeeds(const std::string& dir) {
    // The charger's boot loader: vendor page 0x8C, usage 6, 64-byte reports
    // both ways, no report IDs.
    writeSeed(dir, "charger",
              {0x06, 0x8C, 0x00, 0x09, 0x06, 0xA1, 0x01, 0x09, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,
               0x75, 0x08, 0x95, 0x40, 0x81, 0x02, 0x09, 0x02, 0x95, 0x40, 0x91, 0x02, 0xC0});
    // The boot keyboard every USB keyboard offers.
    writeSeed(dir, "boot-keyboard",
              {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01,
               0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01,
               0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06,
               0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0});
    // A composite with report IDs: consumer control (ID 1) and the vendor
    // collection (ID 2), with a push/pop and a long item on the way.
    writeSeed(dir, "report-ids",
              {0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x75, 0x10, 0x95, 0x01, 0x81, 0x00, 0xC0, 0x06,
               0x8C, 0x00, 0x09, 0x06, 0xA1, 0x01, 0xA4, 0x85, 0x02, 0x75, 0x08, 0x95, 0x40, 0x81, 0x02, 0xB4,
               0xFE, 0x02, 0x00, 0xAA, 0xBB, 0x85, 0x02, 0x75, 0x08, 0x95, 0x40, 0x91, 0x02, 0xC0});
}

void transcriptSeeds(const std::string& dir) {
    auto text = [](const std::string& t) { return Bytes(t.begin(), t.end()); };
    // A CMD_INFO request and the two reports of its reply, as voltrim-cli --record writes them.
    writeSeed(dir, "info-exchange",
              text("# comment\n"
                   "interface 0483:5750 usage 008c:0006 in 65 out 65 path /dev/hidraw3\n"
                   "15 out 65 00 55 55 55 11 20 01 20 52\n"
                   "16 in 65 00 55 55 55 20 11 5c 20 00 00 01 03 02 01 00 00 00 00 00 00 00 00 00 00 00 00\n"
                   "20 in 65 00 00 00 00 00 00 00 52 37\n"));
    writeSeed(dir, "two-interfaces",
              text("interface 0483:5750 usage 008c:0006 in 65 out 65 path simulated-charger-1\n"
                   "0 out 65 00 55\n"
                   "interface 0483:5750 usage 008c:0006 in 33 out 33 path a path with spaces\n"
                   "7 in 33\n"));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    mkdir(out.c_str(), 0755);
    frameSeeds(out + "/framecodec");
    imageSeeds(out + "/prgimage");
    infoSeeds(out + "/deviceinfo");
    descriptorSeeds(out + "/reportdescriptor");
    transcriptSeeds(out + "/transcript");
    return failed ? 1 : 0;
}
