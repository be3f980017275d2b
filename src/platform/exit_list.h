// The exit list: work that must be done however the process ends, such as
// completing the header of an output file or removing the run's temporary
// directory.
//
// Entries run from the handlers of the signals that end the process by
// default: SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ and SIGABRT.  After
// the entries the signal gets the action it had before (normally the
// default, which ends the process, with the same signal as the cause).  A
// signal the process ignores (nohup) stays ignored.  The handlers are
// installed with the first entry and the earlier actions come back when
// the last entry is removed.  Entries run only in the process that added
// them, not in a child forked before it executes another program.
//
// Normal exits (return from main, exit()) are their owners' business: this
// list is for the ends that skip every destructor.
#pragma once

// An entry runs inside a signal handler: it may call only async-signal-safe
// functions (write, pwrite, fstat, unlink, ...).  `signal` is the signal
// being handled.
using ExitListEntry = void (*)(int signal, void* data);

// Adds an entry; returns the handle that removes it, or -1 when the list is
// full (it holds eight).
int exit_list_add(ExitListEntry entry, void* data);

// Removes an entry (a handle of -1 is ignored).
void exit_list_remove(int handle);
