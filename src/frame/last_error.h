#pragma once
// The thread's last error, read and set through one call each: the code asks for it in dozens of
// places, and a call to a local function is shorter than a call through the import table and
// needs no relocation when the DLL is loaded at another address.
#include <windows.h>

DWORD LastError();
void SetLastErrorTo(DWORD error);
