#pragma once
// The standard folders of the maker's component library: each lookup fills the caller's buffer
// (size in bytes, terminator included) with a folder path and returns 1, or returns 0. A recorded
// registry value is used when there is one; otherwise a default is built, and the program-files
// and common-files defaults are also created on disk and recorded. The value names and the maker's
// key come from the string table of moduleState.instanceHandle; a string it lacks means "not
// recorded". A result that would not fit the caller's size gives 0, with nothing written past it.
#include <windows.h>

int GetProgramFilesFolder(char* buffer, DWORD size);
int GetCommonFilesFolder(char* buffer, DWORD size);
// The recorded maker's folder as stored, or the program-files folder with "\Tessmark".
int GetTessmarkFolder(char* buffer, DWORD size);
// The common-files folder with "\Tessmark Shared"; never created or recorded.
int GetTessmarkSharedFolder(char* buffer, DWORD size);
