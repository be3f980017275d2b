; Twin of feedback.saol: the same loop at one sample per control period,
; k-rate variables standing for the SAOL asig ones.
sr = 44100
ksmps = 100
nchnls = 1
0dbfs = 1

instr 1
  setksmps 1
  kph init 0
  ky init 0
  kph = kph + p4 / sr
  if kph >= 1 then
    kph = kph - 1
  endif
  ky = ky * (1 - p6 / 20000) + (2 * kph - 1) * p5 * 0.2
  out a(ky)
endin
