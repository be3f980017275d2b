; Twin of additive.saol: 24 oscili on the same sine table, each with its
; linseg envelope as its amplitude.
sr = 44100
ksmps = 100
nchnls = 1
0dbfs = 1

gisine ftgen 0, 0, 2048, -10, 1

instr 1
  a1 oscili linseg:k(0, 0.01, p5, 0.99, 0), p4, gisine
  a2 oscili linseg:k(0, 0.01, p5 / 2, 0.9487, 0), p4 * 2, gisine
  a3 oscili linseg:k(0, 0.01, p5 / 3, 0.9075, 0), p4 * 3, gisine
  a4 oscili linseg:k(0, 0.01, p5 / 4, 0.8662, 0), p4 * 4, gisine
  a5 oscili linseg:k(0, 0.01, p5 / 5, 0.825, 0), p4 * 5, gisine
  a6 oscili linseg:k(0, 0.01, p5 / 6, 0.7837, 0), p4 * 6, gisine
  a7 oscili linseg:k(0, 0.01, p5 / 7, 0.7425, 0), p4 * 7, gisine
  a8 oscili linseg:k(0, 0.01, p5 / 8, 0.7012, 0), p4 * 8, gisine
  a9 oscili linseg:k(0, 0.01, p5 / 9, 0.66, 0), p4 * 9, gisine
  a10 oscili linseg:k(0, 0.01, p5 / 10, 0.6188, 0), p4 * 10, gisine
  a11 oscili linseg:k(0, 0.01, p5 / 11, 0.5775, 0), p4 * 11, gisine
  a12 oscili linseg:k(0, 0.01, p5 / 12, 0.5363, 0), p4 * 12, gisine
  a13 oscili linseg:k(0, 0.01, p5 / 13, 0.495, 0), p4 * 13, gisine
  a14 oscili linseg:k(0, 0.01, p5 / 14, 0.4538, 0), p4 * 14, gisine
  a15 oscili linseg:k(0, 0.01, p5 / 15, 0.4125, 0), p4 * 15, gisine
  a16 oscili linseg:k(0, 0.01, p5 / 16, 0.3713, 0), p4 * 16, gisine
  a17 oscili linseg:k(0, 0.01, p5 / 17, 0.33, 0), p4 * 17, gisine
  a18 oscili linseg:k(0, 0.01, p5 / 18, 0.2888, 0), p4 * 18, gisine
  a19 oscili linseg:k(0, 0.01, p5 / 19, 0.2475, 0), p4 * 19, gisine
  a20 oscili linseg:k(0, 0.01, p5 / 20, 0.2063, 0), p4 * 20, gisine
  a21 oscili linseg:k(0, 0.01, p5 / 21, 0.165, 0), p4 * 21, gisine
  a22 oscili linseg:k(0, 0.01, p5 / 22, 0.1237, 0), p4 * 22, gisine
  a23 oscili linseg:k(0, 0.01, p5 / 23, 0.0825, 0), p4 * 23, gisine
  a24 oscili linseg:k(0, 0.01, p5 / 24, 0.04125, 0), p4 * 24, gisine
  amix = a1 + a2 + a3 + a4 + a5 + a6 + a7 + a8
  amix = amix + a9 + a10 + a11 + a12 + a13 + a14 + a15 + a16
  amix = amix + a17 + a18 + a19 + a20 + a21 + a22 + a23 + a24
  out amix
endin
