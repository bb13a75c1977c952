#pragma once

// Puts the texts one after another into buffer (cb bytes) with a NUL. When they would not fit,
// nothing is cut: buffer gets an empty text (when cb allows) and the result is false. Never writes
// beyond cb bytes. Null texts count as empty.
bool JoinText(char* buffer, int cb, const char* a, const char* b = nullptr, const char* c = nullptr,
              const char* d = nullptr);

// The same for wide texts in cch characters; the length joined, or -1 when they would not fit.
int JoinWide(wchar_t* buffer, int cch, const wchar_t* a, const wchar_t* b = nullptr, const wchar_t* c = nullptr);
