// The exit list: its entries run when a signal ends the process, once, in
// the process that added them, and not after they were removed.
#include "platform/exit_list.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// An entry that writes the signal number to the descriptor it was given.
void report(int signal, void* fd) {
  const char c = static_cast<char>(signal);
  (void)!write(*static_cast<int*>(fd), &c, 1);
}

// Forks a child that runs `body` and then waits for a signal; sends it
// `signal` (0: none, the body ends the child itself) and returns what the
// entries wrote through the pipe and how the child ended.
struct Ended {
  std::string written;
  int status = 0;
};
template <class Body>
Ended run_child(int signal, Body body) {
  int pipe_fds[2];
  EXPECT_EQ(pipe(pipe_fds), 0);
  int ready[2];
  EXPECT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    close(ready[0]);
    body(pipe_fds[1]);
    (void)!write(ready[1], "r", 1);
    for (;;) pause();
  }
  close(pipe_fds[1]);
  close(ready[1]);
  char c;
  (void)!read(ready[0], &c, 1);
  close(ready[0]);
  if (signal) kill(pid, signal);
  Ended e;
  waitpid(pid, &e.status, 0);
  char buf[16];
  ssize_t n;
  while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) e.written.append(buf, static_cast<size_t>(n));
  close(pipe_fds[0]);
  return e;
}

TEST(ExitList, EntriesRunWhenASignalEndsTheProcess) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) {
    Ended e = run_child(sig, [](int fd) {
      static int out;
      out = fd;
      exit_list_add(report, &out);
      exit_list_add(report, &out);
    });
    EXPECT_EQ(e.written, std::string(2, static_cast<char>(sig))) << sig;
    ASSERT_TRUE(WIFSIGNALED(e.status)) << sig;
    EXPECT_EQ(WTERMSIG(e.status), sig) << "the signal still ends the process";
  }
  // abort() too.
  Ended e = run_child(0, [](int fd) {
    static int out;
    out = fd;
    exit_list_add(report, &out);
    std::abort();
  });
  EXPECT_EQ(e.written, std::string(1, static_cast<char>(SIGABRT)));
  EXPECT_TRUE(WIFSIGNALED(e.status) && WTERMSIG(e.status) == SIGABRT);
}

TEST(ExitList, RemovedEntriesAndOtherProcessesDoNothing) {
  // Removed before the signal: nothing runs, and the default action is back.
  Ended e = run_child(SIGTERM, [](int fd) {
    static int out;
    out = fd;
    exit_list_remove(exit_list_add(report, &out));
  });
  EXPECT_EQ(e.written, "");
  EXPECT_TRUE(WIFSIGNALED(e.status) && WTERMSIG(e.status) == SIGTERM);

  // A child forked after the entry was added does not run it (a command
  // started by the run, before it executes).
  e = run_child(0, [](int fd) {
    static int out;
    out = fd;
    exit_list_add(report, &out);
    const pid_t grandchild = fork();
    if (grandchild == 0) {
      raise(SIGTERM);
      _exit(0);
    }
    int status;
    waitpid(grandchild, &status, 0);
    std::_Exit(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM ? 0 : 1);
  });
  EXPECT_EQ(e.written, "");
  EXPECT_TRUE(WIFEXITED(e.status) && WEXITSTATUS(e.status) == 0);

  // A signal the process ignores stays ignored.
  e = run_child(0, [](int fd) {
    static int out;
    out = fd;
    signal(SIGHUP, SIG_IGN);
    exit_list_add(report, &out);
    raise(SIGHUP);
    std::_Exit(3);
  });
  EXPECT_EQ(e.written, "");
  EXPECT_TRUE(WIFEXITED(e.status) && WEXITSTATUS(e.status) == 3);
}

}  // namespace
