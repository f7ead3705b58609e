// The control texts in both languages, looked up in the language of the text table.
#include "controltexts.h"

#include "texttable.h"

namespace {

// u8 literals keep the bytes UTF-8 whatever the compiler's execution character set.
const char* const ENGLISH[CONTROL_TEXT_COUNT] = {
    "Open",
    "Choose a firmware image (.prg) and show its summary",
    "Open a firmware image (%1)",
    "Update",
    "Write the opened image to the charger in its boot loader",
    "Update the charger's firmware (%1)",
    "Language",
    "Show the window in Simplified Chinese",
    "Switch to Simplified Chinese (%1)",
    "Minimise",
    "Minimise the window to the task bar",
    "Minimise (%1)",
    "Exit",
    "End the program at once; not while an update runs",
    "Exit (%1)",
    "Information and log",
    "Shows the instructions, then the opened image's summary, then the log of the running update",
    "Update progress",
    "How far the running update has got",
    "Maker's web site",
    "Opens the maker's web site in the browser",
    "Close this message",
    "Close",
    "Close this message",
};

// The shortcut in a Chinese tooltip stands in full-width parentheses.
const char* const CHINESE[CONTROL_TEXT_COUNT] = {
    u8"打开文件",
    u8"选择固件文件（.prg）并显示其信息",
    u8"打开固件文件（%1）",
    u8"更新固件",
    u8"将打开的固件写入已进入 Boot 模式的充电器",
    u8"更新充电器固件（%1）",
    u8"语言",
    u8"以英文显示窗口",
    u8"切换为英文（%1）",
    u8"最小化",
    u8"将窗口最小化到任务栏",
    u8"最小化（%1）",
    u8"退出",
    u8"立即退出程序（更新进行中时不可用）",
    u8"退出（%1）",
    u8"信息与日志",
    u8"依次显示操作指导、已打开固件的信息和正在进行的更新日志",
    u8"更新进度",
    u8"当前更新的完成程度",
    u8"厂家网站",
    u8"在浏览器中打开厂家网站",
    u8"关闭此消息",
    u8"关闭",
    u8"关闭此消息",
};

} // namespace

QString controlText(ControlText text) {
    const int index = static_cast<int>(text);
    if (index < 0 || index >= CONTROL_TEXT_COUNT)
        return QString();
    return QString::fromUtf8(textTable.getLanguage() == 0 ? ENGLISH[index] : CHINESE[index]);
}
