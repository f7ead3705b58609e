// Failure ids, their names and their facts.
#include "updatefailures.h"

#include "deviceinfo.h"
#include "prgsummary.h"

namespace {

// Turns the outcomes of the image check and of the compatibility rules into UpdateFailure values,
// and those values into names, outcomes and English sentences. A failure carries its measurements
// as named facts; failureDetail looks them up by the same names, so a name must be spelled alike
// where the fact is made, here or in the engine, and where it is read. The functions keep no
// state, and the mappings from enums are switches with a fallback after them for values they do
// not list.
FailureFact number(const char* name, uint64_t value) {
    return FailureFact{name, value};
}

FailureFact text(const char* name, std::string value) {
    return FailureFact{name, std::move(value)};
}

// Gives a fact as text whichever type it holds: a string as it is, a number in decimal, so 500
// becomes "500". A fact that is absent gives an empty string, so a misspelled name shows up only
// as a gap in the sentence.
std::string factText(const UpdateFailure& f, const char* name) {
    const FailureFact* fact = f.fact(name);
    if (fact == nullptr)
        return std::string();
    // get_if returns null when the fact holds the other type. The variant has just two
    // alternatives, so what remains is the number.
    if (const auto* s = std::get_if<std::string>(&fact->value))
        return *s;
    return std::to_string(std::get<uint64_t>(fact->value));
}

// Keeps one id per defect, finer than the log text, which imageFailureText picks from the coarser
// load result.
FailureId imageFailureId(PrgDefect defect) {
    switch (defect) {
    // None shares the result of CannotOpen after the switch. The engine asks for a failure only
    // when the check is not ok(), so None is not an expected input.
    case PrgDefect::None:
    case PrgDefect::CannotOpen:
        break;
    case PrgDefect::CannotRead:
        return FailureId::ImageCannotRead;
    case PrgDefect::TooShort:
        return FailureId::ImageTooShort;
    case PrgDefect::HeaderCrc:
        return FailureId::ImageHeaderCrc;
    case PrgDefect::WrongLoadAddress:
        return FailureId::ImageWrongLoadAddress;
    case PrgDefect::PayloadNotWholeLines:
        return FailureId::ImagePayloadNotWholeLines;
    case PrgDefect::PayloadLengthDiffers:
        return FailureId::ImagePayloadLengthDiffers;
    case PrgDefect::PayloadTooLarge:
        return FailureId::ImagePayloadTooLarge;
    case PrgDefect::PayloadCrc:
        return FailureId::ImagePayloadCrc;
    }
    return FailureId::ImageCannotOpen;
}

} // namespace

// Searches in order and returns the first fact with exactly this name. The pointer leads into
// facts, so it is valid only as long as that vector is neither changed nor destroyed.
const FailureFact* UpdateFailure::fact(const std::string& name) const {
    for (const FailureFact& f : facts)
        if (f.name == name)
            return &f;
    return nullptr;
}

// The names are string literals, so the pointer stays valid for the whole run and needs no
// freeing. The switch has no default, which lets a compiler that warns about unhandled enumerators
// point to an id added without a name.
const char* failureIdName(FailureId id) {
    switch (id) {
    case FailureId::NoCharger:
        return "no_charger";
    case FailureId::ChargerBusy:
        return "charger_busy";
    case FailureId::DataWriteTimeout:
        return "data_write_timeout";
    case FailureId::CommunicationError:
        return "communication_error";
    case FailureId::NotInBootLoader:
        return "not_in_boot_loader";
    case FailureId::ImageCannotOpen:
        return "image_cannot_open";
    case FailureId::ImageCannotRead:
        return "image_cannot_read";
    case FailureId::ImageTooShort:
        return "image_too_short";
    case FailureId::ImageHeaderCrc:
        return "image_header_crc";
    case FailureId::ImageWrongLoadAddress:
        return "image_wrong_load_address";
    case FailureId::ImagePayloadNotWholeLines:
        return "image_payload_not_whole_lines";
    case FailureId::ImagePayloadLengthDiffers:
        return "image_payload_length_differs";
    case FailureId::ImagePayloadTooLarge:
        return "image_payload_too_large";
    case FailureId::ImagePayloadCrc:
        return "image_payload_crc";
    case FailureId::NoDeviceInfo:
        return "no_device_info";
    case FailureId::HardwareVersionMismatch:
        return "hardware_version_mismatch";
    case FailureId::SoftwareVersionMismatch:
        return "software_version_mismatch";
    case FailureId::ManufacturerMismatch:
        return "manufacturer_mismatch";
    case FailureId::ModelMismatch:
        return "model_mismatch";
    case FailureId::EraseFailed:
        return "erase_failed";
    case FailureId::DataReadTimeout:
        return "data_read_timeout";
    case FailureId::WriteRefused:
        return "write_refused";
    case FailureId::VerifyFailed:
        return "verify_failed";
    case FailureId::Stopped:
        return "stopped";
    }
    // Reached only by a value outside the enum's list. It equals outcomeName's word for a failed
    // update and none of the id names above.
    return "failed";
}

// Names a stage in the style of the failure ids; failureDetail builds its sentence for a stopped
// update with it.
const char* stageName(UpdateStage stage) {
    switch (stage) {
    case UpdateStage::OpenDevice:
        return "open_device";
    case UpdateStage::CheckBoot:
        return "check_boot";
    case UpdateStage::LoadFile:
        return "load_file";
    case UpdateStage::GetDeviceInfo:
        return "get_device_info";
    case UpdateStage::EraseApp:
        return "erase_app";
    case UpdateStage::WriteApp:
        return "write_app";
    case UpdateStage::VerifyApp:
        return "verify_app";
    case UpdateStage::RebootApp:
        return "reboot_app";
    }
    // A value outside the list gets the first stage's name, the same stage a new UpdateFailure
    // starts with.
    return "open_device";
}

// Some words also occur among the failure ids: "no_charger" is both an outcome and an id, and a
// busy charger has the outcome "no_charger" but the id "charger_busy".
const char* outcomeName(UpdateOutcome outcome) {
    switch (outcome) {
    case UpdateOutcome::Succeeded:
        return "succeeded";
    case UpdateOutcome::NoCharger:
        return "no_charger";
    case UpdateOutcome::BadImage:
        return "bad_image";
    case UpdateOutcome::Incompatible:
        return "incompatible";
    case UpdateOutcome::Failed:
        return "failed";
    case UpdateOutcome::Stopped:
        return "stopped";
    }
    // An unlisted value reads as a failed update, never as a successful one.
    return "failed";
}

// Groups the ids into the ways an update can end. UpdateEngine::fail() calls it after a stop may
// have replaced the id, so the outcome follows the final id. An id added to the enum without a
// place here counts as Failed.
UpdateOutcome outcomeOf(FailureId id) {
    switch (id) {
    case FailureId::NoCharger:
    // A charger held by another program counts as not found, in line with the log text openDevice
    // uses for both; only the id and the path fact tell them apart.
    case FailureId::ChargerBusy:
        return UpdateOutcome::NoCharger;
    case FailureId::ImageCannotOpen:
    case FailureId::ImageCannotRead:
    case FailureId::ImageTooShort:
    case FailureId::ImageHeaderCrc:
    case FailureId::ImageWrongLoadAddress:
    case FailureId::ImagePayloadNotWholeLines:
    case FailureId::ImagePayloadLengthDiffers:
    case FailureId::ImagePayloadTooLarge:
    case FailureId::ImagePayloadCrc:
        return UpdateOutcome::BadImage;
    case FailureId::HardwareVersionMismatch:
    case FailureId::SoftwareVersionMismatch:
    case FailureId::ManufacturerMismatch:
    case FailureId::ModelMismatch:
        return UpdateOutcome::Incompatible;
    case FailureId::Stopped:
        return UpdateOutcome::Stopped;
    case FailureId::DataWriteTimeout:
    case FailureId::CommunicationError:
    case FailureId::NotInBootLoader:
    // Getting no record at all is a failed exchange, not an incompatible charger: no rule has been
    // compared yet.
    case FailureId::NoDeviceInfo:
    case FailureId::EraseFailed:
    case FailureId::DataReadTimeout:
    case FailureId::WriteRefused:
    case FailureId::VerifyFailed:
        break;
    }
    return UpdateOutcome::Failed;
}

// An empty optional means that the log shows no line, not that nothing went wrong: a wrong load
// address has none and still fails with its own id. UpdateEngine::fail() logs a line only when one
// is set.
std::optional<Text> imageFailureText(PrgLoadResult result) {
    switch (result) {
    case PrgLoadResult::Ok:
    case PrgLoadResult::WrongLoadAddress: // refused without a line of its own
        break;
    case PrgLoadResult::OpenFailed:
        return Text::FileOpeningFailure;
    case PrgLoadResult::ReadFailed:
        return Text::FileReadFailure;
    case PrgLoadResult::IllegalFile:
        return Text::IllegalFile;
    }
    return std::nullopt;
}

// The id and the facts come from the defect, the line from the load result. The stage is set here
// because query() uses the value directly, without fail() to stamp it.
UpdateFailure imageFailure(const PrgCheck& c) {
    UpdateFailure f;
    f.id = imageFailureId(c.defect);
    f.stage = UpdateStage::LoadFile;
    f.line = imageFailureText(c.result);
    switch (c.defect) {
    case PrgDefect::None:
        break;
    case PrgDefect::CannotOpen:
    case PrgDefect::CannotRead:
        // For these two defects the only detail is the reason text the check recorded; there are
        // no sizes or checksums to compare.
        f.facts = {text("reason", c.reason)};
        break;
    case PrgDefect::TooShort:
        // Both sides of the comparison go in, so the sentence can say how long the file is and how
        // long it had to be.
        f.facts = {number("file_bytes", c.fileBytes), number("header_bytes", PRG_HEADER_SIZE)};
        break;
    case PrgDefect::HeaderCrc:
        // The stored value is the expected one and the computed value the found one. The payload
        // CRC case below reads the same two fields of PrgCheck, so only the defect tells which
        // checksum they belong to, and the fact names must differ.
        f.facts = {text("expected_header_crc", hexWord(c.crcStored)),
                   text("found_header_crc", hexWord(c.crcComputed))};
        break;
    case PrgDefect::WrongLoadAddress:
        f.facts = {text("load_address", hexWord(c.loadAddress)),
                   text("expected_load_address", hexWord(APP_LOAD_ADDRESS))};
        break;
    case PrgDefect::PayloadNotWholeLines:
        f.facts = {number("file_payload_bytes", c.filePayloadBytes),
                   number("line_bytes", PRG_PAYLOAD_GRANULE)};
        break;
    case PrgDefect::PayloadLengthDiffers:
        // Here the header's own claim stands against what the file holds, while the two cases
        // around it compare the file's payload with a fixed limit.
        f.facts = {number("header_payload_length", c.headerPayloadLength),
                   number("file_payload_bytes", c.filePayloadBytes)};
        break;
    case PrgDefect::PayloadTooLarge:
        f.facts = {number("file_payload_bytes", c.filePayloadBytes),
                   number("largest_payload_bytes", PRG_MAX_PAYLOAD_SIZE)};
        break;
    case PrgDefect::PayloadCrc:
        f.facts = {text("expected_payload_crc", hexWord(c.crcStored)),
                   text("found_payload_crc", hexWord(c.crcComputed))};
        break;
    }
    return f;
}

// Judges by the first rule that fails, so a charger that differs in several ways is reported for
// one of them only. An empty result means that it passed. The header must come from an image that
// loaded well: both callers check the load result first.
std::optional<UpdateFailure> compatibilityFailure(const DeviceInfo& info, const PrgHeader& header) {
    const InfoRule rule = firstFailingRule(info, header);
    UpdateFailure f;
    f.stage = UpdateStage::GetDeviceInfo;
    // Looked up before the result is known; when the rule is Passed, the whole value is dropped at
    // the return below.
    f.line = ruleFailureText(rule);
    switch (rule) {
    case InfoRule::Passed:
        return std::nullopt;
    case InfoRule::HardwareVersion:
        f.id = FailureId::HardwareVersionMismatch;
        // The versions are given in full, although failureDetail's sentence says that only the
        // second numbers must match. By that rule an image for 1.2.0 suits a charger 1.2.7 but not
        // a charger 1.3.0.
        f.facts = {text("image_hardware", versionText(header.hwMajor, header.hwMinor, header.hwBuild)),
                   text("charger_hardware", versionText(info.hwMajor, info.hwMinor, info.hwBuild))};
        break;
    case InfoRule::SoftwareVersion:
        f.id = FailureId::SoftwareVersionMismatch;
        // The image's software version is set against the version of the charger's boot loader,
        // not against that of the application it has installed.
        f.facts = {text("image_software", versionText(header.swMajor, header.swMinor, header.swBuild)),
                   text("charger_boot_loader", versionText(info.bootMajor, info.bootMinor, info.bootBuild))};
        break;
    case InfoRule::Manufacturer:
        f.id = FailureId::ManufacturerMismatch;
        f.facts = {text("image_maker", prgMakerText(header)), text("charger_maker", chargerMakerText(info))};
        break;
    case InfoRule::Model:
        f.id = FailureId::ModelMismatch;
        f.facts = {text("image_model", prgModelText(header)), text("charger_model", chargerModelText(info))};
        break;
    }
    return f;
}

// Builds the English sentence for a failure from its id and facts alone, apart from the translated
// line in the log. It can be called at any time after the failure was made.
std::string failureDetail(const UpdateFailure& f) {
    // Short form of factText for this failure. It holds a reference to f, which is fine because it
    // does not outlive the call.
    auto t = [&f](const char* name) { return factText(f, name); };
    switch (f.id) {
    case FailureId::NoCharger:
        // The IDs are written out in the text and not taken from the constants openDevice passes,
        // so a change to those does not reach this sentence.
        return "no charger in its boot loader among the HID interfaces (USB 0483:5750, usage 008c:0006)";
    case FailureId::DataWriteTimeout:
        return "a report of the " + t("command") + " request could not be sent";
    case FailureId::CommunicationError:
        // The count comes from the caller: checkBoot gives BOOT_TRIES, query() gives 1.
        return "no answer to the information request in " + t("tries") + " tries";
    case FailureId::ChargerBusy:
        return "the charger " + t("path") + " is in use by another program";
    case FailureId::NotInBootLoader:
        return "the charger answered with boot mode 0: it is not in its boot loader";
    case FailureId::ImageCannotOpen:
        return "cannot open the image: " + t("reason");
    case FailureId::ImageCannotRead:
        return "cannot read the image: " + t("reason");
    case FailureId::ImageTooShort:
        return "the image is " + t("file_bytes") + " bytes, shorter than the " + t("header_bytes") +
               " bytes of a header";
    case FailureId::ImageHeaderCrc:
        return "header CRC " + t("expected_header_crc") + " in the header, " + t("found_header_crc") +
               " over it";
    case FailureId::ImageWrongLoadAddress:
        return "load address " + t("load_address") + ": the charger takes images at " +
               t("expected_load_address") + " only";
    case FailureId::ImagePayloadNotWholeLines:
        return "payload of " + t("file_payload_bytes") + " bytes, not a whole number of " + t("line_bytes") +
               "-byte lines";
    case FailureId::ImagePayloadLengthDiffers:
        return "payload length " + t("header_payload_length") + " in the header, " + t("file_payload_bytes") +
               " bytes in the file";
    case FailureId::ImagePayloadTooLarge:
        return "payload of " + t("file_payload_bytes") + " bytes, more than any image can carry (" +
               t("largest_payload_bytes") + " bytes)";
    case FailureId::ImagePayloadCrc:
        return "payload CRC " + t("expected_payload_crc") + " in the header, " + t("found_payload_crc") +
               " over the payload";
    case FailureId::NoDeviceInfo:
        return "the charger sent no information record";
    case FailureId::HardwareVersionMismatch:
        return "the image is for hardware " + t("image_hardware") + ", the charger is hardware " +
               t("charger_hardware") + " (the second numbers must match)";
    case FailureId::SoftwareVersionMismatch:
        return "the image is software " + t("image_software") + ", the charger's boot loader is " +
               t("charger_boot_loader") + " (the second numbers must match)";
    case FailureId::ManufacturerMismatch:
        return "the image is by '" + t("image_maker") + "', the charger by '" + t("charger_maker") + "'";
    case FailureId::ModelMismatch:
        return "the image is for model '" + t("image_model") + "', the charger is model '" +
               t("charger_model") + "'";
    case FailureId::EraseFailed:
        // The presence of "echo" chooses the wording. Without it, 30 waits of 500 ms read "the
        // charger did not answer the erase in 30 waits of 500 ms"; with it, the byte that came is
        // set against the command that was sent.
        return f.fact("echo") ? "the charger answered the erase with " + t("echo") + ", not " + t("command")
                              : "the charger did not answer the erase in " + t("waits") + " waits of " +
                                    t("wait_ms") + " ms";
    case FailureId::DataReadTimeout:
        // The address is that of the chunk in the charger's memory, load address plus offset, so
        // it shows how far the write had come. The wait is the one in force then, 10000 ms for the
        // first chunk and 5000 ms later.
        return "no reply to the chunk at " + t("address") + " within " + t("wait_ms") + " ms";
    case FailureId::WriteRefused:
        return "the charger answered the chunk at " + t("address") + " with " + t("echo") + ", not " +
               t("command");
    case FailureId::VerifyFailed:
        // The same choice as for the erase, but the verify waits only once, so there is no number
        // of waits to give.
        return f.fact("echo") ? "the charger answered the check with " + t("echo") + ", not " + t("command")
                              : "the charger did not answer the check within " + t("wait_ms") + " ms";
    case FailureId::Stopped:
        // fail() clears the facts when a stop replaces a failure, so this sentence rests on the
        // stage alone. The std::string comes first because two plain character pointers cannot be
        // added.
        return std::string("stopped in the stage ") + stageName(f.stage) +
               "; the charger stays in its boot loader and needs the update again";
    }
    // An id outside the list has no sentence, so a caller has to be ready for an empty string.
    return std::string();
}
