; Twin of pluck.saol: pluck (noise-filled line one period long, simple
; averaging of two neighbours as the line is read) and butterlp.  brevio's
; pluck instead smooths the whole line, five neighbours at a time, at the
; given rate (here once a period) and reads it with interpolation.
sr = 44100
ksmps = 100
nchnls = 1
0dbfs = 1

instr 1
  kenv linseg p5, 0.95, p5, 0.05, 0
  as pluck 1, p4, p4, 0, 1
  aout butterlp as, p6
  out aout * kenv
endin
