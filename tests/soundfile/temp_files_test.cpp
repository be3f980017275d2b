// Temporary files: opened without following a link, in every mode, and the
// AIFF writer's opener for them.
#include "soundfile/temp_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "soundfile/aiff.h"
#include "support/run_brevio.h"

namespace fs = std::filesystem;

namespace {

TEST(TempFiles, OpenedWithoutFollowingLinks) {
  std::string dir = scratch_dir("temp_files_links");
  write_file(dir + "/target", "original");
  fs::create_symlink("target", dir + "/link");
  EXPECT_LT(open_temp_for_writing(dir + "/link"), 0);
  for (const char* mode : {"w", "wb", "w+", "wb+", "r", "rb"})
    EXPECT_EQ(fopen_temp(dir + "/link", mode), nullptr) << mode;
  auto aiff = aiff_new();
  EXPECT_EQ(aiff_open_write_temp(aiff.get(), (dir + "/link").c_str(), -1), AIFF_ERR_OPEN);
  EXPECT_EQ(read_file(dir + "/target"), "original");
}

TEST(TempFiles, WrittenAndReadBack) {
  std::string dir = scratch_dir("temp_files_plain");
  FILE* f = fopen_temp(dir + "/plain", "w");
  ASSERT_NE(f, nullptr);
  std::fputs("text", f);
  std::fclose(f);
  f = fopen_temp(dir + "/plain", "r");
  ASSERT_NE(f, nullptr);
  char buf[8] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 4u);
  std::fclose(f);
  EXPECT_EQ(std::string(buf), "text");
  EXPECT_EQ(fs::status(dir + "/plain").permissions() & fs::perms::owner_write,
            fs::perms::owner_write);

  // "wb+" truncates and can read back what it wrote.
  f = fopen_temp(dir + "/plain", "wb+");
  ASSERT_NE(f, nullptr);
  std::fputs("ab", f);
  std::rewind(f);
  EXPECT_EQ(std::fgetc(f), 'a');
  std::fclose(f);
  EXPECT_EQ(read_file(dir + "/plain"), "ab");
}

TEST(TempFiles, AiffWriterOpensATemporaryFile) {
  std::string dir = scratch_dir("temp_files_aiff");
  const std::string path = dir + "/s.aif";
  write_file(path, std::string(100, 'x'));  // an earlier run's file is replaced
  auto out = aiff_new();
  const long params[] = {AIFF_RATE, 8000, AIFF_CHANNELS, 1, AIFF_BITS, 16, AIFF_FILETYPE,
                         AIFF_TYPE_AIFF};
  aiff_set_params(out.get(), params, 8);
  ASSERT_EQ(aiff_open_write_temp(out.get(), path.c_str(), -1), AIFF_OK);
  int16_t frames[3] = {1, -2, 300};
  EXPECT_EQ(aiff_write_frames(out.get(), frames, 3), 3);
  aiff_close(out.get());

  auto in = aiff_new();
  ASSERT_EQ(aiff_open_read(in.get(), path.c_str()), AIFF_OK);
  int16_t back[4] = {};
  EXPECT_EQ(aiff_read_frames(in.get(), back, 4), 3);
  EXPECT_EQ(back[0], 1);
  EXPECT_EQ(back[1], -2);
  EXPECT_EQ(back[2], 300);
  EXPECT_EQ(fs::file_size(path), 54u + 6u);
}

}  // namespace
