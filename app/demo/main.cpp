// voltrim-demo: the very same window, with a simulated charger in place of the
// real HID interfaces, on the real clock and a realistic link, and a folder of
// sample images that the Open dialog starts in.
#include "hidlink.h"
#include "sampleimages.h"
#include "sim_platform.h"
#include "simbench.h"
#include "simcharger.h"
#include "startup.h"

#include <QDir>
#include <cstdio>

int main(int argc, char* argv[]) {
    SimCharger charger;
    SimPlatform platform(charger, systemClock());
    useRealisticLink(charger, platform);
    HidLink link(platform, systemClock());

    // The file dialog opens in the working directory when no folder is given.
    const QString folder = QDir::temp().filePath(QStringLiteral("voltrim-demo-images"));
    if (writeSampleImages(folder, charger.info) && QDir::setCurrent(folder))
        std::printf("voltrim-demo: sample images in %s\n", qPrintable(QDir::toNativeSeparators(folder)));
    else
        std::fprintf(stderr, "voltrim-demo: could not write the sample images to %s\n", qPrintable(folder));
    std::fflush(stdout);

    return runVoltrim(argc, argv, link);
}
