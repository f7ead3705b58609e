/*
 * Turns the bytes of output reports into changes of a flash image and into reply bytes. receive
 * feeds parser, which keeps a half frame between calls, and passes each completed frame to handle.
 * handle counts the request, picks the fault due, lets buildPayload work on the flash and choose
 * the payload, then lays out the reply around it. materialize sizes image, erased and written
 * together and must run before they are indexed.
 */
#include "simcharger.h"

#include "bootloader.h"

#include <algorithm>
#include <cstring>

namespace {

// Text longer than the field is cut, and text that fills it leaves no NUL: in 4 bytes "R7" becomes
// R, 7, 0, 0.
void putText(uint8_t* field, size_t width, const std::string& text) {
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), std::min(width, text.size()));
}

void appendFrame(CFrameCodec& encoder, uint8_t receiver, const std::vector<uint8_t>& payload,
                 std::vector<uint8_t>& out) {
    FrameRecord record{};
    record.sender = CHARGER_ADDRESS;
    record.receiver = receiver;
    record.length = static_cast<uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), record.payload);
    uint8_t wire[FRAME_MAX_WIRE_SIZE];
    const uint32_t n = encoder.encodeFrame(record, wire, sizeof wire);
    out.insert(out.end(), wire, wire + n);
}

} // namespace

std::vector<uint8_t> chargerFrame(uint8_t receiver, const std::vector<uint8_t>& payload) {
    CFrameCodec encoder(CHARGER_ADDRESS);
    std::vector<uint8_t> wire;
    appendFrame(encoder, receiver, payload, wire);
    return wire;
}

DeviceInfo SimChargerInfo::record() const {
    DeviceInfo r;
    r.command = CMD_INFO;
    r.bootMode = bootMode;
    r.appVersion = appVersion;
    putText(r.manufacturer, sizeof r.manufacturer, manufacturer);
    putText(r.model, sizeof r.model, model);
    r.hwMajor = hwMajor;
    r.hwMinor = hwMinor;
    r.bootMajor = bootMajor;
    r.bootMinor = bootMinor;
    r.hwBuild = hwBuild;
    r.bootBuild = bootBuild;
    return r;
}

SimCharger::SimCharger() {
    resetFlash(DEFAULT_FLASH_BASE, DEFAULT_FLASH_SIZE);
}

void SimCharger::setFault(uint8_t command, const SimReplyFault& fault) {
    faults[command] = fault;
}

void SimCharger::scriptFaults(uint8_t command, std::vector<SimReplyFault> list) {
    auto& script = scripts[command];
    for (auto& f : list)
        script.push_back(std::move(f));
}

void SimCharger::clearFaults() {
    faults.clear();
    scripts.clear();
}

void SimCharger::resetFlash(uint32_t flashBase, uint32_t size) {
    base = flashBase;
    flashSize = size;
    // Empty vectors make materialize start over; with the old ones kept, a reset to the same size
    // would leave the old contents in place.
    image.clear();
    erased.clear();
    written.clear();
}

void SimCharger::materialize() const {
    if (image.size() == flashSize)
        return;
    image.assign(flashSize, 0xFF);
    erased.assign(flashSize, false);
    written.assign(flashSize, false);
}

uint32_t SimCharger::requestCount(uint8_t command) const {
    auto it = requests.find(command);
    return it == requests.end() ? 0 : it->second;
}

bool SimCharger::inFlash(uint32_t address, uint32_t length) const {
    // Summed in 64 bits because a 32-bit end could wrap: 0xFFFFFFF0 plus 0x20 would come out as
    // 0x10 and pass as in range.
    const uint64_t begin = address;
    const uint64_t end = begin + length;
    return begin >= base && end <= static_cast<uint64_t>(base) + flashSize;
}

std::vector<SimReply> SimCharger::receive(const uint8_t* data, uint32_t length) {
    std::vector<SimReply> replies;
    // Cuts off an entry made for a request that then went unanswered.
    replies.resize(receive(data, length, replies));
    return replies;
}

size_t SimCharger::receive(const uint8_t* data, uint32_t length, std::vector<SimReply>& replies) {
    size_t filled = 0;
    for (uint32_t i = 0; i < length;) {
        uint32_t consumed = 0;
        const FrameRecord* completed = parser.pushBytes(data + i, length - i, consumed);
        i += consumed;
        if (completed == nullptr)
            continue;
        // A copy, so that the request does not depend on parser, which handle replaces on a
        // reboot.
        const FrameRecord request = *completed;
        if (filled == replies.size())
            replies.emplace_back();
        // handle sets every field of a reply it sends, whatever the entry held.
        if (handle(request, replies[filled]))
            ++filled;
    }
    return filled;
}

void SimCharger::buildPayload(const FrameRecord& request, const SimReplyFault& fault,
                              std::vector<uint8_t>& payload, uint32_t& workMs) {
    const uint8_t command = request.payload[0];
    const uint8_t refused = static_cast<uint8_t>(command | SIM_REFUSED_ECHO_FLAG);
    payload.assign(1, command);

    switch (command) {
    case CMD_INFO: {
        DeviceInfo record = info.record();
        if (fault.bootMode >= 0)
            record.bootMode = static_cast<uint8_t>(fault.bootMode);
        uint8_t bytes[DEVICE_INFO_SIZE];
        encodeDeviceInfo(record, bytes);
        payload.assign(bytes, bytes + DEVICE_INFO_SIZE);
        break;
    }
    case CMD_ERASE: {
        // Set ahead of the range check, so a refused erase takes as long as a good one.
        workMs = eraseTimeMs;
        uint32_t address = 0;
        uint32_t size = 0;
        if (!decodeRangeRequest(request, address, size) || !inFlash(address, size)) {
            payload[0] = refused;
            break;
        }
        const uint32_t at = address - base;
        materialize();
        std::fill(image.begin() + at, image.begin() + at + size, 0xFF);
        std::fill(erased.begin() + at, erased.begin() + at + size, true);
        // Erasing takes back the written mark, so verify asks for a new write after each erase.
        std::fill(written.begin() + at, written.begin() + at + size, false);
        break;
    }
    case CMD_WRITE: {
        uint32_t address = 0;
        uint32_t n = 0;
        decodeRangeRequest(request, address, n);
        writes.push_back({address, n});
        const uint8_t* data = writeRequestData(request, n);
        if (data == nullptr || !inFlash(address, n)) {
            payload[0] = refused;
            break;
        }
        const uint32_t at = address - base;
        materialize();
        std::memcpy(&image[at], data, n);
        // Nothing here asks whether the range was erased: such a write is echoed as good, and it
        // is CMD_VERIFY that refuses it.
        std::fill(written.begin() + at, written.begin() + at + n, true);
        break;
    }
    case CMD_VERIFY: {
        uint32_t address = 0;
        uint32_t size = 0;
        bool good = decodeRangeRequest(request, address, size) && inFlash(address, size);
        materialize();
        // good comes first in the condition so that a range outside the flash is never indexed.
        // Only the two marks count, not the contents, and an empty range inside the flash passes.
        for (uint32_t i = 0; good && i < size; ++i)
            good = erased[address - base + i] && written[address - base + i];
        if (!good)
            payload[0] = refused;
        break;
    }
    case CMD_REBOOT:
        break;
    default:
        break;
    }
    // Last, so that it replaces a refused echo as well; what was done to the flash stays done.
    if (fault.echo >= 0)
        payload[0] = static_cast<uint8_t>(fault.echo);
}

bool SimCharger::handle(const FrameRecord& request, SimReply& reply) {
    if (request.length == 0)
        return false;
    const uint8_t command = request.payload[0];
    if (command != CMD_INFO && command != CMD_ERASE && command != CMD_WRITE && command != CMD_VERIFY &&
        command != CMD_REBOOT)
        return false; // unknown commands go unanswered
    ++requests[command];

    SimReplyFault fault;
    auto script = scripts.find(command);
    // A script that ran out stays in the map as an empty deque, so empty() must be asked before
    // front(). A scripted fault replaces the one from setFault whole; the two are not merged.
    if (script != scripts.end() && !script->second.empty()) {
        fault = script->second.front();
        script->second.pop_front();
    } else if (auto f = faults.find(command); f != faults.end()) {
        fault = f->second;
    }

    if (fault.lost)
        return false;

    std::vector<uint8_t>& payload = replyPayload;
    uint32_t workMs = 0;
    // Comes before the exits for unplug and noReply, so the flash changes even when no answer goes
    // out.
    buildPayload(request, fault, payload, workMs);
    // The entry may be reused from an earlier reply: every field is set here.
    reply.unplug = fault.unplug;
    if (fault.unplug)
        return true;

    if (command == CMD_REBOOT) {
        // The boot loader starts afresh: whatever half frame it held is gone.
        ++restartCount;
        parser = CFrameCodec(CHARGER_ADDRESS);
    }
    // startOffset alone does not make a reply: with no frame and no bytes around it, the charger
    // stays silent.
    if (fault.noReply && fault.before.empty() && fault.after.empty())
        return false;

    // assign also drops the bytes of an earlier reply left in the entry.
    reply.bytes.assign(fault.startOffset, 0);
    reply.bytes.insert(reply.bytes.end(), fault.before.begin(), fault.before.end());
    if (!fault.noReply) {
        if (fault.otherAddressFrameFirst)
            appendFrame(encoder, SIM_OTHER_ADDRESS, payload, reply.bytes);
        appendFrame(encoder, HOST_ADDRESS, payload, reply.bytes);
    }
    reply.bytes.insert(reply.bytes.end(), fault.after.begin(), fault.after.end());
    reply.gapMs = fault.gapMs;
    // With an eraseTimeMs of 1500 and a fault delay of 200, an erase is answered after 1700 ms;
    // for other commands workMs stays 0.
    reply.delayMs = workMs + fault.delayMs;
    return true;
}
