// The bench's backend hands every operation to the simulated charger whose
// interface it concerns. It keeps its own listing and handle table, so links
// on different threads never share enumeration state.
#include "simbench.h"

#include <cerrno>
#include <map>
#include <system_error>
#include <utility>

namespace {

// Anything above 0 also makes writes pending, so a caller on such a link goes through waitPending
// instead of having each write complete at once.
constexpr uint32_t REALISTIC_REPORT_MS = 1;
constexpr uint32_t REALISTIC_ERASE_MS = 1500;

struct KindName {
    const char* name;
    SimChargerKind kind;
};
// The names accepted by simChargerKindByName. simChargerKindNames spells out the same list by
// hand, so a new kind must be added in both.
const KindName KIND_NAMES[] = {
    {"ok", SimChargerKind::Healthy},
    {"late", SimChargerKind::Late},
    {"other-model", SimChargerKind::OtherModel},
    {"erase-fails", SimChargerKind::EraseRefused},
    {"not-in-boot", SimChargerKind::NotInBootLoader},
    {"no-access", SimChargerKind::NoAccess},
    {"in-use", SimChargerKind::InUse},
    {"two-collections", SimChargerKind::TwoCollections},
};

// Whether the interface is listed at now: the unit has come, and the charger's
// own interface too.
bool present(const SimBenchCharger& unit, const SimInterface& i, uint64_t now) {
    return now >= unit.appearsAtMs && !(i.charger && now < unit.bootLoaderAppearsAtMs);
}

// Presents several simulated chargers as one system. Paths lead to the unit that owns them, and
// each handle given out stands for a unit and that unit's own handle, so calls on a handle are
// looked up and passed on. The units are held by reference: the bench must outlive every platform
// it makes.
class SimBenchPlatform final : public HidPlatform {
public:
    SimBenchPlatform(const std::vector<std::unique_ptr<SimBenchCharger>>& units, LinkClock& clock)
        : units(units), clock(clock) {}

    bool beginEnumeration() override {
        listing.clear();
        const uint64_t now = clock.nowMs();
        for (const auto& unit : units) {
            // Interfaces are copied into the listing, so an index keeps its meaning until the next
            // enumeration even if a unit appears or vanishes meanwhile.
            for (const SimInterface& i : unit->platform.interfaces)
                if (present(*unit, i, now) && !(i.charger && unit->platform.vanished()))
                    listing.emplace_back(unit.get(), i);
        }
        return true;
    }
    void endEnumeration() override { listing.clear(); }
    bool interfaceAt(uint32_t index) override { return index < listing.size(); }
    bool devicePath(uint32_t index, std::string& path) override {
        if (index >= listing.size() || listing[index].second.pathFails)
            return false;
        path = listing[index].second.path;
        return true;
    }
    HidHandle openForProbe(const std::string& path) override {
        SimBenchCharger* unit = owner(path);
        // owner does not check whether the charger has vanished; the unit's platform does, and its
        // refusal passes through adopt unchanged.
        return unit ? adopt(unit, unit->platform.openForProbe(path)) : NO_HID_HANDLE;
    }
    bool attributes(HidHandle handle, HidAttributes& out) override {
        const Target* t = find(handle);
        return t && t->unit->platform.attributes(t->inner, out);
    }
    bool capabilities(HidHandle handle, HidCapabilities& out) override {
        const Target* t = find(handle);
        return t && t->unit->platform.capabilities(t->inner, out);
    }
    // Closes the unit's handle as well as the entry here, so that the unit's count of open handles
    // falls too. An unknown handle is ignored.
    void closeHandle(HidHandle handle) override {
        auto it = handles.find(handle);
        if (it == handles.end())
            return;
        it->second.unit->platform.closeHandle(it->second.inner);
        handles.erase(it);
    }
    HidHandle openForIo(const std::string& path) override {
        SimBenchCharger* unit = owner(path);
        if (unit == nullptr)
            return NO_HID_HANDLE;
        // Refused here, before the unit's platform is asked, so the path is found and can be
        // probed but not opened for reading and writing.
        if (unit->noAccess) {
            reportFailure(
                {"open for reading and writing", path, EACCES, std::generic_category().message(EACCES)});
            return NO_HID_HANDLE;
        }
        const HidHandle inner = unit->platform.openForIo(path);
        // The unit's platform reported the refusal on itself, while the link talks to this one, so
        // the failure is reported again here. Without that the link would see a failed open but
        // not that the interface is busy.
        if (inner == NO_HID_HANDLE && unit->platform.takeBusyRefusal()) {
            HidFailure busy{"open for reading and writing", path, EWOULDBLOCK, HID_BUSY_REASON};
            busy.busy = true;
            reportFailure(std::move(busy));
        }
        return adopt(unit, inner);
    }
    HidStart startRead(HidHandle handle, uint8_t* buffer, uint32_t length, HidCompletion& record,
                       uint32_t& count) override {
        const Target* t = find(handle);
        return t ? t->unit->platform.startRead(t->inner, buffer, length, record, count) : HidStart::Failed;
    }
    HidStart startWrite(HidHandle handle, const uint8_t* buffer, uint32_t length, HidCompletion& record,
                        uint32_t& count) override {
        const Target* t = find(handle);
        return t ? t->unit->platform.startWrite(t->inner, buffer, length, record, count) : HidStart::Failed;
    }
    bool waitPending(HidHandle handle, uint32_t timeoutMs) override {
        const Target* t = find(handle);
        return t && t->unit->platform.waitPending(t->inner, timeoutMs);
    }
    void cancelAll(HidHandle handle) override {
        if (const Target* t = find(handle))
            t->unit->platform.cancelAll(t->inner);
    }

private:
    // The unit and the handle its own platform gave out. Two units may both give out handle 1, so
    // inner has a meaning only together with its unit.
    struct Target {
        SimBenchCharger* unit;
        HidHandle inner;
    };

    // Finds the unit by an exact path and only among interfaces present now, so a path cannot be
    // opened before its interface has appeared.
    SimBenchCharger* owner(const std::string& path) const {
        const uint64_t now = clock.nowMs();
        for (const auto& unit : units) {
            for (const SimInterface& i : unit->platform.interfaces)
                if (i.path == path && present(*unit, i, now))
                    return unit.get();
        }
        return nullptr;
    }
    // Gives the unit's handle a number that is unique within this platform. A failed open takes no
    // number and leaves no entry.
    HidHandle adopt(SimBenchCharger* unit, HidHandle inner) {
        if (inner == NO_HID_HANDLE)
            return NO_HID_HANDLE;
        handles[nextHandle] = Target{unit, inner};
        return nextHandle++;
    }
    const Target* find(HidHandle handle) const {
        auto it = handles.find(handle);
        return it == handles.end() ? nullptr : &it->second;
    }

    const std::vector<std::unique_ptr<SimBenchCharger>>& units;
    LinkClock& clock;
    std::vector<std::pair<SimBenchCharger*, SimInterface>> listing;
    std::map<HidHandle, Target> handles;
    HidHandle nextHandle = 1;
};

} // namespace

// The name must match exactly, case included; on false, kind is left as it was.
bool simChargerKindByName(const std::string& name, SimChargerKind& kind) {
    for (const KindName& k : KIND_NAMES) {
        if (name == k.name) {
            kind = k.kind;
            return true;
        }
    }
    return false;
}

const char* simChargerKindNames() {
    return "ok, late, other-model, erase-fails, not-in-boot, no-access, in-use, two-collections";
}

void useRealisticLink(SimCharger& charger, SimPlatform& platform) {
    charger.eraseTimeMs = REALISTIC_ERASE_MS;
    platform.link.outReportMs = REALISTIC_REPORT_MS;
    platform.link.inReportMs = REALISTIC_REPORT_MS;
}

SimBench::SimBench(LinkClock& clock) : benchClock(clock) {}

// Builds a healthy charger on the realistic link first, then changes just what the kind calls for.
SimBenchCharger& SimBench::add(SimChargerKind kind) {
    auto unit = std::make_unique<SimBenchCharger>(benchClock);
    useRealisticLink(unit->charger, unit->platform);
    // Numbered before the unit is added, so the first is simulated-charger-1. Paths must differ
    // between units, because owner returns the first match.
    unit->platform.interfaces[0].path = "simulated-charger-" + std::to_string(units.size() + 1);
    // Set from the clock and not to 0, so that a late unit arrives SIM_LATE_ARRIVAL_MS after it
    // was added, whatever the clock shows by then.
    unit->appearsAtMs = benchClock.nowMs();
    SimReplyFault fault;
    switch (kind) {
    case SimChargerKind::Healthy:
        break;
    case SimChargerKind::Late:
        unit->appearsAtMs += SIM_LATE_ARRIVAL_MS;
        break;
    case SimChargerKind::OtherModel:
        unit->charger.info.model = "R9 Pro";
        break;
    case SimChargerKind::EraseRefused:
        // The fault changes the echo in the reply to the erase command alone; other commands are
        // answered as by a healthy charger.
        fault.echo = CMD_ERASE | SIM_REFUSED_ECHO_FLAG;
        unit->charger.setFault(CMD_ERASE, fault);
        break;
    case SimChargerKind::NotInBootLoader:
        fault.bootMode = 0;
        unit->charger.setFault(CMD_INFO, fault);
        break;
    case SimChargerKind::NoAccess:
        unit->noAccess = true;
        break;
    case SimChargerKind::InUse:
        unit->platform.interfaces[0].ioOpenBusy = true;
        break;
    case SimChargerKind::TwoCollections: {
        // The copy keeps the charger's vendor and product IDs and differs in path and usage, so
        // only its usage tells a caller that it is the wrong interface.
        SimInterface other = unit->platform.interfaces[0];
        other.path += "-other-collection";
        other.usage = REQUIRED_USAGE + 1;
        other.charger = false;
        // Put in front, the decoy is listed before the charger's interface, which moves to index
        // 1. For the first SIM_LATE_ARRIVAL_MS the decoy is listed alone.
        unit->platform.interfaces.insert(unit->platform.interfaces.begin(), other);
        unit->bootLoaderAppearsAtMs = unit->appearsAtMs + SIM_LATE_ARRIVAL_MS;
        break;
    }
    }
    // Units are held by pointer, so the returned reference and the pointers kept in platforms stay
    // valid as the vector grows.
    units.push_back(std::move(unit));
    return *units.back();
}

std::unique_ptr<HidPlatform> SimBench::makePlatform() {
    return std::make_unique<SimBenchPlatform>(units, benchClock);
}
