; Interrupts over whole frames: the NMI handler counts frames, checks the $4210 flag and
; stores the automatic joypad read; the V-IRQ handler at line 100 counts, latches the
; picture unit's counters and stores the line it saw. The main program multiplies in a
; loop while it waits, so interrupts land inside instructions of all kinds.
.p816
.smart -

.include "native.inc"

.segment "CODE"
reset:
  native_start
  lda #100
  sta $4209
  stz $420A
  lda #$A1
  sta $4200           ; NMI, V-IRQ, automatic joypad read
  cli
main:
  lda $30
  sta $4202
  inc a
  sta $4203
  sta $30
  bra main

nmi:
  rep #$30
  .a16
  .i16
  pha
  phx
  sep #$20
  .a8
  lda $4210
  bpl :+
  inc $12
: rep #$20
  .a16
  inc $10
  sep #$20
  .a8
: lda $4212           ; wait for the end of the automatic read
  and #$01
  bne :-
  rep #$20
  .a16
  lda $4218
  sta $14
  lda $421A
  sta $16
  plx
  pla
  rti

irq:
  rep #$30
  pha
  sep #$20
  .a8
  lda $4211
  lda $2137           ; latch the counters
  lda $213D
  sta $22             ; line, low byte
  lda $213D
  and #$01
  sta $23
  rep #$20
  .a16
  inc $20
  pla
  rti

.include "header.inc"
