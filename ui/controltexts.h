// The texts that name and explain the window's controls to screen readers and
// in tooltips, in English and Simplified Chinese. They stand beside the text
// table rather than in it: the table holds what the window shows, and these
// are read out or shown on hover.
#pragma once

#include <QString>

enum class ControlText : int {
    OpenName,
    OpenDescription,
    OpenTip, // %1: the shortcut
    UpdateName,
    UpdateDescription,
    UpdateTip,
    LanguageName,
    LanguageDescription,
    LanguageTip,
    MinimiseName,
    MinimiseDescription,
    MinimiseTip,
    ExitName,
    ExitDescription,
    ExitTip,
    TextAreaName,
    TextAreaDescription,
    ProgressName,
    ProgressDescription,
    LinkName,
    LinkDescription,
    BoxOkDescription,
    BoxCloseName,
    BoxCloseDescription,
};

constexpr int CONTROL_TEXT_COUNT = static_cast<int>(ControlText::BoxCloseDescription) + 1;

// The text in the language the text table holds now.
QString controlText(ControlText text);
