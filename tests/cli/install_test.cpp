// End-to-end: the install rules.  `cmake --install` of this build tree
// into a scratch prefix puts brevio, its manual page and the examples
// where `make install` promises, the installed program runs, and the
// uninstall script removes every file again.  The install uses its own
// manifest (that of the default component) so that the tree's
// install_manifest.txt, which `make uninstall` reads, is left alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "render_support.h"

namespace fs = std::filesystem;

namespace {

std::string quoted(const std::string& s) { return "'" + s + "'"; }

TEST(Install, PutsProgramManualPageAndExamplesUnderThePrefixAndRemovesThem) {
  if (command_output("command -v cmake").empty()) GTEST_SKIP() << "cmake is not on the PATH";
  const std::string build = fs::path(BREVIO_BIN).parent_path().string();
  const std::string prefix = scratch_dir("install_prefix");
  const std::string manifest = build + "/install_manifest_Unspecified.txt";

  command_output("cmake --install " + quoted(build) + " --prefix " + quoted(prefix) +
                 " --component Unspecified 2>&1");
  for (const char* file : {"bin/brevio", "share/man/man1/brevio.1",
                           "share/doc/brevio/examples/README.md",
                           "share/doc/brevio/examples/01-subtractive.saol",
                           "share/doc/brevio/examples/01-subtractive.sasl"})
    EXPECT_TRUE(fs::exists(prefix + "/" + file)) << file << " was not installed";
  EXPECT_FALSE(fs::exists(prefix + "/share/doc/brevio/examples/demo.sh"));

  // The installed program is the real one.
  EXPECT_NE(command_output(quoted(prefix + "/bin/brevio") + " -help").find("Usage: brevio -orc"),
            std::string::npos);

  ASSERT_TRUE(fs::exists(manifest));
  command_output("cmake -DMANIFEST=" + quoted(manifest) + " -P " +
                 quoted(std::string(BREVIO_SOURCE_DIR) + "/tools/uninstall.cmake") + " 2>&1");
  EXPECT_FALSE(fs::exists(prefix + "/bin/brevio"));
  EXPECT_FALSE(fs::exists(prefix + "/share/man/man1/brevio.1"));
  EXPECT_FALSE(fs::exists(prefix + "/share/doc/brevio")) << "the examples directory is left";
  EXPECT_FALSE(fs::exists(manifest));
}

}  // namespace
