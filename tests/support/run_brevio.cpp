/*
 * Runs the program at BREVIO_BIN in a child process and collects its status and what it printed,
 * next to small helpers for test paths and files. start_brevio forks and returns the pid with two
 * capture files; finish_brevio waits for that child, reads both files and closes them. Each
 * started run needs one finish_brevio call, or the child is not reaped and the files stay open.
 * run_brevio does both steps in turn.
 */
#include "support/run_brevio.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

std::string slurp_fd(int fd) {
  std::string s;
  char buf[4096];
  // The child writes through a shared file offset, which stands at the end once it is done.
  lseek(fd, 0, SEEK_SET);
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}

}  // namespace

StartedBrevio start_brevio(const std::vector<std::string>& args, const std::string& dir,
                           const std::vector<std::string>& env,
                           const std::function<void()>& in_child) {
  // Output goes to anonymous temporary files rather than pipes, so a child
  // that prints a lot never blocks on a full pipe.
  StartedBrevio run;
  run.out = std::tmpfile();
  run.err = std::tmpfile();
  if (!run.out || !run.err) throw std::runtime_error("tmpfile failed");
  // Empties the stdio buffers before the fork, so the child does not inherit unwritten text that
  // could be printed twice.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // A directory that cannot be entered gives status 127, the same as a failed execv. _exit
    // leaves the parent's exit handlers and buffers alone.
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
    for (const auto& e : env) {
      auto eq = e.find('=');
      std::string name = e.substr(0, eq);
      std::string value = eq == std::string::npos ? "" : e.substr(eq + 1);
      // "A" and "A=" both remove A, so a variable cannot be set to an empty value. "A=b=c" sets it
      // to b=c, as the first = divides.
      if (eq == std::string::npos || value.empty())
        unsetenv(name.c_str());
      else
        setenv(name.c_str(), value.c_str(), 1);
    }
    // Runs in the new directory and environment but before the redirection, so anything it writes
    // to standard output is not captured.
    if (in_child) in_child();
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(fileno(run.out), 1);
    dup2(fileno(run.err), 2);
    // Holds pointers into bin and copy, which must stay alive and unchanged until execv.
    std::vector<char*> argv;
    std::string bin = BREVIO_BIN;
    argv.push_back(bin.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    _exit(127);
  }
  run.pid = pid;
  return run;
}

RunResult finish_brevio(StartedBrevio& run) {
  int status = 0;
  while (waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
  }
  RunResult r;
  // Death by a signal is reported as 128 plus its number: signal 11 gives 139.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = slurp_fd(fileno(run.out));
  r.err = slurp_fd(fileno(run.err));
  std::fclose(run.out);
  std::fclose(run.err);
  // Leaves the caller's handle without the closed files and the reaped pid.
  run = StartedBrevio{};
  return r;
}

RunResult run_brevio(const std::vector<std::string>& args, const std::string& dir,
                     const std::vector<std::string>& env,
                     const std::function<void()>& in_child) {
  StartedBrevio run = start_brevio(args, dir, env, in_child);
  return finish_brevio(run);
}

std::string data_path(const std::string& name) { return std::string(BREVIO_TEST_DATA) + "/" + name; }

std::string scratch_dir(const std::string& name) {
  auto p = std::filesystem::current_path() / "scratch" / name;
  // Clears what an earlier run left, so tests that may overlap need different names.
  std::filesystem::remove_all(p);
  std::filesystem::create_directories(p);
  return p.string();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}
