/*
 * Creates, opens and removes a run's private directory and the files in it. RunDir owns the
 * directory and empties it through remove_dir_now, while fopen_temp wraps the two descriptor
 * functions as stdio streams. Error paths keep errno intact across the clean-up, because callers
 * report it.
 */
#include "soundfile/temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

std::string temp_file_name(const std::string& dir, const char* base) {
  std::string name = dir.empty() ? std::string(".") : dir;
  name += '/';
  name += base;
  return name;
}

int create_temp_file(const std::string& path) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

int open_temp_for_reading(const std::string& path) {
  // O_NONBLOCK: opening a FIFO returns at once instead of waiting for a
  // writer; it is refused below like every other file that is not regular.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    // Set after the close, which could overwrite it. A failed fstat is reported as EINVAL too.
    errno = EINVAL;
    return -1;
  }
  // The flag was needed only for the open; the caller gets an ordinary blocking descriptor.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

FILE* fopen_temp(const std::string& path, const char* mode) {
  // Only the first letter decides. "w+" can read back because create_temp_file opens with O_RDWR.
  const int fd = mode[0] == 'w' ? create_temp_file(path) : open_temp_for_reading(path);
  if (fd < 0) return nullptr;
  FILE* f = ::fdopen(fd, mode);
  if (!f) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return f;
}

bool remove_dir_now(const char* dir) {
  const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    // Entries can be skipped while the directory changes under the reader:
    // read it again until a pass removes nothing.
    alignas(struct dirent64) char buffer[4096];
    for (bool removed = true; removed;) {
      removed = false;
      // Rewinds the directory, as the previous pass left the descriptor at its end.
      if (::lseek(fd, 0, SEEK_SET) != 0) break;
      ssize_t n;
      while ((n = ::getdents64(fd, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < n;) {
          const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
          // Records vary in length, so each one gives the step to the next.
          at += entry->d_reclen;
          const char* name = entry->d_name;
          if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
          // Without AT_REMOVEDIR a subdirectory is not removed. It does not count as progress
          // either, so the loop still ends and rmdir then fails.
          if (::unlinkat(fd, name, 0) == 0) removed = true;
        }
      }
    }
    ::close(fd);
  }
  return ::rmdir(dir) == 0;
}

RunDir::~RunDir() { remove(); }

bool RunDir::create(const std::string& temp_dir) {
  std::string pattern = temp_file_name(temp_dir, "brevio-XXXXXX");
  // mkdtemp overwrites the X characters in place, so it needs a writable, terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!::mkdtemp(name.data())) return false;  // mode 0700
  path_ = name.data();
  return true;
}

void RunDir::remove() {
  // An empty path makes a repeated call, such as the destructor's after an explicit remove, do
  // nothing.
  if (path_.empty() || keep_) return;
  remove_dir_now(path_.c_str());
  path_.clear();
}
