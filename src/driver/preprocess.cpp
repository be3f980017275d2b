/*
 * Builds a shell command from a template and an orchestra name and runs it with its standard
 * output captured in a new file. The command text and the argument are prepared separately and
 * reach /bin/sh as two distinct argv entries. run_preprocessor forks, waits for the child and
 * turns each failure into a console message and a false result.
 */
#include "driver/preprocess.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "soundfile/temp_files.h"

// The quote is closed, an escaped quote added and the quote reopened, so it's becomes 'it'\''s'.
// Empty text gives '', which still counts as one word.
std::string shell_quote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  quoted += '\'';
  return quoted;
}

std::string form_preprocessor_command(std::string_view command_template) {
  const size_t pos = command_template.find("%s");
  if (pos == std::string_view::npos) return std::string(command_template);
  // The shell's quoting state where the "%s" stands.
  enum { plain, in_single, in_double } state = plain;
  // Only the text before the placeholder decides the quoting state. A backslash skips the next
  // character outside quotes and in double quotes, so \" opens or closes nothing; within single
  // quotes the shell gives it no such meaning.
  for (size_t i = 0; i < pos; ++i) {
    const char c = command_template[i];
    switch (state) {
      case plain:
        if (c == '\\') ++i;
        else if (c == '\'') state = in_single;
        else if (c == '"') state = in_double;
        break;
      case in_single:
        if (c == '\'') state = plain;
        break;
      case in_double:
        if (c == '\\') ++i;
        else if (c == '"') state = plain;
        break;
    }
  }
  std::string command(command_template.substr(0, pos));
  // In single quotes $1 would stay literal, so '%s' becomes ''"$1"'': the template's quote closes,
  // the argument expands in double quotes, and the quote reopens.
  command += state == plain ? "\"$1\"" : state == in_double ? "$1" : "'\"$1\"'";
  command += command_template.substr(pos + 2);
  return command;
}

std::string preprocessor_argument(std::string_view orchestra_name) {
  if (!orchestra_name.empty() && orchestra_name.front() == '-')
    return "./" + std::string(orchestra_name);
  return std::string(orchestra_name);
}

std::string describe_preprocessor(const std::string& command, const std::string& argument) {
  return "sh -c " + shell_quote(command) + " sh " + shell_quote(argument);
}

bool run_preprocessor(const std::string& command, const std::string& argument,
                      const std::string& output_path, const Console& console) {
  const std::string shown = describe_preprocessor(command, argument);
  int out = create_temp_file(output_path);
  if (out < 0) {
    console.print("Fatal: couldn't create temporary file '%s' (%s).\n", output_path.c_str(),
                std::strerror(errno));
    return false;
  }
  // Anything still buffered is written now, so it comes before whatever the
  // command prints on standard error.
  std::fflush(console.out);
  std::fflush(console.err);
  pid_t pid = ::fork();
  if (pid < 0) {
    // close() may overwrite errno, so fork's reason is kept first.
    int saved = errno;
    ::close(out);
    console.print("Fatal: couldn't run preprocessor command '%s' (%s).\n", shown.c_str(),
                std::strerror(saved));
    return false;
  }
  // The child leaves through _exit, which skips the stdio flushing and exit handlers inherited
  // from the parent. The parent sees its 127 as an ordinary failing exit status.
  if (pid == 0) {
    // dup2 onto a different descriptor drops close-on-exec; when the file got
    // descriptor 1 itself (standard output was closed) clear it by hand.
    if (out == STDOUT_FILENO) {
      if (::fcntl(out, F_SETFD, 0) < 0) ::_exit(127);
    } else if (::dup2(out, STDOUT_FILENO) < 0) {
      ::_exit(127);
    }
    ::execl("/bin/sh", "sh", "-c", command.c_str(), "sh", argument.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out);
  int status = 0;
  // A signal can interrupt the wait while the child still runs, so EINTR just waits again.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      console.print("Fatal: couldn't run preprocessor command '%s' (%s).\n", shown.c_str(),
                  std::strerror(errno));
      return false;
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  if (WIFEXITED(status))
    console.print("Fatal: preprocessor command '%s' failed with exit status %d.\n", shown.c_str(),
                WEXITSTATUS(status));
  else
    console.print("Fatal: preprocessor command '%s' was ended by signal %d.\n", shown.c_str(),
                WTERMSIG(status));
  return false;
}
