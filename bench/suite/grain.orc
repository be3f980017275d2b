; Twin of grain.saol: grain with the same density, duration, pitch and
; tables, each grain starting at a random point of the table, no other
; random offsets.  Csound reads the grains' table without interpolation;
; brevio with a windowed sinc (seven points at the default quality).
sr = 44100
ksmps = 100
nchnls = 1
0dbfs = 1

giwave ftgen 0, 0, 2048, -10, 1, 0.5, 0.33, 0.25
gihann ftgen 0, 0, 1024, 20, 2

instr 1
  aout grain p5, p4, 100, 0, 0, 0.05, giwave, gihann, 0.05, 0
  out aout
endin
