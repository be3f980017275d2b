#include "soundfile/temp_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int kCreate = O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

std::string temp_file_name(const std::string& dir, const char* base) {
  std::string name = dir.empty() ? std::string(".") : dir;
  name += '/';
  name += base;
  return name;
}

int open_temp_for_writing(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | kCreate, 0644);
}

FILE* fopen_temp(const std::string& path, const char* mode) {
  const bool writing = mode[0] == 'w';
  const bool update = std::strchr(mode, '+') != nullptr;
  int fd;
  if (writing)
    fd = update ? ::open(path.c_str(), O_RDWR | kCreate, 0644) : open_temp_for_writing(path);
  else
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  FILE* f = ::fdopen(fd, mode);
  if (!f) {
    int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return f;
}
