// Plays recorded transcripts (reporttranscript.h) back to the program as a
// HID backend: each recorded interface is listed again, every report the
// program writes must be the next one recorded, byte for byte, and each
// recorded input report becomes readable once every report recorded before
// it has moved. The first report that differs ends the replay: it and every
// later transfer fail, and verdict() says where the program went its own way.
//
// Order alone decides when a reply may be read, not the recorded times, so a
// replay runs on a virtual clock in no real time: the reads the recording
// waited out find nothing, and the program's waits end on the clock.
#pragma once

#include "hidplatform.h"
#include "linkclock.h"
#include "reporttranscript.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ReplayBench {
public:
    ReplayBench(std::vector<TranscriptInterface> recorded, LinkClock& clock);
    ReplayBench(const ReplayBench&) = delete;
    ReplayBench& operator=(const ReplayBench&) = delete;

    // A backend for one link; the bench must outlive it.
    std::unique_ptr<HidPlatform> makePlatform();
    LinkClock& clock() const { return replayClock; }

    // Empty when the program sent exactly what was recorded and took every
    // recorded reply; otherwise the first difference.
    std::string verdict() const;

    // What the platforms share: each interface's place in its recording.
    struct Track {
        TranscriptInterface recorded;
        size_t next = 0;
        std::string divergence;
    };
    mutable std::mutex mutex;
    std::vector<Track> tracks;

private:
    LinkClock& replayClock;
};
