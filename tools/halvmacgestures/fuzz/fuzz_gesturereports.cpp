// Board input reports, 64 bytes each: parsed, and every contact report fed
// through the tracks and the classifier as the controller feeds them.
#include "CollectionGes.h"
#include "GestureBoardReport.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CollectionGes classifier;
    if (size >= 8) {
        // The first bytes choose a geometry (zeros included).
        auto le = [&](size_t at) { return int(data[at] | data[at + 1] << 8); };
        // Four little-endian 16-bit numbers; the bytes 0x2C 0x01 give 300. They are then cut off,
        // so the reports start at byte 8.
        classifier.setBoardParams(le(0), le(2), le(4), le(6));
        data += 8;
        size -= 8;
    }
    GestureGroup accumulated;
    // Only whole reports are read: 150 remaining bytes give two, and the last 22 are ignored.
    for (size_t at = 0; at + gestureboard::kReportLength <= size; at += gestureboard::kReportLength) {
        const uint8_t* report = data + at;
        int mode = 0;
        // These parsers run on each report whatever its kind, and their results are not used.
        gestureboard::modeOf(report, gestureboard::kReportLength, &mode);
        gestureboard::qbtGeometry(report + 4);
        gestureboard::CorvelGeometry corvel;
        gestureboard::corvelGeometry(report + 4, &corvel);
        if (gestureboard::classify(report, gestureboard::kReportLength) != gestureboard::ReportKind::Contacts)
            continue;
        GestureGroup group;
        for (const gestureboard::Contact& c : gestureboard::contacts(report))
            group.addTouchPoint(new TouchPoint{c.id, c.status == 7 ? TouchPoint::Touching : TouchPoint::Lifted, c.x, c.y});
        // The classifier calls below cover two to five fingers, so other counts are left out.
        if (group.numberOfTouchPoints() < 2 || group.numberOfTouchPoints() > 5)
            continue;
        // A changed number of fingers starts new tracks, since the old ones belong to another
        // gesture.
        if (accumulated.numberOfTouchPoints() && group.numberOfTouchPoints() != accumulated.numberOfTouchPoints())
            accumulated.clear();
        accumulated.copyTouchPoints(group);
        // The time follows from the position: 64 bytes further on is 16 ms later, so the same
        // input replays identically.
        accumulated.setTimeOfGesture(int(at / 4));
        if (!accumulated.hasEnoughData())
            continue;
        switch (accumulated.numberOfTouchPoints()) {
        case 2: classifier.twoGest(accumulated); break;
        case 3: classifier.threeGest(accumulated); break;
        case 4: classifier.fourGest(accumulated); break;
        case 5: classifier.fiveGest(accumulated); break;
        }
    }
    return 0;
}
