// vm_client: a headless velmora for end-to-end tests (see EngineClient.h).
//
//   vm_client --base-url URL --ca PATH --mqtt-port N [--mqtt-host H] [--service-account ID]
//
// Speaks JSON lines on standard input and output as vm_peer does (JsonLinesProgram.h).

#include "EngineClient.h"
#include "JsonLinesProgram.h"
#include "media/MediaPlayerService.h"
#include "media/VideoFramePicker.h"

#include <QGuiApplication>

#include <iostream>

using namespace velmora;
using namespace velmora::test;

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    // The program's identity, so that its folders are laid out as velmora's.
    QCoreApplication::setOrganizationName(QStringLiteral("Harbrook"));
    Peer::Server server;
    if (!parseServerArguments(app.arguments(), &server)) {
        std::cerr << "usage: vm_client --base-url URL --ca PATH --mqtt-port N [--mqtt-host H] [--service-account ID]" << std::endl;
        return 2;
    }
    if (!EngineClient::prepareProcess(server)) {
        std::cerr << "vm_client: cannot write the server settings" << std::endl;
        return 1;
    }
    // A video's thumbnail is its first frame. On a loaded test machine the player may take
    // longer to load a clip and reach that frame than the program's guards allow (the
    // player's from Playing to a duration, the picker's for the whole pick); the video
    // would then go out as a plain file. Both are widened, as in the media tests. The
    // player lives in this (the GUI) thread, as in the program.
    constexpr int kMediaWaitMs = 15000;
    MediaPlayerService::instance()->setGuardInterval(kMediaWaitMs);
    VideoFramePicker::setGuardInterval(kMediaWaitMs);
    // Never freed: answers to its last calls can still come from the service threads while
    // the process ends, and each reaches it through a call queued on it.
    static EngineClient *client = new EngineClient;
    return serveJsonLines(*client);
}
