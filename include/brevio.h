/* brevio as a library: compile a SAOL orchestra, feed it a SASL score, MIDI
 * data or events as they come, and render its sound into your own buffers.
 *
 * An engine is one run, as one invocation of the brevio program is: create
 * it, set its options, compile an orchestra, load a score and/or MIDI data,
 * then render frames until the run ends, sending events in between if you
 * like; destroy it when done.  Engines are independent of each other: a
 * program may keep several, and use them from several threads at once (one
 * engine is used by one thread at a time).
 *
 * Every function returns a status; none throws or ends the process.  When a
 * call fails, brevio_error() holds its message.  A compile error leaves the
 * reports in brevio_diagnostic(); the engine may compile again.  A run-time
 * error (BREVIO_RUNTIME_ERROR) ends the run: the engine then refuses every
 * call but the queries and brevio_destroy, which releases everything.
 *
 * Whatever the engine prints (the reports the program prints on its console,
 * warnings, the compile-time reports) is kept as text, brevio_messages();
 * nothing is written to standard output or standard error.
 *
 * Sound comes out as the orchestra's mix: every output channel, interleaved,
 * as the double-precision values the engine computes (or rounded to float).
 * The program's sound files hold the same values converted to 16 bits.
 */
#ifndef BREVIO_H
#define BREVIO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum brevio_status {
  BREVIO_OK = 0,
  BREVIO_BAD_ARGUMENT = 1,   /* a null pointer, a value out of range */
  BREVIO_BAD_STATE = 2,      /* a call out of order, e.g. render before compile */
  BREVIO_COMPILE_ERROR = 3,  /* the orchestra has errors: see brevio_diagnostic */
  BREVIO_RUNTIME_ERROR = 4,  /* the run stopped with an error; the engine is done */
  BREVIO_FILE_ERROR = 5,     /* a file could not be read */
  BREVIO_OUT_OF_MEMORY = 6
} brevio_status;

typedef struct brevio_engine brevio_engine;

/* ---- Life ---------------------------------------------------------------- */

/* A new engine with default options; *engine is NULL on failure. */
brevio_status brevio_create(brevio_engine** engine);

/* Releases the engine and everything it holds.  NULL is allowed. */
void brevio_destroy(brevio_engine* engine);

/* ---- Options (before compiling) ------------------------------------------ */

/* The sampling rate of the run instead of the orchestra's (0: the
 * orchestra's own, or its default).  The control rate must divide it. */
brevio_status brevio_set_sample_rate(brevio_engine* engine, int srate);

/* Interpolation quality of the table oscillators, as the -iq option. */
brevio_status brevio_set_interpolation(brevio_engine* engine, int quality);

/* The temporary directory, as -temp (default: $TEMP, else "."): where the
 * `soundfile` table generator reads relative names from. */
brevio_status brevio_set_temp_dir(brevio_engine* engine, const char* dir);

/* Loads a SoundFont 2 bank into slot 0 or 1 (-sbank0, -sbank1). */
brevio_status brevio_load_bank(brevio_engine* engine, int slot, const char* path);

/* Seeds the pseudo-random sequence of the random opcodes and the random
 * table generator (default: the clock, as the program does). */
brevio_status brevio_set_seed(brevio_engine* engine, uint32_t seed);

/* ---- The orchestra ------------------------------------------------------- */

/* Compiles an orchestra (`size` bytes of text) and starts the run: the
 * run-time set-up, the `startup` instrument, the global tables and the
 * effects of the sends.  On BREVIO_COMPILE_ERROR the reports are in
 * brevio_diagnostic() and the engine may compile another orchestra. */
brevio_status brevio_compile(brevio_engine* engine, const char* text, size_t size);
brevio_status brevio_compile_file(brevio_engine* engine, const char* path);

/* Compiles the built-in General MIDI orchestra (examples/gm.saol, the one the
 * program plays a -midi file through when no -orc is given): all 16 MIDI
 * channels played from the bank in slot 0, with reverb and chorus.  Load the
 * bank first. */
brevio_status brevio_compile_general_midi(brevio_engine* engine);

/* The n-th compile-time report of the last compile (0 <= n <
 * brevio_diagnostic_count): its source line (0 when none), its column (the
 * caret position, 1 for the first character; 0 when the report names a line
 * only), whether it is an error (else a warning), and its message.  The
 * message stays valid until the next compile or brevio_destroy. */
size_t brevio_diagnostic_count(const brevio_engine* engine);
brevio_status brevio_diagnostic(const brevio_engine* engine, size_t n, int* line, int* column,
                                int* is_error, const char** message);

/* ---- Score, MIDI and events (after compiling) ---------------------------- */

/* A SASL score: its events join the run's pending events. */
brevio_status brevio_load_score(brevio_engine* engine, const char* text, size_t size);
brevio_status brevio_load_score_file(brevio_engine* engine, const char* path);

/* A Standard MIDI file, from memory or a file. */
brevio_status brevio_load_midi(brevio_engine* engine, const void* bytes, size_t size);
brevio_status brevio_load_midi_file(brevio_engine* engine, const char* path);

/* One score line (e.g. "0 tone 0.5 440"); a time already past happens at the
 * next control period.  A line that is not an event is BREVIO_BAD_ARGUMENT
 * with the reason in brevio_error(). */
brevio_status brevio_send_score_line(brevio_engine* engine, const char* line);

/* One MIDI channel message (status byte and its data bytes), at the next
 * control period. */
brevio_status brevio_send_midi(brevio_engine* engine, const unsigned char* message, size_t size);

/* Whether the run goes on when nothing is left to play (no instance, event
 * or input): off by default, the run then ends as the program's does; on,
 * it renders silence and waits for events until an `end` event or
 * brevio_destroy. */
brevio_status brevio_set_hold(brevio_engine* engine, int hold);

/* ---- Rendering ----------------------------------------------------------- */

/* Renders up to `frames` frames, brevio_channels() values each, interleaved
 * into `out`; *rendered (may be NULL) receives the number of frames written,
 * fewer than asked only when the run has ended.  The first render after
 * compiling starts the clock at 0. */
brevio_status brevio_render_double(brevio_engine* engine, double* out, size_t frames,
                                   size_t* rendered);
brevio_status brevio_render_float(brevio_engine* engine, float* out, size_t frames,
                                  size_t* rendered);

/* ---- Queries ------------------------------------------------------------- */

/* Output channels and sampling rate of the compiled orchestra (0 before). */
int brevio_channels(const brevio_engine* engine);
int brevio_sample_rate(const brevio_engine* engine);

/* Score time of the last pending event in seconds (the end of the score when
 * it has an `end` line), -1 when none is pending. */
double brevio_score_end(const brevio_engine* engine);

/* Score time rendered so far, in seconds. */
double brevio_time(const brevio_engine* engine);

/* 1 once the run has ended (nothing left, an `end` event, or an error). */
int brevio_finished(const brevio_engine* engine);

/* The message of the last call that failed ("" when none). */
const char* brevio_error(const brevio_engine* engine);

/* Everything the engine printed so far.  Valid until the next call on the
 * engine. */
const char* brevio_messages(const brevio_engine* engine);

/* The library's version, e.g. "1.0.0". */
const char* brevio_version(void);

#ifdef __cplusplus
}
#endif

#endif /* BREVIO_H */
