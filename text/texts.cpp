// The rows of the texts, one per language.
#include "texts.h"

#include <iterator>

namespace {

// u8 literals keep the stored bytes UTF-8 whatever the compiler's execution
// character set is (MSVC would otherwise use the ANSI code page).
const char* const englishTexts[] = {
    "Update",
    "Open",
    "Firmware info",
    u8"简体中文", // the language button names the other language
    "Operation instructions",
    "1.Press button CH;\n2.Connect the power;\n3.Connect USB;\n4.Open the file and updates",
    "Communication Error",
    "Data write timeout",
    "Data read timeout",
    "Check boot connect",
    "File opening failure",
    "File read failure",
    "Illegal file",
    "Hardware version error",
    "Software version error",
    "Factory error",
    "Product model error",
    "Get device information",
    "Erasure app",
    "Erasure failure",
    "Write application data",
    "Check download data",
    "Data Check failure",
    "Reboot to app",
    "Upgrade successful",
    "Upgrade failed",
    "Error",
    "Warning",
    "No charger found",
    "Please select file",
};

const char* const chineseTexts[] = {
    u8"更新固件",
    u8"打开文件",
    u8"固件信息",
    "English",
    u8"操作指导",
    // The last line joins its two phrases with a full-width comma (U+FF0C).
    u8"1. 按住CH键;\n2. 连接电源;\n3. 连接USB;\n4. 打开文件\uFF0C更新升级",
    u8"通讯异常",
    u8"数据写超时",
    u8"数据读超时",
    u8"检查Boot连接",
    u8"文件打开失败",
    u8"文件读失败",
    u8"文件非法",
    u8"硬件版本错误",
    u8"软件版本错误",
    u8"厂家错",
    u8"产品型号错",
    u8"获取设备信息",
    u8"擦除应用区",
    u8"擦除失败",
    u8"写应用数据",
    u8"校验下载数据",
    u8"数据校验失败",
    u8"重启进入App",
    u8"升级成功",
    u8"升级失败",
    u8"错误",
    u8"警告",
    u8"没有找到充电器",
    u8"请选择文件",
};

// Sized by their texts, not by TEXT_COUNT: a row one text short would
// otherwise be filled up with a null pointer.
static_assert(std::size(englishTexts) == TEXT_COUNT, "one English text for every name of Text");
static_assert(std::size(chineseTexts) == TEXT_COUNT, "one Chinese text for every name of Text");

} // namespace

const char* textUtf8(Text text, Language language) {
    const int index = static_cast<int>(text);
    // One unsigned compare refuses negative indexes as well as too large ones.
    if (static_cast<unsigned>(index) > static_cast<unsigned>(TEXT_COUNT - 1))
        return "";
    return (language == Language::English ? englishTexts : chineseTexts)[index];
}
