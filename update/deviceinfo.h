// What the program says about the charger's information record: the text of
// the compatibility rule that fails, the version line logged when all pass,
// and the record's fields as people read them. The record's layout and the
// rules themselves are inforecord.h's. Plain C++; texts are UTF-8.
#pragma once

#include "inforecord.h"
#include "texts.h"

#include <optional>
#include <string>

// The text that names a failing rule; none for Passed.
std::optional<Text> ruleFailureText(InfoRule rule);

// "√ HW Ver..,App Ver..,Boot Ver..\n", the line logged when the check passes.
std::string deviceVersionLine(const DeviceInfo& info);

// The record's texts, up to their first NUL, and its versions as people read them.
std::string chargerModelText(const DeviceInfo& info);
std::string chargerMakerText(const DeviceInfo& info);
std::string hardwareVersionText(const DeviceInfo& info);
std::string bootVersionText(const DeviceInfo& info);
std::string appVersionText(const DeviceInfo& info);
