// The device text comes from the board ("vid=<0d48> pid=<000b> xt=<2> ..."):
// every reader of it must take any text.
#include "FuzzCheck.h"
#include "NuvraBoardInfo.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // fromUtf8 replaces invalid sequences, so arbitrary bytes still give a valid QString. The
    // explicit length carries embedded zero bytes through instead of ending the text there.
    const QString info = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    QHash<QString, QString> pairs;
    NuvraBoardInfo::parseAdditionalDeviceInfo(info, pairs);
    // Keys may hold neither bracket. Values are checked for '>' alone, so a value like "a<b"
    // passes.
    for (auto it = pairs.constBegin(); it != pairs.constEnd(); ++it) {
        FUZZ_CHECK(!it.key().contains(QLatin1Char('<')) && !it.key().contains(QLatin1Char('>')));
        FUZZ_CHECK(!it.value().contains(QLatin1Char('>')));
    }
    unsigned vid = 1, pid = 1;
    NuvraBoardInfo::getVendorAndProductId(info, vid, pid);
    FUZZ_CHECK(vid <= 0xffffffffu && pid <= 0xffffffffu);
    // The results are dropped: these calls only have to return, whatever the text holds.
    NuvraBoardInfo::getSupportedTouchCount(info);
    NuvraBoardInfo::getVersion(info);
    NuvraBoardInfo::getHardwareRevision(info);
    NuvraBoardInfo::getBoardSize(info);
    NuvraBoardInfo::getModel(info);
    NuvraBoardInfo::isBluetoothSupported(info);
    NuvraBoardInfo::isHotkeysSupported(info);
    NuvraBoardInfo::getLength(info);
    NuvraBoardInfo::isHID(info);
    NuvraBoardInfo::isGesturesSupported(info);
    const NuvraBoardInfo table;
    // Repeats the check with the same text for each listed board type, as the type may select
    // another path.
    for (BOARD_TYPE type : {BOARD_IDS_ONLY, BOARD_QBTOUCH, BOARD_QBTOUCH_SECOND, BOARD_CORVEL, BOARD_QB3_5XX,
                            BOARD_SENNIC, BOARD_OTHER})
        table.isBoardWithTouches(type, info, 2);
    return 0;
}
