; A CPU-heavy loop for the speed benchmark: 16-bit arithmetic over a 256-byte table in
; work RAM, with the display in forced blank and no interrupts, forever.
.p816
.smart -

.include "../console/asm/native.inc"

.segment "CODE"
reset:
  native_start
  stz $4200           ; no NMI, no timer IRQ, no auto joypad read
  rep #$20
  .a16
outer:
  ldx #$0000
inner:
  lda $0200,x
  clc
  adc #$1234
  eor $0400,x
  sta $0200,x
  asl a
  sta $0400,x
  inx
  inx
  cpx #$0100
  bne inner
  inc $10
  bra outer

nmi:
irq:
  rti

.include "header.inc"
