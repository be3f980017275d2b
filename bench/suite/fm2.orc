; Twin of fm2.saol: two oscili, the carrier's frequency an audio signal.
sr = 44100
ksmps = 100
nchnls = 1
0dbfs = 1

gisine ftgen 0, 0, 2048, -10, 1

instr 1
  kenv linseg 0, 0.01, p5, 0.49, p5 * 0.5, 0.5, 0
  amod oscili p4 * 3, p4 * 2, gisine
  aout oscili kenv, p4 + amod, gisine
  out aout
endin
