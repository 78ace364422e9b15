// Fuzz target: an incoming event-bus message through the collaboration
// message handler: JSON parsing, the data forms and their decompression, and
// the dispatch tables.
#include "CollaborationMessageHandler.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace {

class Handler : public CollaborationMessageHandler {
public:
    Handler() : CollaborationMessageHandler(nullptr) {}
    void handle(const QString& message) { onHandleMessage(message); }
};

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool silenced = (qInstallMessageHandler(quiet), true);
    (void)silenced;
    // One handler for the run: a registered controller carries over, as on a live bus.
    static Handler handler;
    handler.handle(QString::fromUtf8(reinterpret_cast<const char*>(data), int(size)));
    return 0;
}
