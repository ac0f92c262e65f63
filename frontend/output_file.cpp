/*
 * Opens and closes output files, carrying a `created` flag between the two calls so that only
 * files made by this program can be deleted again.
 */
#include "frontend/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace trellic {

output_file open_output_file(const char *name) {
    output_file file;
    // First try to create the file, which tells whether it existed; an
    // existing one is truncated as usual.
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        file.created = true;
    } else if (errno == EEXIST) {
        // `created` stays false here, so an existing file is never removed, even if it ends up
        // empty.
        fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    }
    if (fd < 0) return file;
    file.stream = fdopen(fd, "wb");
    if (!file.stream) {
        // close() and unlink() may change errno, which the caller prints.
        const int error = errno;
        close(fd);
        if (file.created) unlink(name);
        errno = error;
    }
    return file;
}

bool close_output_file(output_file *file, const char *name) {
    if (!file->stream) return true;
    // Flushed first so that the size read below includes data still in the buffer.
    bool ok = std::fflush(file->stream) == 0;
    struct stat info;
    const bool empty = fstat(fileno(file->stream), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
    if (std::fclose(file->stream) != 0) ok = false;
    if (file->created && empty) unlink(name);
    *file = output_file();
    return ok;
}

}  // namespace trellic
