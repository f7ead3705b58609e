// The bilingual text table: every text the user sees that changes with the
// language, looked up by index in the language current at that moment.
#pragma once

#include <QString>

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

class CTextTable {
public:
    static constexpr int TEXT_COUNT = 30;

    // Text `index` in the current language; empty for an index outside 0..29.
    QString getText(int index) const;
    QString getText(Text text) const { return getText(static_cast<int>(text)); }

    // 0 keeps English; any other value selects Simplified Chinese.
    void setLanguage(int value);
    int getLanguage() const { return language; }
    int lastLanguage() const { return 1; }

    // The index the Language command switches to: the next one, wrapping to 0
    // after lastLanguage().
    int nextLanguage() const;

private:
    int language = 0; // 0 English, 1 Simplified Chinese
};

static_assert(CTextTable::TEXT_COUNT == static_cast<int>(Text::Count),
              "every name of Text needs its row in both languages");

// The one table of the process. The update worker reads it from its own thread
// without a lock; that is safe because the language cannot change while an
// update runs (the window refuses its Language command while busy).
extern CTextTable textTable;
