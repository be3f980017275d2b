; Twin of reverb.saol: the voices add into the global signal gadry, instr 2
; reads it (comb and alpass, their reverb times worked out from the SAOL
; gains) and instr 3 clears it.  brevio's comb of gain g returns
; g x + g^2 y, where y is what Csound's comb returns, so the comb sum here
; weights each comb by g^2 and adds the input times the sum of the gains:
; the same signal.
sr = 44100
ksmps = 100
nchnls = 1
0dbfs = 1

gisine ftgen 0, 0, 2048, -10, 1
gadry init 0

; the reverb time that makes a comb or alpass of loop time ilpt feed back
; with gain ig
opcode rvt, i, ii
  ilpt, ig xin
  xout -3 * ilpt / log10(ig)
endop

instr 1
  kenv linseg 0, 0.01, p5, 0.49, p5 * 0.5, 0.5, 0
  as oscili kenv, p4, gisine
  gadry = gadry + as
endin

instr 2
  ax = gadry
  ac1 comb ax, rvt(0.0297, 0.84), 0.0297
  ac2 comb ax, rvt(0.0371, 0.83), 0.0371
  ac3 comb ax, rvt(0.0411, 0.82), 0.0411
  ac4 comb ax, rvt(0.0437, 0.81), 0.0437
  ac5 comb ax, rvt(0.0253, 0.80), 0.0253
  ac6 comb ax, rvt(0.0269, 0.79), 0.0269
  ac7 comb ax, rvt(0.0290, 0.78), 0.0290
  ac8 comb ax, rvt(0.0307, 0.77), 0.0307
  ac = 6.44 * ax + 0.7056 * ac1 + 0.6889 * ac2 + 0.6724 * ac3 + 0.6561 * ac4 \
     + 0.64 * ac5 + 0.6241 * ac6 + 0.6084 * ac7 + 0.5929 * ac8
  ac alpass ac * 0.125, rvt(0.0050, 0.7), 0.0050
  ac alpass ac, rvt(0.0017, 0.7), 0.0017
  ac alpass ac, rvt(0.0126, 0.6), 0.0126
  ac alpass ac, rvt(0.0100, 0.6), 0.0100
  out p4 * ax + ac
endin

instr 3
  gadry = 0
endin

; the room, then the clearing of its input, for the whole piece
schedule 2, 0, -1, 0.25
schedule 3, 0, -1
