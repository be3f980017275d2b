// Where one run's messages go.
//
// Every message belongs to one of two classes: the standard-output class
// (reports, the -verbose dumps, the progress display, the texts of reports
// that stop the run) and the standard-error class (the failures that have
// always gone to standard error).  A Console names the stream of each class;
// whoever runs brevio decides where those are.  The command line sends them
// to standard output and standard error, except that with -text (standard
// output then carries samples only) both classes go to standard error.  A
// program that embeds the engine can point them at any stream, for example
// one from open_memstream to keep the messages as text.
//
// The console is part of the run: the driver makes it and hands it to each
// stage with what that stage already receives (the Compilation, the
// OpcodeRun, the scanner's input, a reader's parameters).  Nothing here is
// process-wide.  A default Console writes where the command line does
// without -text.
#pragma once

#include <cstdio>
#include <string>

struct Console {
  std::FILE* out = stdout;  // the standard-output class
  std::FILE* err = stderr;  // the standard-error class

  // The console of a run whose standard output carries data (-text):
  // both classes on standard error.
  static Console for_data_on_stdout() { return Console{stderr, stderr}; }

  // printf onto the standard-output class.
  void print(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  // printf onto the standard-error class.
  void error(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  // Text as it is, onto the standard-output class.
  void write(const std::string& text) const;
  void put(char c) const;
  void flush() const;
};
