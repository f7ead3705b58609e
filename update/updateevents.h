// What the update worker tells a program beside its log: the stages in their
// order and how an update ended. Plain enumerations, so that every front end
// and test can switch on them.
#pragma once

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

// How an update ended, for whoever reports it beyond the log: the record of
// updates, the command-line tool's exit code.
enum class UpdateOutcome {
    Succeeded,
    NoCharger,    // no charger found, or its interface could not be opened
    BadImage,     // the image file failed its full check
    Incompatible, // the charger's information record does not suit the image
    Failed,       // the charger failed to answer or refused during the update
};
