; Test program of the page-function tests: the game's reset stub at $00:8000 with the first
; instructions of the boot routine it jumps to at $80:8013 (the same ROM bytes seen through
; bank $80), then small pieces of code for the edge cases, each at a fixed address that the
; entry data in ../pages_entries names.
.p816
.smart -
.segment "CODE"
start:
reset:
  sei
  clc
  xce
  stz $4200
  stz $0E37
  cld
  lda #$01
  sta $420D
  jml $808013           ; $8013 follows directly, reached through bank $80
boot:
  rep #$30
.a16
.i16
  lda #$1FFF
  tcs
  stp

; The last instruction of page $8000-$83FF, its operand bytes in the next page.
  .res $03FE - (* - start)
  lda a:$1234

; $8410: a store during which an IRQ is raised.
  .res $0410 - (* - start)
  sta a:$1234
  nop
  nop
  rts

; $8420: a block move that an NMI interrupts between two bytes.
  .res $0420 - (* - start)
  .byte $54, $7E, $7E    ; MVN $7E,$7E
  nop
  rts

; $8430: SEI with an IRQ pending (mode 3).
  .res $0430 - (* - start)
  sei
  nop
  rts

; $8440: REP #$30 compiled in mode 3; the next instruction only in mode 0.
  .res $0440 - (* - start)
  rep #$30
  nop
  rts

; $8450: BNE to $8460, which is compiled only in mode 1.
  .res $0450 - (* - start)
  bne target8460
  nop
  rts
  .res $0460 - (* - start)
target8460:
  nop

; $8470: JSR into the same page.
  .res $0470 - (* - start)
  jsr sub8480
  rts
  .res $0480 - (* - start)
sub8480:
  rts

; $8490: immediates: LDA reads its operand from the ROM, BIT has it compiled.
  .res $0490 - (* - start)
  lda #$1234
  bit #$0040
  rts

; $84A0: a loop that only the frame state ends.
  .res $04A0 - (* - start)
loop:
  inc a
  bra loop

nmi:
irq:
  rti
.include "header.inc"
