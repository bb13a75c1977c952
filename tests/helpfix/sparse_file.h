#pragma once
// Large files for the size limits of the rewrite, made sparse so that they cost no disk and no
// time: NTFS zero-fills the gap of a file extended past its end unless the file was made sparse
// first (FSCTL_SET_SPARSE), which for a file of several GiB takes minutes and the space itself.
#include <windows.h>

#include <string>

// Makes path a sparse file of size bytes that begins with head and ends with tail (the bytes
// between read as zeros). Returns "" when it is made and sparse; otherwise why it cannot be made
// here, for the case's GTEST_SKIP, with the file removed again: too little free space on its disk
// for even a sparse file, a file system that refuses FSCTL_SET_SPARSE, or one that took the
// file's whole size from the disk anyway. Sparse means: the file system marks it so, or the
// disk's free space fell by less than half its size (Wine marks no file, but its Linux file
// systems leave the gap unallocated).
std::string MakeSparseFile(const std::string& path, ULONGLONG size, const std::string& head,
                           const std::string& tail);
