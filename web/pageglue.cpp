// What the page asks of the C++ side, as plain C functions of the
// WebAssembly module: the texts in either language, the header check with the
// summary that Open shows, and a whole update by the engine on the browser's
// WebHID link. The engine's events reach the page's script through
// Module.voltrimEvents, each log piece already formatted in the page's
// language by the log's one formatter.
#include "hidlink.h"
#include "logformat.h"
#include "prgcheck.h"
#include "prgsummary.h"
#include "texts.h"
#include "updateengine.h"
#include "updatefailures.h"
#include "webclock.h"
#include "webhid_platform.h"

#include <emscripten.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

// clang-format off
EM_JS(void, pageProgress, (int percent), {
    if (Module.voltrimEvents) Module.voltrimEvents.progress(percent);
});
EM_JS(void, pageLogged, (const char* text), {
    if (Module.voltrimEvents) Module.voltrimEvents.logged(UTF8ToString(text));
});
EM_JS(void, pageFailure, (const char* line), {
    console.warn('voltrim: ' + UTF8ToString(line));
});
// clang-format on

// How the page could read the image file when Update was pressed.
enum class ImageRead { Ok = 0, OpenFailed = 1, ReadFailed = 2 };

class PageListener final : public UpdateListener {
public:
    explicit PageListener(Language language) : language(language) {}

    void progress(int percent) override { pageProgress(percent); }
    void logged(const LogPiece& piece) override { pageLogged(logPieceText(piece, language).c_str()); }
    void failed(const UpdateFailure& failure) override {
        const std::string detail = failureDetail(failure);
        const std::string line =
            std::string(failureIdName(failure.id)) + (detail.empty() ? "" : ": " + detail);
        pageFailure(line.c_str());
    }

private:
    Language language;
};

// The load stage's image: the bytes the page read, checked as a file's are.
ImageLoader pageImageLoader(std::vector<uint8_t> bytes, ImageRead read) {
    return [bytes = std::move(bytes), read](const CFrameCodec& codec, PrgImage& image) mutable {
        if (read != ImageRead::Ok) {
            PrgCheck check;
            const bool opened = read == ImageRead::ReadFailed;
            check.result = opened ? PrgLoadResult::ReadFailed : PrgLoadResult::OpenFailed;
            check.defect = opened ? PrgDefect::CannotRead : PrgDefect::CannotOpen;
            check.reason =
                opened ? "the browser could not read the file" : "the browser could not open the file";
            return check;
        }
        return checkPrgImage(codec, std::move(bytes), image);
    };
}

std::string summary;

} // namespace

extern "C" {

// Text index in language (0 English, 1 Simplified Chinese), UTF-8.
EMSCRIPTEN_KEEPALIVE const char* voltrim_text(int index, int language) {
    if (index < 0 || index >= TEXT_COUNT)
        return "";
    return textUtf8(static_cast<Text>(index), languageOfIndex(language));
}

// Open's check of the file's first bytes: the summary the window shows for
// it, with name in place of the path; null when the header check fails.
EMSCRIPTEN_KEEPALIVE const char* voltrim_image_summary(const uint8_t* content, uint32_t size,
                                                       const char* name) {
    const CFrameCodec codec(HOST_ADDRESS);
    PrgHeader header;
    if (!readPrgHeader(codec, content, size, header))
        return nullptr;
    summary = prgSummaryText(name, header);
    return summary.c_str();
}

// One whole update with the image's bytes (read says whether the page could
// read them) on the chargers this page may use; the log in language. Returns
// 1 when it succeeded. Called from the page with Asyncify: it returns to the
// page's event loop at every wait and resolves when the update has ended.
EMSCRIPTEN_KEEPALIVE int voltrim_update(const uint8_t* content, uint32_t size, int read, int language) {
    WebHidPlatform platform;
    WebClock clock;
    HidLink link(platform, clock);
    link.setFailureSink([](const HidFailure& failure) { pageFailure(hidFailureText(failure).c_str()); });
    std::vector<uint8_t> bytes(content, content + size);
    UpdateEngine engine(link, pageImageLoader(std::move(bytes), static_cast<ImageRead>(read)));
    PageListener listener(languageOfIndex(language));
    const UpdateResult result = engine.run(listener);
    engine.closeDevice();
    return result.succeeded() ? 1 : 0;
}

} // extern "C"
