// The wizard's arguments: any argument (the program path included) that is
// "close" behind one leading character, in any letter case, asks the running
// wizard to close.
#pragma once

#include <QStringList>

namespace commandline {

// The messages to send for these arguments, in order ("!close" per match).
QStringList closeMessages(const QStringList& arguments);

} // namespace commandline
