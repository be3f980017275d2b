// The ALSA stream class on its own, where no device is involved.
#include "platform/live_pcm.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(LivePcm, AMissingLibraryIsNoDeviceWithTheLoadersReason) {
  LivePcm pcm("libbrevio-no-such-audio-library.so.9");
  EXPECT_FALSE(pcm.open(44100, 2));
  EXPECT_EQ(pcm.refusal(), LivePcm::Refusal::no_device);
  EXPECT_NE(pcm.reason().find("libbrevio-no-such-audio-library.so.9"), std::string::npos)
      << pcm.reason();
  EXPECT_FALSE(pcm.is_open());
  const int16_t frame[2] = {1, 2};
  EXPECT_FALSE(pcm.write(frame, 1));
  pcm.close();  // nothing to close
}

}  // namespace
