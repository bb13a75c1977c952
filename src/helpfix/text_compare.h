#pragma once

// Compares text1 and text2 over count bytes (-1: the whole texts), letters without regard to case
// when ignoreCase is non-zero. 0 when equal; negative when text1 sorts first, positive when after.
// On a double-byte system the texts are walked character by character, and with case ignored a
// double-byte character equals only a character of the very same two bytes.
int CompareTextDbcs(const char* text1, const char* text2, int count, int ignoreCase);

// The process's double-byte mode: the system's SM_DBCSENABLED metric, asked for once, on first use,
// and kept for the life of the process.
int DoubleByteMode();
