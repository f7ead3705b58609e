// The charger's boot loader, simulated: it takes request frames (receiver
// CHARGER_ADDRESS) out of the data of output reports, carries them out on a
// flash image and answers with reply frames (sender CHARGER_ADDRESS, receiver
// HOST_ADDRESS). Faults are scripted per command. Presented as a HID
// interface by SimPlatform (sim_platform.h).
#pragma once

#include "framecodec.h"
#include "inforecord.h"
#include "prgheader.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

// A refused request (range outside the flash, malformed payload, verify of a
// range not erased and written) is answered with the command byte with this
// bit set as its echo, which no caller accepts.
constexpr uint8_t SIM_REFUSED_ECHO_FLAG = 0x80;
// Receiver of the "frame for someone else" fault.
constexpr uint8_t SIM_OTHER_ADDRESS = 0x12;

// A frame from the charger to receiver with payload, as it goes on the wire.
std::vector<uint8_t> chargerFrame(uint8_t receiver, const std::vector<uint8_t>& payload);

// How the charger answers one request. Default: a correct, prompt reply.
struct SimReplyFault {
    bool noReply = false; // the request is carried out, its reply frame never sent (before/after still are)
    int echo = -1;        // 0..255: sent instead of the command's echo
    int bootMode = -1;    // CMD_INFO: 0..255 sent instead of the record's boot mode
    uint32_t delayMs = 0; // extra time before the reply's first report is readable;
                          // longer than the caller's wait makes a late reply
    // A split reply: the charger fills every report with 64 bytes of its byte
    // stream, so a reply crosses a report border only where the stream puts it.
    // startOffset zero bytes (harmless between frames) go ahead of everything
    // else, and gapMs spaces the reports of this reply on top of the link's time.
    uint32_t startOffset = 0;
    uint32_t gapMs = 0;
    std::vector<uint8_t> before;         // bytes on the link ahead of the reply (garbage)
    bool otherAddressFrameFirst = false; // a valid frame for SIM_OTHER_ADDRESS ahead of the reply
    std::vector<uint8_t> after;          // bytes right after the reply, in the same report when they fit
    bool lost = false;   // the request never reaches the boot loader: nothing is done, nothing answered
    bool unplug = false; // the charger is unplugged right after it takes the request, before it answers
};

// What the charger's information record says; texts are NUL-padded to their fields.
struct SimChargerInfo {
    uint8_t bootMode = 1;
    uint32_t appVersion = 0x010203;
    std::string manufacturer = "Orvik";
    std::string model = "R7";
    uint8_t hwMajor = 1;
    uint8_t hwMinor = 0;
    uint8_t bootMajor = 1;
    uint8_t bootMinor = 0;
    uint16_t hwBuild = 0;
    uint16_t bootBuild = 0;

    // The record as the charger reports it.
    DeviceInfo record() const;
};

// A reply as the charger puts it on the link.
struct SimReply {
    std::vector<uint8_t> bytes; // everything the fault adds, the reply frame included
    uint32_t gapMs = 0;         // between its reports, on top of the link's time per report
    uint32_t delayMs = 0;       // erase time plus the fault's delay
    bool unplug = false;        // instead of answering, the charger leaves the bus
};

struct SimWriteRequest {
    uint32_t address = 0;
    uint32_t count = 0;
};

class SimCharger {
public:
    // Flash of the application area by default: 256 KiB from where images load.
    static constexpr uint32_t DEFAULT_FLASH_BASE = APP_LOAD_ADDRESS;
    static constexpr uint32_t DEFAULT_FLASH_SIZE = 256 * 1024;

    SimCharger();

    // Every request of command gets this fault unless a script entry is due.
    void setFault(uint8_t command, const SimReplyFault& fault);
    // The next requests of command take these faults one by one, then setFault's again.
    void scriptFaults(uint8_t command, std::vector<SimReplyFault> faults);
    // Forgets every fault set or scripted: the charger answers soundly again.
    void clearFaults();
    // Replaces the flash with size bytes of 0xFF at base, nothing erased or written.
    void resetFlash(uint32_t base, uint32_t size);

    // The data bytes of one output report (report ID removed). Returns the
    // replies to the requests these bytes completed, in order.
    std::vector<SimReply> receive(const uint8_t* data, uint32_t length);
    // The same into the first entries of replies, whose buffers are reused so
    // that a long run of reports allocates nothing; returns how many it filled.
    size_t receive(const uint8_t* data, uint32_t length, std::vector<SimReply>& replies);

    SimChargerInfo info;
    uint32_t eraseTimeMs = 0; // time the erase takes before its reply is sent

    // Requests of command that arrived, lost ones included.
    uint32_t requestCount(uint8_t command) const;
    const std::vector<SimWriteRequest>& writeRequests() const { return writes; }
    uint32_t restarts() const { return restartCount; }
    uint32_t flashBase() const { return base; }
    const std::vector<uint8_t>& flash() const {
        materialize();
        return image;
    }

private:
    bool handle(const FrameRecord& request, SimReply& reply);
    bool inFlash(uint32_t address, uint32_t length) const;
    void buildPayload(const FrameRecord& request, const SimReplyFault& fault, std::vector<uint8_t>& payload,
                      uint32_t& workMs);

    CFrameCodec parser{CHARGER_ADDRESS};
    CFrameCodec encoder{CHARGER_ADDRESS};
    std::vector<uint8_t> replyPayload; // the payload of the reply being built, kept for its buffer
    std::map<uint8_t, SimReplyFault> faults;
    std::map<uint8_t, std::deque<SimReplyFault>> scripts;
    std::map<uint8_t, uint32_t> requests;
    std::vector<SimWriteRequest> writes;
    uint32_t restartCount = 0;
    uint32_t base = DEFAULT_FLASH_BASE;
    // The flash takes its memory when it is first looked at: a bench of many
    // chargers that are only listed costs no flash at all.
    void materialize() const;
    uint32_t flashSize = 0;
    mutable std::vector<uint8_t> image;
    mutable std::vector<bool> erased;
    mutable std::vector<bool> written;
};
