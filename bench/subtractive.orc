; The subtractive voice benchmark for Csound: same table, envelope,
; oscillator and lowpass as bench/subtractive.saol.
sr = 44100
kr = 100
ksmps = 441
nchnls = 1
0dbfs = 1

gitab ftgen 1, 0, 2048, -10, 1, 0.5, 0.33, 0.25

instr 1
  kenv linseg 0, 0.01, p5, 0.49, p5 * 0.5, 0.5, 0
  asig oscili kenv, p4, gitab
  aout butterlp asig, p6
  out aout
endin
