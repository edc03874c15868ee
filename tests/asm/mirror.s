; A 32 KiB LoROM program that the tests repeat to fill 2 MiB, so that its header shows at the
; HiROM place too, bare and behind a copier header. The NMI handler counts frames and keeps
; the pad word of the automatic read; each frame the main loop calls a routine through two
; other banks, which show copies of this one: it adds the pad word and a table into running
; sums and colours the backdrop with them.
.p816
.smart -

.include "../console/asm/native.inc"

.segment "CODE"
reset:
  native_start
  jml $800000 + fast  ; the same code in bank $80, at FastROM speed
fast:
  lda #$01
  sta $420D
  lda #$0F
  sta $2100
  lda #$81
  sta $4200           ; NMI and the automatic joypad read
  cli
main:
  rep #$20
  .a16
  lda $10
: cmp $10             ; the next frame
  beq :-
  sep #$20
  .a8
  jsl $850000 + work
  jsl $C30000 + work
  bra main

; Runs in whichever bank it is called in; the table is read through the data bank ($00).
work:
  rep #$20
  .a16
  lda $14
  clc
  adc $30
  sta $30
  ldx #$0000
  lda $10
: clc
  adc table,x
  inx
  inx
  cpx #32
  bne :-
  sta $32
  sep #$20
  .a8
  stz $2121
  lda $32
  eor $30
  sta $2122
  lda $33
  and #$7F
  sta $2122
  rtl

nmi:
  rep #$20
  .a16
  pha
  sep #$20
  .a8
  lda $4210
: lda $4212           ; wait for the end of the automatic read
  lsr a
  bcs :-
  rep #$20
  .a16
  lda $4218
  sta $14
  inc $10
  pla
  rti

irq:
  rti

table:
  .word $0001, $0003, $0007, $000F, $001F, $003F, $007F, $00FF
  .word $01FF, $03FF, $07FF, $0FFF, $1FFF, $3FFF, $7FFF, $FFFF

.include "header.inc"
