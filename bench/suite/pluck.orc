; Twin of pluck.saol: pluck (a line one period long filled with fresh noise,
; each sample averaged with its neighbour as the line is read) and
; butterlp.  brevio's pluck instead smooths the whole line at the given
; rate, five neighbours at a time, and reads it with interpolation; a
; five-point average damps the low harmonics about as much as eight
; two-point ones, hence its rate of one smoothing every eighth period.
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
