// strevan-screenshots OUT_DIR [--card FILE] [strevan's options]: strevan,
// which saves its main window, tool menu and dialogs into OUT_DIR and then
// ends; with the encoder emulator's card file it first serves a few
// requests, some of them failed. Built for tools/screenshots only; the
// shipped strevan has no such tour.

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "tools/tour/ScreenshotTourUnit.h"
#include "app/StartupUnit.h"

namespace {

std::string OutDir;
std::string CardFile;

// Runs once the application object exists.
void StartTour() {
    if (!OutDir.empty())
        StartScreenshotTour(OutDir, CardFile);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(StartTour)

int main(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: strevan-screenshots OUT_DIR [--card FILE] [strevan's options]\n");
        return 2;
    }
    OutDir = argv[1];
    int first = 2;
    if (argc >= 4 && std::string(argv[2]) == "--card") {
        CardFile = argv[3];
        first = 4;
    }
    // strevan sees its own name and the options after these.
    std::vector<char*> args{argv[0]};
    args.insert(args.end(), argv + first, argv + argc);
    args.push_back(nullptr);
    try {
        return RunStrevan(static_cast<int>(args.size()) - 1, args.data());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "strevan-screenshots: %s\n", error.what());
        return 1;
    }
}
