#pragma once
// The product's identity as the updater is told it, loaded from the library's string table.
#include <windows.h>

#include "frame/com_owners.h"

enum ProductIdentityString : UINT {
    kProductNameString = 1,
    kProductLanguageString = 2,
    kProductVersionString = 388,
    kDescriptiveNameString = 389,
};

// Loads string id from the module's string table (at most 259 bytes of text; a longer one is cut
// there, a missing one gives an empty text), widens it from the ANSI code page and makes a COM
// string of it. Null only when the COM string cannot be allocated.
UniqueBstr LoadIdentityString(UINT id);
