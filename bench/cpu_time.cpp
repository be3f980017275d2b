// CPU time of whole commands, measured side by side: runs each command in
// turn (A B C A B C ...) a number of times, with standard output and error
// thrown away, and prints the median user+system CPU seconds of each.
//
//   cpu_time RUNS NAME -- COMMAND ARGS ... [-- NAME -- COMMAND ARGS ...]
//
// Output: one line per command, "NAME median-seconds".
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Command {
  std::string name;
  std::vector<char*> argv;
  std::vector<double> seconds;
};

double run(const Command& c) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execvp(c.argv[0], c.argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) < 0) return -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) return -1;
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: cpu_time RUNS NAME -- COMMAND ... [-- NAME -- COMMAND ...]\n");
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  std::vector<Command> commands;
  for (int i = 2; i < argc;) {
    Command c;
    c.name = argv[i++];
    if (i >= argc || std::strcmp(argv[i], "--")) {
      std::fprintf(stderr, "cpu_time: '--' expected after %s\n", c.name.c_str());
      return 2;
    }
    ++i;
    while (i < argc && std::strcmp(argv[i], "--")) c.argv.push_back(argv[i++]);
    if (i < argc) ++i;
    c.argv.push_back(nullptr);
    commands.push_back(std::move(c));
  }
  for (int r = 0; r < runs; ++r) {
    for (Command& c : commands) {
      const double s = run(c);
      if (s < 0) {
        std::fprintf(stderr, "cpu_time: %s failed\n", c.name.c_str());
        return 1;
      }
      c.seconds.push_back(s);
    }
  }
  for (Command& c : commands) {
    std::sort(c.seconds.begin(), c.seconds.end());
    std::printf("%s %.3f\n", c.name.c_str(), c.seconds[c.seconds.size() / 2]);
  }
  return 0;
}
