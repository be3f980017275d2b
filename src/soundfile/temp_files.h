// The temporary files of a run: the preprocessed orchestra and the files
// unpacked from a stream.
//
// Each run that needs them makes a private directory inside the temporary
// directory (RunDir: "<temp>/brevio-XXXXXX", mode 0700, a fresh name from
// mkdtemp), so runs that share one temporary directory never meet and
// nobody else can put anything where a run reads.  Every file in it is
// created exclusively (it must not exist yet; a symbolic link is not
// followed) and read back without following a link, refusing anything that
// is not a regular file before it could block (a FIFO).  The directory is
// removed at the end of the run unless it is kept.
#pragma once

#include <cstdio>
#include <string>

// "<dir>/<base>"; an empty directory stands for the current one.
std::string temp_file_name(const std::string& dir, const char* base);

// Creates path for writing; it must not exist (mode 0600, no link
// followed).  Returns the descriptor or -1 with errno set.
int create_temp_file(const std::string& path);

// Opens an existing temporary file for reading: a symbolic link is not
// followed, and anything but a regular file is refused (errno EINVAL)
// without waiting for a writer.  Returns the descriptor or -1 with errno.
int open_temp_for_reading(const std::string& path);

// The same as stdio streams: mode "r"/"rb" reads (open_temp_for_reading),
// "w"/"wb" creates (create_temp_file), "w+"/"wb+" creates and can read
// back.  nullptr with errno set on failure.
FILE* fopen_temp(const std::string& path, const char* mode);

// Removes the files in `dir`, then `dir` itself.  Only system calls (no
// allocation, no stdio), so a signal handler may call it.  True when the
// directory is gone.
bool remove_dir_now(const char* dir);

// A run's private directory.  Not copyable; removed (with its files) when
// the object goes, unless kept.
class RunDir {
 public:
  RunDir() = default;
  ~RunDir();
  RunDir(const RunDir&) = delete;
  RunDir& operator=(const RunDir&) = delete;

  // Makes the directory inside temp_dir.  False with errno set on failure.
  bool create(const std::string& temp_dir);
  bool exists() const { return !path_.empty(); }
  // The directory ("" before create) and a file in it.
  const std::string& path() const { return path_; }
  std::string file(const char* base) const { return temp_file_name(path_, base); }
  // Leaves the directory in place at the end.
  void keep() { keep_ = true; }
  // Removes it now, unless kept.
  void remove();

 private:
  std::string path_;
  bool keep_ = false;
};
