// Symbol visibility of libquilletclient: only marked classes are exported.
#pragma once

#include <QtCore/qglobal.h>

#if defined(QUILLETCLIENT_LIBRARY)
#define QUILLET_EXPORT Q_DECL_EXPORT
#else
#define QUILLET_EXPORT Q_DECL_IMPORT
#endif
