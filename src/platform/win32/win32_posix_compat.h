#pragma once
// Forced into the shared POSIX-style sources when they are built with MinGW: std::filesystem
// paths are wide there, so access() needs a wide form. (localtime_r comes from MinGW's time.h
// once _POSIX_THREAD_SAFE_FUNCTIONS is defined.)

#include <io.h>

inline int access(const wchar_t* path, int mode) { return _waccess(path, mode); }
