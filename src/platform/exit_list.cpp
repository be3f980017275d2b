#include "platform/exit_list.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGABRT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr int kEntries = 8;

struct Slot {
  bool used = false;
  bool ran = false;  // a handler has run it
  ExitListEntry entry = nullptr;
  void* data = nullptr;
  pid_t owner = 0;  // the process that added the entry
};

// Changed only with the handled signals blocked, so a handler never sees a
// slot half written.
Slot slots[kEntries];
int used = 0;
struct sigaction saved_actions[kSignalCount];
bool installed = false;

sigset_t handled_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kSignals) sigaddset(&set, s);
  return set;
}

// Blocks the handled signals for the lifetime of the object.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    const sigset_t set = handled_signals();
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

int signal_index(int sig) {
  for (int i = 0; i < kSignalCount; ++i)
    if (kSignals[i] == sig) return i;
  return -1;
}

void on_signal(int sig) {
  const int saved_errno = errno;
  const pid_t self = getpid();
  for (Slot& slot : slots) {
    if (!slot.used || slot.ran || slot.owner != self) continue;
    slot.ran = true;  // once, even if the earlier action lets the process go on
    slot.entry(sig, slot.data);
  }
  // Hand the signal to whatever was there before; it is blocked while this
  // handler runs and arrives as soon as the handler returns.
  const int i = signal_index(sig);
  if (i >= 0) sigaction(sig, &saved_actions[i], nullptr);
  raise(sig);
  errno = saved_errno;
}

void install() {
  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction old {};
    sigaction(kSignals[i], nullptr, &old);
    saved_actions[i] = old;
    if (old.sa_handler == SIG_IGN && !(old.sa_flags & SA_SIGINFO)) continue;
    struct sigaction act {};
    act.sa_handler = on_signal;
    act.sa_mask = handled_signals();
    act.sa_flags = SA_RESTART;
    sigaction(kSignals[i], &act, nullptr);
  }
  installed = true;
}

void restore() {
  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction current {};
    sigaction(kSignals[i], nullptr, &current);
    if (current.sa_handler == on_signal) sigaction(kSignals[i], &saved_actions[i], nullptr);
  }
  installed = false;
}

}  // namespace

int exit_list_add(ExitListEntry entry, void* data) {
  SignalsBlocked blocked;
  for (int i = 0; i < kEntries; ++i) {
    if (slots[i].used) continue;
    slots[i] = Slot{true, false, entry, data, getpid()};
    ++used;
    if (!installed) install();
    return i;
  }
  return -1;
}

void exit_list_remove(int handle) {
  if (handle < 0 || handle >= kEntries) return;
  SignalsBlocked blocked;
  if (!slots[handle].used) return;
  slots[handle] = Slot{};
  if (--used == 0 && installed) restore();
}
