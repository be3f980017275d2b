; Twin of noise.saol: rand, butterbp (the same band-pass coefficients) and
; biquad with the same coefficients (Csound divides by a0 = 1).  The noise
; generators differ: brevio's shared random sequence, Csound's rand.
sr = 44100
ksmps = 100
nchnls = 1
0dbfs = 1

instr 1
  kenv linseg 0, 0.01, p5, 0.49, p5 * 0.5, 0.5, 0
  anoise rand kenv * 8
  abp butterbp anoise, p6, p6 * 0.25
  aout biquad abp, 0.2, 0.4, 0.2, 1, -0.5, 0.3
  out aout
endin
