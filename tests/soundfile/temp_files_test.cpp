// Temporary files: the run's private directory, files created exclusively
// and read back without following a link, and the AIFF openers for them.
#include "soundfile/temp_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "soundfile/aiff.h"
#include "support/run_brevio.h"

namespace fs = std::filesystem;

namespace {

TEST(TempFiles, NothingAtTheNameIsUsedOrChanged) {
  // A link (to a file, dangling), a plain file, a hard link and a FIFO at
  // the name: creating fails in every mode and the target stays as it was.
  std::string dir = scratch_dir("temp_files_planted");
  write_file(dir + "/target", "original");
  fs::create_symlink("target", dir + "/link");
  fs::create_symlink("absent", dir + "/dangling");
  write_file(dir + "/plain", "earlier run");
  fs::create_hard_link(dir + "/target", dir + "/hard");
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  for (const char* name : {"link", "dangling", "plain", "hard", "fifo"}) {
    const std::string path = dir + "/" + name;
    EXPECT_LT(create_temp_file(path), 0) << name;
    for (const char* mode : {"w", "wb", "w+", "wb+"})
      EXPECT_EQ(fopen_temp(path, mode), nullptr) << name << " " << mode;
    auto aiff = aiff_new();
    EXPECT_EQ(aiff_open_write_temp(aiff.get(), path.c_str(), -1), AIFF_ERR_OPEN) << name;
  }
  EXPECT_EQ(read_file(dir + "/target"), "original");
  EXPECT_EQ(read_file(dir + "/plain"), "earlier run");
  EXPECT_FALSE(fs::exists(dir + "/absent"));
}

TEST(TempFiles, ReadingRefusesLinksAndWhatIsNotARegularFile) {
  std::string dir = scratch_dir("temp_files_reading");
  write_file(dir + "/target", "FORM");
  fs::create_symlink("target", dir + "/link");
  fs::create_directory(dir + "/sub");
  // A FIFO without a writer: a blocking open would never return.
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  for (const char* name : {"link", "sub", "fifo", "missing"}) {
    const std::string path = dir + "/" + name;
    EXPECT_LT(open_temp_for_reading(path), 0) << name;
    EXPECT_EQ(fopen_temp(path, "rb"), nullptr) << name;
    auto aiff = aiff_new();
    EXPECT_EQ(aiff_open_read_temp(aiff.get(), path.c_str()), AIFF_ERR_OPEN) << name;
  }
  // A regular file reads normally (and blocks like any other when read).
  FILE* f = fopen_temp(dir + "/target", "r");
  ASSERT_NE(f, nullptr);
  char buf[8] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 4u);
  std::fclose(f);
  EXPECT_EQ(std::string(buf), "FORM");
}

TEST(TempFiles, WrittenAndReadBack) {
  std::string dir = scratch_dir("temp_files_plain");
  FILE* f = fopen_temp(dir + "/plain", "w");
  ASSERT_NE(f, nullptr);
  std::fputs("text", f);
  std::fclose(f);
  EXPECT_EQ(read_file(dir + "/plain"), "text");
  EXPECT_EQ(fs::status(dir + "/plain").permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // "wb+" can read back what it wrote.
  f = fopen_temp(dir + "/plus", "wb+");
  ASSERT_NE(f, nullptr);
  std::fputs("ab", f);
  std::rewind(f);
  EXPECT_EQ(std::fgetc(f), 'a');
  std::fclose(f);
  EXPECT_EQ(read_file(dir + "/plus"), "ab");
}

TEST(TempFiles, AiffWriterAndReaderOfATemporaryFile) {
  std::string dir = scratch_dir("temp_files_aiff");
  const std::string path = dir + "/s.aif";
  auto out = aiff_new();
  const long params[] = {AIFF_RATE, 8000, AIFF_CHANNELS, 1, AIFF_BITS, 16, AIFF_FILETYPE,
                         AIFF_TYPE_AIFF};
  aiff_set_params(out.get(), params, 8);
  ASSERT_EQ(aiff_open_write_temp(out.get(), path.c_str(), -1), AIFF_OK);
  int16_t frames[3] = {1, -2, 300};
  EXPECT_EQ(aiff_write_frames(out.get(), frames, 3), 3);
  EXPECT_TRUE(aiff_close(out.get()));

  auto in = aiff_new();
  ASSERT_EQ(aiff_open_read_temp(in.get(), path.c_str()), AIFF_OK);
  int16_t back[4] = {};
  EXPECT_EQ(aiff_read_frames(in.get(), back, 4), 3);
  EXPECT_EQ(back[0], 1);
  EXPECT_EQ(back[1], -2);
  EXPECT_EQ(back[2], 300);
  EXPECT_EQ(fs::file_size(path), 54u + 6u);
}

TEST(RunDir, PrivateFreshAndRemovedWithItsFiles) {
  std::string temp = scratch_dir("run_dir_shared");
  std::string first_path;
  {
    RunDir first, second;
    ASSERT_TRUE(first.create(temp));
    ASSERT_TRUE(second.create(temp));
    first_path = first.path();
    EXPECT_NE(first.path(), second.path());
    EXPECT_EQ(first.path().rfind(temp + "/brevio-", 0), 0u) << first.path();
    EXPECT_EQ(fs::status(first.path()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(first.file("temp.sao"), first.path() + "/temp.sao");
    write_file(first.file("a"), "x");
    ASSERT_EQ(mkfifo(first.file("fifo").c_str(), 0600), 0);
    fs::create_symlink(temp, first.file("link"));  // removed, not followed
    second.keep();
  }
  EXPECT_FALSE(fs::exists(first_path));
  EXPECT_TRUE(fs::exists(temp));
  // Only the kept one is left.
  int left = 0;
  for (const auto& entry : fs::directory_iterator(temp)) {
    ++left;
    EXPECT_NE(entry.path().string(), first_path);
  }
  EXPECT_EQ(left, 1);

  RunDir nowhere;
  EXPECT_FALSE(nowhere.create(temp + "/missing"));
  EXPECT_FALSE(nowhere.exists());
}

TEST(RunDir, RemovalOfManyFiles) {
  // More entries than one read of the directory returns.
  std::string dir = scratch_dir("run_dir_many") + "/d";
  fs::create_directory(dir);
  for (int i = 0; i < 2000; ++i) write_file(dir + "/samp_" + std::to_string(i) + ".aif", "");
  EXPECT_TRUE(remove_dir_now(dir.c_str()));
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_FALSE(remove_dir_now(dir.c_str()));
}

}  // namespace
