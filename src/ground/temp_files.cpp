/*
 * Builds paths for temporary files and opens them, refusing a symbolic link as the last path
 * component; the caller closes what it gets.
 */
#include "ground/temp_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

std::string temp_file_name(const std::string& dir, const char* base) {
  std::string name = dir.empty() ? std::string(".") : dir;
  name += '/';
  name += base;
  return name;
}

int open_temp_for_writing(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
}

FILE* fopen_temp(const std::string& path, const char* mode) {
  bool writing = mode[0] == 'w';
  int fd = writing ? open_temp_for_writing(path)
                   : ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  FILE* f = ::fdopen(fd, mode);
  if (!f) {
    // close() may overwrite errno, so the value from fdopen is kept and restored for the caller.
    int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return f;
}
