// The bilingual texts: every text the user sees that changes with the
// language, by name, in English and in Simplified Chinese. Plain C++: the
// update engine, the command-line tool and the browser page take a language
// as a value and ask here; the window's table (texttable.h) keeps its own
// current language over the same texts.
#pragma once

// The texts by name, in the order of the table. Each name has its row in
// both languages; the build stops when names and rows differ in number.
enum class Text : int {
    Update, // 0
    Open,
    FirmwareInfo,
    OtherLanguage,
    OperationInstructions,
    Instructions, // 5
    CommunicationError,
    DataWriteTimeout,
    DataReadTimeout,
    CheckBootConnect,
    FileOpeningFailure, // 10
    FileReadFailure,
    IllegalFile,
    HardwareVersionError,
    SoftwareVersionError,
    FactoryError, // 15
    ProductModelError,
    GetDeviceInformation,
    ErasureApp,
    ErasureFailure,
    WriteApplicationData, // 20
    CheckDownloadData,
    DataCheckFailure,
    RebootToApp,
    UpgradeSuccessful,
    UpgradeFailed, // 25
    Error,
    Warning,
    NoChargerFound,
    PleaseSelectFile,
    // Not a text: the number of names above. New names go above it.
    Count
};

constexpr int TEXT_COUNT = static_cast<int>(Text::Count);

enum class Language : int {
    English = 0,
    Chinese = 1,
};

// 0 is English; any other index is Simplified Chinese.
constexpr Language languageOfIndex(int index) {
    return index == 0 ? Language::English : Language::Chinese;
}

// The text in that language, UTF-8 and NUL-terminated; "" for a value of
// Text outside the table.
const char* textUtf8(Text text, Language language);
