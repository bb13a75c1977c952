#pragma once
// The ten exports, declared once for callers and for the code that defines them (include/lmbinst.h is
// the header that ships), so that a definition that drifts from its declaration does not compile.
// Names and ordinals: _LMBINST.def.
#include "lmbinst.h"
