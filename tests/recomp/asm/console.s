; Test program of the page functions on the real console: native mode, NMI on, a main loop
; that counts and spins, and an NMI handler that counts frames. Its entry data
; (../console_entries) decodes the whole program as one chain from the reset vector.
.p816
.smart -
.segment "CODE"
reset:
  sei
  clc
  xce
  rep #$30
.a16
.i16
  ldx #$1FFF
  txs
  lda #$0000
  tcd
  sep #$20
.a8
  lda #$80
  sta $4200             ; NMI on
  rep #$20
.a16
  cli
loop:
  inc $10
  lda $10
  and #$0003
  bne skip
  inc $14
skip:
  ldx #$0008
inner:
  dex
  bne inner
  bra loop
nmi:
  rep #$30
  pha
  inc $12
  lda $4210             ; acknowledge the NMI
  pla
  rti
irq:
  rti
.include "header.inc"
