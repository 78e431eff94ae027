/*
 * Tells ahead of a run whether an output path is usable, and makes missing folders. The answers
 * come from stat and access on the path and the folder holding it, so the check itself opens and
 * creates nothing.
 */
#include "frontend/output_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string FolderOf(const std::string& path) {
    // "out/a.png" gives "out", a bare "a.png" gives "." and "/a.png" gives "/".
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool KvrSameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    // Device and inode together identify a file, so a link or another spelling of the same path
    // matches too.
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::string KvrOutputProblem(const std::string& path, const std::string& rom) {
    if (path.empty()) return "no file name";
    if (!rom.empty() && KvrSameFile(path, rom)) return "is the cartridge image being run";
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return "is a directory";
    const std::string folder = FolderOf(path);
    if (stat(folder.c_str(), &st) != 0) return "folder '" + folder + "': " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return "'" + folder + "' is not a folder";
    if (access(folder.c_str(), W_OK | X_OK) != 0) return "folder '" + folder + "': " + std::strerror(errno);
    return {};
}

bool KvrMakeFolder(const std::string& dir, std::string& error) {
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        error = "is not a folder";
        return false;
    }
    const std::string parent = FolderOf(dir);
    if (parent != dir && parent != "." && parent != "/" && !KvrMakeFolder(parent, error)) return false;
    // EEXIST counts as success: for "a/b/" the recursion on "a/b" has already made the folder.
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}
