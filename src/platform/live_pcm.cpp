#include "platform/live_pcm.h"

#include <dlfcn.h>

#include <cerrno>
#include <cfenv>
#include <map>
#include <mutex>
#include <utility>

#if __has_include(<alsa/asoundlib.h>)
#include <alsa/asoundlib.h>
#define BREVIO_HAVE_ALSA 1
#else
#define BREVIO_HAVE_ALSA 0
#endif

namespace {

// Restores the floating-point environment of the caller when a call into
// the audio library returns.
class FenvGuard {
 public:
  FenvGuard() { std::fegetenv(&saved_); }
  ~FenvGuard() { std::fesetenv(&saved_); }
  FenvGuard(const FenvGuard&) = delete;
  FenvGuard& operator=(const FenvGuard&) = delete;

 private:
  std::fenv_t saved_;
};

#if BREVIO_HAVE_ALSA

// The entry points of libasound this file calls, resolved once at open.
struct AlsaApi {
  decltype(&snd_pcm_open) pcm_open = nullptr;
  decltype(&snd_pcm_set_params) set_params = nullptr;
  decltype(&snd_pcm_writei) writei = nullptr;
  decltype(&snd_pcm_recover) recover = nullptr;
  decltype(&snd_pcm_drain) drain = nullptr;
  decltype(&snd_pcm_close) close = nullptr;
  decltype(&snd_strerror) strerror = nullptr;
  decltype(&snd_lib_error_set_handler) set_error_handler = nullptr;
};

// ALSA prints its own diagnostics on standard error unless given a handler;
// the caller reports failures itself.
void quiet_alsa_errors(const char*, int, const char*, int, const char*, ...) {}

template <typename F>
bool resolve(void* library, const char* name, F& entry, std::string& reason) {
  entry = reinterpret_cast<F>(dlsym(library, name));
  if (entry) return true;
  reason = std::string("the audio library has no '") + name + "'";
  return false;
}

// Loads the library (it stays loaded for the life of the process: ALSA
// keeps configuration state that outlives any one stream).
bool load_alsa(const std::string& library_name, AlsaApi& api, std::string& reason) {
  void* library = dlopen(library_name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    reason = why ? why : ("cannot load " + library_name);
    return false;
  }
  if (!resolve(library, "snd_pcm_open", api.pcm_open, reason) ||
      !resolve(library, "snd_pcm_set_params", api.set_params, reason) ||
      !resolve(library, "snd_pcm_writei", api.writei, reason) ||
      !resolve(library, "snd_pcm_recover", api.recover, reason) ||
      !resolve(library, "snd_pcm_drain", api.drain, reason) ||
      !resolve(library, "snd_pcm_close", api.close, reason) ||
      !resolve(library, "snd_strerror", api.strerror, reason) ||
      !resolve(library, "snd_lib_error_set_handler", api.set_error_handler, reason))
    return false;
  api.set_error_handler(quiet_alsa_errors);
  return true;
}

// The entry points of every library loaded so far, by library name.  A
// library stays loaded for the life of the process, so this is process-wide
// by nature; streams of runs on other threads may open at the same time, so
// a mutex guards it.  Entries are never removed (and the map is never
// destroyed, not even at exit, when a stream may still be closing), so a
// stream keeps a pointer to its library's entry.
std::mutex loaded_mutex;
std::map<std::string, AlsaApi>* const loaded_apis = new std::map<std::string, AlsaApi>;

// The entry points of the library, loading it the first time; none (with the
// loader's reason) when it cannot be loaded.
const AlsaApi* alsa_api(const std::string& library_name, std::string& reason) {
  const std::lock_guard<std::mutex> lock(loaded_mutex);
  auto it = loaded_apis->find(library_name);
  if (it != loaded_apis->end()) return &it->second;
  AlsaApi api;
  if (!load_alsa(library_name, api, reason)) return nullptr;
  return &loaded_apis->emplace(library_name, api).first->second;
}

const AlsaApi& api_of(const void* api) { return *static_cast<const AlsaApi*>(api); }

snd_pcm_t* as_pcm(void* p) { return static_cast<snd_pcm_t*>(p); }

#endif  // BREVIO_HAVE_ALSA

}  // namespace

LivePcm::LivePcm(std::string library) : library_(std::move(library)) {}

LivePcm::~LivePcm() { close(); }

#if BREVIO_HAVE_ALSA

bool LivePcm::open(unsigned rate, unsigned channels, unsigned latency_us) {
  close();
  FenvGuard fenv;
  refusal_ = Refusal::none;
  reason_.clear();
  underruns_ = 0;
  const AlsaApi* loaded = alsa_api(library_, reason_);
  if (!loaded) {
    refusal_ = Refusal::no_device;
    return false;
  }
  api_ = loaded;
  const AlsaApi& api = *loaded;
  snd_pcm_t* pcm = nullptr;
  if (int err = api.pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0); err < 0) {
    refusal_ = Refusal::no_device;
    reason_ = api.strerror(err);
    return false;
  }
  if (int err = api.set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, channels,
                               rate, 1, latency_us);
      err < 0) {
    refusal_ = Refusal::refused;
    reason_ = api.strerror(err);
    api.close(pcm);
    return false;
  }
  pcm_ = pcm;
  channels_ = channels;
  return true;
}

bool LivePcm::write(const int16_t* frames, long frame_count) {
  if (!pcm_) {
    reason_ = "the stream is not open";
    return false;
  }
  FenvGuard fenv;
  const AlsaApi& api = api_of(api_);
  while (frame_count > 0) {
    const snd_pcm_sframes_t n =
        api.writei(as_pcm(pcm_), frames, static_cast<snd_pcm_uframes_t>(frame_count));
    if (n >= 0) {
      frames += n * static_cast<long>(channels_);
      frame_count -= n;
      continue;
    }
    if (n == -EAGAIN) continue;
    if (n == -EPIPE) ++underruns_;
    // Underrun, suspend or an interrupted call: the stream is prepared again
    // and the frames not yet taken are written once more.
    if (int err = api.recover(as_pcm(pcm_), static_cast<int>(n), 1); err < 0) {
      reason_ = api.strerror(err);
      return false;
    }
  }
  return true;
}

void LivePcm::close() {
  if (!pcm_) return;
  FenvGuard fenv;
  api_of(api_).drain(as_pcm(pcm_));
  api_of(api_).close(as_pcm(pcm_));
  pcm_ = nullptr;
}

#else  // no ALSA headers at build time: live output always fails

bool LivePcm::open(unsigned, unsigned, unsigned) {
  refusal_ = Refusal::no_device;
  reason_ = "this build of the program has no ALSA support (libasound2-dev was missing)";
  return false;
}

bool LivePcm::write(const int16_t*, long) {
  reason_ = "the stream is not open";
  return false;
}

void LivePcm::close() {}

#endif
