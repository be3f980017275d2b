; Twin of fm3.saol: three oscili in a chain, two of them with an audio
; signal as their frequency.
sr = 44100
ksmps = 100
nchnls = 1
0dbfs = 1

gisine ftgen 0, 0, 2048, -10, 1

instr 1
  kenv linseg 0, 0.01, p5, 0.49, p5 * 0.5, 0.5, 0
  am1 oscili p4 * 2, p4 * 3, gisine
  am2 oscili p4 * 3, p4 * 2 + am1, gisine
  aout oscili kenv, p4 + am2, gisine
  out aout
endin
