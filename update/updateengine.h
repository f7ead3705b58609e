// The update engine: the eight stages of one firmware update on a device link
// (find and open the charger, check the boot connection, load and check the
// image, read and check the charger's information, erase, write, verify,
// reboot), reported as typed events (updateevents.h). Plain C++: it starts no
// thread, and every wait goes through the link's platform and clock, so a
// QThread (DownloadThread), voltrim-cli, a test on virtual time or a browser
// whose reads complete through its event loop can each run it.
#pragma once

#include "bootloader.h"
#include "chidcmd.h"
#include "framecodec.h"
#include "inforequest.h"
#include "prgcheck.h"
#include "updateevents.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

class HidLink;

// What the load stage takes the image from: it fills image and says how the
// full check went. Called once per update, on the thread that runs it.
using ImageLoader = std::function<PrgCheck(const CFrameCodec& codec, PrgImage& image)>;
// The image file at path (UTF-8), opened afresh by each update.
ImageLoader imageFileLoader(std::string path);

// What info asks of a charger without updating it: the same steps as an
// update's first stages.
struct ChargerQuery {
    // Set when the charger could not be found, asked, or when the image failed.
    std::optional<UpdateFailure> failure;
    std::optional<DeviceInfo> info;
    std::string devicePath;
    // The boot check's verdict on the record: the charger is in its boot loader.
    bool inBootLoader = false;
    // With an image: the image's header, once it could be read.
    std::optional<PrgHeader> imageHeader;
    // With an image: the compatibility check's failure, none when it passes.
    std::optional<UpdateFailure> incompatibility;
};

class UpdateEngine {
public:
    static constexpr uint32_t WRITE_CHUNK = WRITE_REQUEST_MAX_DATA;
    static constexpr int ERASE_WAITS = 30;
    static constexpr int TX_BUFFER_SIZE = 1000;

    // The update runs on link; loader gives it the image in the load stage.
    UpdateEngine(HidLink& link, ImageLoader loader);
    UpdateEngine(const UpdateEngine&) = delete;
    UpdateEngine& operator=(const UpdateEngine&) = delete;

    // Replaces the loader given at construction; before run().
    void setImageLoader(ImageLoader loader) { imageLoader = std::move(loader); }

    // Runs the eight stages in order, stopping at the first that fails, and
    // tells listener everything on the way; finished() is its last event.
    // Runs once: a second call returns the first one's result.
    UpdateResult run(UpdateListener& listener);

    // Finds and opens the charger and asks it for its information record, as
    // the boot and device checks do; with checkImage, also loads the image and
    // checks it against the record. Nothing is logged.
    ChargerQuery query(bool checkImage);

    // Abandons the update, from any thread: no further request is sent, and
    // the engine ends after the transfer or the 100 ms read under way; a
    // pause of the boot check ends as soon. The log shows what it shows for a
    // charger gone silent there; the outcome is Stopped.
    void requestStop() { hidCmd.stop(); }
    bool stopRequested() const { return hidCmd.stopped(); }

    // Gives the charger's interface back; the next update opens it anew.
    void closeDevice();

private:
    bool openDevice();
    bool checkBoot();
    bool loadFile();
    bool getDeviceInfo();
    bool eraseApp();
    bool writeApp();
    bool verifyApp();
    bool rebootApp();

    // Clears txBuffer, builds the request into it and sends it; false when the send failed.
    bool sendRequest(const uint8_t* payload, int payloadLength, uint32_t writeTimeoutMs);
    // The same for a request whose payload was written into the record in place.
    bool sendRecord(FrameRecord& request, uint32_t writeTimeoutMs);
    const FrameRecord* awaitReply(int timeoutMs);

    void enterStage(UpdateStage stage);
    void log(const LogPiece& piece);
    void log(const std::vector<LogPiece>& pieces);
    void report(int value);
    // Ends the update with failure; its line goes to the log, unless a stop
    // caused it, in which case the update counts as stopped and the log
    // still shows the line.
    void fail(UpdateFailure failure);
    void fail(FailureId id, std::optional<Text> line, std::vector<FailureFact> facts = {});
    // Sleeps ms on the link's clock, or less when the update is stopped meanwhile.
    void pause(uint32_t ms);

    LinkClock& clock() const;

    CHidCmd hidCmd;
    ImageLoader imageLoader;
    UpdateListener* listener = nullptr;
    PrgImage image;
    CFrameCodec codec{HOST_ADDRESS};
    uint8_t txBuffer[TX_BUFFER_SIZE] = {};
    int txLength = 0;
    int percent = 0;
    bool ran = false;
    UpdateResult result;
};
