// What the update engine tells whoever runs it, as typed values: the stage
// that starts, the progress, each piece of the log, the charger's information
// record, each failure with its id and its facts, and how the update ended.
// Every front end (the window, voltrim-cli, the record of updates, the
// browser page) adapts these; none of them reads meaning out of the log's
// text, which is for people only. Plain C++.
#pragma once

#include "inforecord.h"
#include "texts.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The eight stages of an update, in the order they run.
enum class UpdateStage {
    OpenDevice,
    CheckBoot,
    LoadFile,
    GetDeviceInfo,
    EraseApp,
    WriteApp,
    VerifyApp,
    RebootApp,
};
constexpr int UPDATE_STAGE_COUNT = 8;

// How an update ended.
enum class UpdateOutcome {
    Succeeded,
    NoCharger,    // no charger found, or its interface could not be opened
    BadImage,     // the image file failed its full check
    Incompatible, // the charger's information record does not suit the image
    Failed,       // the charger failed to answer or refused during the update
    Stopped,      // the update was stopped before it ended; the charger stays in its boot loader
};

// One piece of the update log, as a value. The formatter (logformat.h) turns
// it into the exact text in a language; the window gets one piece of text per
// piece, in order.
struct LogPiece {
    enum class Kind {
        StartMark,    // "→ ", before a stage's text
        FailureMark,  // "× ", before a failure's text
        Text,         // a text of the table: text
        LineEnd,      // "\n"
        ProgressMark, // "*", continuing an open line
        VersionLine,  // "√ HW Ver…,App Ver…,Boot Ver…\n" of charger, in one piece
        Success,      // "√ " and text in one piece, with no line end
    };
    Kind kind = Kind::LineEnd;
    Text text = Text::Count; // Text and Success
    DeviceInfo charger{};    // VersionLine: whose versions it shows
};

// Why an update failed, the same in every language and every release; the
// snake-case names are updateFailureName's.
enum class FailureId {
    NoCharger,          // no interface with the charger's IDs and usage, or it did not open
    ChargerBusy,        // another program holds the charger's interface
    DataWriteTimeout,   // a report of a request could not be sent
    CommunicationError, // the boot check got no fitting answer in its tries
    NotInBootLoader,    // the boot check's answers said the charger is not in its boot loader
    ImageCannotOpen,    // the image file
    ImageCannotRead,
    ImageTooShort,
    ImageHeaderCrc,
    ImageWrongLoadAddress,
    ImagePayloadNotWholeLines,
    ImagePayloadLengthDiffers,
    ImagePayloadTooLarge,
    ImagePayloadCrc,
    NoDeviceInfo,            // the device check got no information record
    HardwareVersionMismatch, // the compatibility rules, in their order
    SoftwareVersionMismatch,
    ManufacturerMismatch,
    ModelMismatch,
    EraseFailed,     // no erase reply in its waits, or another echo
    DataReadTimeout, // no reply to a chunk in its wait
    WriteRefused,    // a chunk's reply carried another echo
    VerifyFailed,    // no verify reply, or another echo
    Stopped,         // the update was stopped
};

// One fact a failure compared: a snake-case name and a number or a text.
struct FailureFact {
    std::string name;
    std::variant<uint64_t, std::string> value;
};

struct UpdateFailure {
    FailureId id = FailureId::CommunicationError;
    UpdateStage stage = UpdateStage::OpenDevice;
    // The text of the failure line the log shows for it; none when the log shows none.
    std::optional<Text> line;
    std::vector<FailureFact> facts;

    // The fact called name, if the failure has it.
    const FailureFact* fact(const std::string& name) const;
};

struct UpdateResult {
    UpdateOutcome outcome = UpdateOutcome::Failed;
    // The stage the update ended in: the last that started.
    UpdateStage stage = UpdateStage::OpenDevice;
    // The failure that ended it; none on success.
    std::optional<UpdateFailure> failure;
    // The information record the charger gave in the device check; none when it gave none.
    std::optional<DeviceInfo> charger;
    // The interface the update opened; empty when none was found.
    std::string devicePath;

    bool succeeded() const { return outcome == UpdateOutcome::Succeeded; }
};

// Hears an update's events, in the order they happen, on the thread that
// runs it. Each has a default that ignores it.
class UpdateListener {
public:
    virtual ~UpdateListener() = default;
    // Each stage as it starts, openDevice first.
    virtual void stageStarted(UpdateStage) {}
    // A progress value, 2 to 100; each one once, rising.
    virtual void progress(int /*percent*/) {}
    // The next piece of the log.
    virtual void logged(const LogPiece&) {}
    // The charger's information record, as soon as the device check has it.
    virtual void chargerInfo(const DeviceInfo&) {}
    // A failure, just before its failure line (if the log shows one).
    virtual void failed(const UpdateFailure&) {}
    // How the update ended: the last event.
    virtual void finished(const UpdateResult&) {}
};
