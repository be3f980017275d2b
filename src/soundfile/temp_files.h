// Names and opening of the temporary files in the temporary directory (the
// preprocessed orchestra, the files unpacked from a stream).  They are opened
// without following a symbolic link at the final component, so a link planted
// under a temporary name cannot redirect what brevio writes or reads.
#pragma once

#include <cstdio>
#include <string>

// "<dir>/<base>"; an empty directory stands for the current one.
std::string temp_file_name(const std::string& dir, const char* base);

// Opens path for writing (created with mode 0644, truncated); returns the
// descriptor or -1 with errno set.
int open_temp_for_writing(const std::string& path);

// The same as stdio streams: mode "r"/"rb" reads, "w"/"wb" writes, "w+"/"wb+"
// writes and reads back (created or truncated like "w").  nullptr with errno
// set on failure.
FILE* fopen_temp(const std::string& path, const char* mode);
