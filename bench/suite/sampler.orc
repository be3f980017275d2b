; Twin of sampler.saol: loscil3 (cubic interpolation; brevio's loscil
; interpolates with a windowed sinc, seven points at the default quality)
; over the same file, loop and base frequency.
sr = 44100
ksmps = 100
nchnls = 1
0dbfs = 1

gisamp ftgen 0, 0, 0, -1, "sample.aif", 0, 0, 0

instr 1
  kenv linseg 0, 0.01, p5, 0.49, p5 * 0.5, 0.5, 0
  aout loscil3 kenv, p4, gisamp, 220.5, 1, 4410, 88200
  out aout
endin
