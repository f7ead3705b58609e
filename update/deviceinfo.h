// What the program says about the charger's information record: the text of
// the compatibility rule that fails, the version line logged when all pass,
// and the record's fields as people read them. The record's layout and the
// rules themselves are inforecord.h's.
#pragma once

#include "inforecord.h"
#include "texttable.h"

#include <QString>
#include <optional>

// The text that names a failing rule; none for Passed.
std::optional<Text> ruleFailureText(InfoRule rule);

// The compatibility rules in their order. Returns nothing when the charger and
// the image match, else the text that names the first failing rule.
std::optional<Text> deviceInfoMismatch(const DeviceInfo& info, const PrgHeader& header);

// "√ HW Ver..,App Ver..,Boot Ver..\n", the line logged when the check passes.
QString deviceVersionLine(const DeviceInfo& info);

// The record's texts and its application version as people read them.
QString chargerModelText(const DeviceInfo& info);
QString chargerMakerText(const DeviceInfo& info);
QString appVersionText(const DeviceInfo& info);
