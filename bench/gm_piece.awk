# The General MIDI benchmark piece, as midicsv text for csvmidi: format 1,
# 480 ticks a quarter note, a tempo track and 16 channel tracks, 36 bars
# (about 75 s).  What real files have and a small test piece lacks:
#   - all 16 channels, each with its own program, volume and pan;
#   - dense chords: every melodic channel plays three- or four-note chords;
#   - the sustain pedal on the piano (channel 1), pressed every bar;
#   - pitch bends: the lead (channel 5) bends on every beat, 8 steps up
#     and down;
#   - drums on channel 10: kick, snare, closed hi-hats on eighths and an
#     open hi-hat they choke;
#   - frequent tempo changes: a new tempo every eighth note (between 100
#     and 140 beats per minute).
#
#   awk -f gm_piece.awk > piece.csv && csvmidi piece.csv piece.mid
BEGIN {
  Q = 480; BARS = 36; BEAT_TICKS = Q; BAR = 4 * Q
  END_TICK = BARS * BAR
  tracks = 17
  print "0, 0, Header, 1, " tracks ", " Q

  # Track 1: the tempo map.
  print "1, 0, Start_track"
  for (t = 0; t < END_TICK; t += Q / 2) {
    bpm = 120 + 20 * sin(t / BAR * 1.3)
    printf "1, %d, Tempo, %d\n", t, int(60000000 / bpm)
  }
  printf "1, %d, End_track\n", END_TICK

  split("0 48 61 19 81 24 73 33 52 0 11 56 71 40 89 105", program, " ")
  split("100 90 85 80 95 90 85 100 80 110 85 80 80 85 75 80", volume, " ")
  split("64 30 98 50 70 20 108 64 40 64 88 60 76 34 94 64", pan, " ")
  # Chord shapes (semitones above the root), one per bar, cycling.
  split("0 4 7 12|0 3 7 10|0 5 9 12|0 4 7 11|0 3 8 12|0 2 7 9", shapes, "|")
  for (ch = 1; ch <= 16; ++ch) {
    tr = ch + 1
    c = ch - 1
    print tr ", 0, Start_track"
    printf "%d, 0, Control_c, %d, 7, %d\n", tr, c, volume[ch]
    printf "%d, 0, Control_c, %d, 10, %d\n", tr, c, pan[ch]
    if (ch != 10) printf "%d, 0, Program_c, %d, %d\n", tr, c, program[ch]
    n = 0
    if (ch == 10) drums(tr, c)
    else chords(tr, c, ch)
    # csvmidi wants a track's events in time order.
    sort_and_print(tr)
    printf "%d, %d, End_track\n", tr, END_TICK + Q
  }
  print "0, 0, End_of_file"
}

function ev(tick, text) { n++; et[n] = tick; es[n] = text }

function note(tr, c, tick, len, key, vel) {
  ev(tick, sprintf("%d, %d, Note_on_c, %d, %d, %d", tr, tick, c, key, vel))
  ev(tick + len, sprintf("%d, %d, Note_off_c, %d, %d, 0", tr, tick + len, c, key))
}

function chords(tr, c, ch,    bar, root, k, m, shape, step, len, t, b) {
  # Each channel its own register and rhythm: whole notes, halves,
  # quarters or eighths, with the chord's notes spread over the range.
  step = (ch % 4 == 0) ? BAR : (ch % 4 == 1) ? BAR / 2 : (ch % 4 == 2) ? Q : Q / 2
  len = step - 10
  for (bar = 0; bar < BARS; ++bar) {
    root = 36 + 12 * (ch % 3) + (bar * 5) % 12
    m = split(shapes[bar % 6 + 1], shape, " ")
    for (t = bar * BAR; t < (bar + 1) * BAR; t += step)
      for (k = 1; k <= (ch % 2 ? 4 : 3); ++k)
        note(tr, c, t, len, root + shape[k], 70 + (t / step * 7 + k * 5) % 40)
    if (ch == 1) {
      # Sustain pedal: down just after the bar starts, up just before the next.
      ev(bar * BAR + 20, sprintf("%d, %d, Control_c, %d, 64, 127", tr, bar * BAR + 20, c))
      ev((bar + 1) * BAR - 20, sprintf("%d, %d, Control_c, %d, 64, 0", tr, (bar + 1) * BAR - 20, c))
    }
    if (ch == 5)
      for (b = 0; b < 4; ++b)
        for (k = 0; k < 8; ++k) {
          t = bar * BAR + b * Q + k * Q / 8
          v = 8192 + int(3000 * sin(k / 8 * 3.14159))
          ev(t, sprintf("%d, %d, Pitch_bend_c, %d, %d", tr, t, c, v))
        }
  }
}

function drums(tr, c,    t, e) {
  for (t = 0; t < END_TICK; t += Q / 2) {
    e = t / (Q / 2)
    if (e % 4 == 0) note(tr, c, t, Q / 4, 36, 110)
    if (e % 4 == 2) note(tr, c, t, Q / 4, 38, 100)
    if (e % 8 == 7) note(tr, c, t, Q / 4, 46, 90)
    else note(tr, c, t, Q / 4, 42, 80 + (e % 3) * 10)
    if (e % 32 == 0) note(tr, c, t, Q, 49, 100)
  }
}

function sort_and_print(tr,    i, j, tt, ts) {
  # Insertion sort by tick, stable (the piece's tracks hold a few thousand
  # events).
  for (i = 2; i <= n; ++i) {
    tt = et[i]; ts = es[i]
    for (j = i - 1; j >= 1 && et[j] > tt; --j) { et[j + 1] = et[j]; es[j + 1] = es[j] }
    et[j + 1] = tt; es[j + 1] = ts
  }
  for (i = 1; i <= n; ++i) print es[i]
}
