// The optical board's status report comes from the board: both status pages
// must be built from any reply, with the installed template.
#include "FuzzCheck.h"
#include "Tirnel.h"

#include <cstddef>
#include <cstdint>

// The model's source is built here without the window's others: its tr() is
// all that needs the class's meta object, and no translation is loaded.
const QMetaObject Tirnel::staticMetaObject = QWidget::staticMetaObject;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString reply = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    const QString templatePath = QStringLiteral(NUVRA_STATUS_TEMPLATE);
    for (Tirnel::FragmentKind kind : {Tirnel::FragmentKind::Summary, Tirnel::FragmentKind::Detailed}) {
        Tirnel::FragmentFollowUp followUp = Tirnel::FragmentFollowUp::Retry;
        const QString html = Tirnel::statusFragment(kind, 7, reply, templatePath, &followUp);
        FUZZ_CHECK(!html.isEmpty());
        FUZZ_CHECK(followUp != Tirnel::FragmentFollowUp::Retry);
    }
    return 0;
}
