/*
 * Sorts out unusable paths by stat alone, following links; the reasons are string literals, so
 * callers never free them.
 */
#include "frontend/rom_file.h"

#include <sys/stat.h>

const char* KvrUnusableRomReason(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return "no such file";
    if (S_ISDIR(st.st_mode)) return "is a directory";
    if (!S_ISREG(st.st_mode)) return "is not a regular file";
    if (st.st_size == 0) return "is empty";
    return nullptr;
}
