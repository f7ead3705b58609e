// The one mapping from what went wrong to a failure: its stable id, the text
// of the failure line the log shows for it (if any) and the facts it
// compared. The engine, voltrim-cli's info and inspect, the record and the
// browser page all take their failures from here. Plain C++.
#pragma once

#include "prgcheck.h"
#include "updateevents.h"

#include <optional>
#include <string>

// Snake-case names that stay the same in every language and release: for
// JSON, the record and scripts.
const char* failureIdName(FailureId id);
const char* stageName(UpdateStage stage);
const char* outcomeName(UpdateOutcome outcome);

// How an update that ends with this failure ended.
UpdateOutcome outcomeOf(FailureId id);

// The image's full check refused it: the failure of the load stage. The line
// is the window's text for the check's result (none for a wrong load address,
// which the load stage refuses without a line).
UpdateFailure imageFailure(const PrgCheck& check);
// The window's text for an image check's result; none for Ok and a wrong load address.
std::optional<Text> imageFailureText(PrgLoadResult result);

// The first compatibility rule that fails between the charger's record and
// the image's header, with the two values it compared; none when all pass.
std::optional<UpdateFailure> compatibilityFailure(const DeviceInfo& info, const PrgHeader& header);

// One line for a person, in English, on what the failure compared: "the
// image is for model R9, the charger is model R7". Empty when it compared nothing.
std::string failureDetail(const UpdateFailure& failure);
