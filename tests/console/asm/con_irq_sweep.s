; Where the timer IRQ comes, for every HTIME, as the picture unit's H and V counters latched
; by the first instruction after it show it. Each case of the table sets HTIME, VTIME and
; NMITIMEN ($10 H alone, $30 H and V, $20 V alone) and meets the IRQ one of three ways:
;   0  WAI with I set: the IRQ only ends the WAI, and the latch is the next instruction;
;   1  WAI with I clear: the handler's first instruction latches;
;   2  a spin loop (DEX, BNE) with I clear, the handler latching first; the loop gives up
;      after 65,536 turns (some 6.6 frames), leaving $FFFF as both counts.
; A case leaves its H and V counts as two words at $7F:0000 + 4 * case, in table order.
; Then the enable cases: NMITIMEN is written with the IRQ's trigger near, right after the
; counters are latched (BIT $2137, then STA $4200: the write lands 30 master cycles after
; the latch); a case leaves the latched H, V and bit 7 of TIMEUP ($4211) read well past
; the trigger on the same line, at $7F:8000 + 6 * case. $00 = $FE marks the end.
.p816
.smart -

.include "native.inc"
.include "counters.inc"

WAY_MASKED = 0
WAY_WAIT = 1
WAY_SPIN = 2

caseAt = $10        ; offset of the case in the table
resultAt = $12      ; offset of its counts
way = $14
enable = $15
latched = $16       ; set by the handler

.segment "CODE"
reset:
  irq_program_start
  ldx #0
  stx caseAt
  stx resultAt
next:
  ldx caseAt
  lda cases,x
  bne :+
  jmp enables
: sta enable
  lda cases + 1,x
  sta way
  stz $4200
  ldy cases + 2,x
  sty $4207
  ldy cases + 4,x
  sty $4209
  lda $4211           ; no IRQ left over from before
  stz latched
  lda way
  cmp #WAY_MASKED
  bne unmasked
  sei
  lda enable
  sta $4200
  wai
  lda $2137
  jsr store
  bra done
unmasked:
  cmp #WAY_WAIT
  bne spin
  lda enable
  cli
  sta $4200
  wai
  sei
  bra done
spin:
  ldx #0
  ldy #1
  lda enable
  cli
  sta $4200
: dex
  bne :-
  dey
  bne :-
  sei
  lda latched
  bne done
  ldx resultAt        ; never came
  lda #$FF
  sta $7F0000,x
  sta $7F0001,x
  sta $7F0002,x
  sta $7F0003,x
done:
  stz $4200           ; timers off, the IRQ acknowledged
  lda $4211
  rep #$21
  .a16
  lda resultAt
  adc #4
  sta resultAt
  lda caseAt
  clc
  adc #6
  sta caseAt
  sep #$20
  .a8
  jmp next

; The latched counters into the case's two words.
store:
  ldx resultAt
  store_counters_at $7F0000, x
  rts

irq:
  lda $2137
  jsr store
  lda #1
  sta latched
  stz $4200           ; no second IRQ
  lda $4211
  ldx #1              ; the spin loop ends at its next turn
  ldy #1
  rti

; Enable cases: the case's own timer ($10, or $30 at VTIME 100) at the sync's HTIME wakes
; a WAI with I set; then it is turned off, HTIME set for the case and NMITIMEN written
; right after the latch, and TIMEUP read 140 dots later.
enables:
  ldx #0
  stx caseAt
  stx resultAt
  sei
nextEnable:
  ldx caseAt
  lda enableCases,x
  bne :+
  jmp finish
: sta enable
  stz $4200
  ldy enableCases + 1,x
  sty $4207
  ldy #100
  sty $4209
  ldy enableCases + 3,x
  sta $4200
  lda $4211
  lda enable
  wai
  stz $4200           ; off, TIMEUP cleared
  sty $4207
  bit $2137
  sta $4200
  .repeat 40
  nop
  .endrepeat
  ldx resultAt
  lda $4211
  and #$80
  sta $7F8004,x
  store_counters_at $7F8000, x
  stz $4200
  rep #$21
  .a16
  lda resultAt
  adc #6
  sta resultAt
  lda caseAt
  clc
  adc #5
  sta caseAt
  sep #$20
  .a8
  jmp nextEnable

finish:
  lda #$FE
  sta $00
halt:
  bra halt

nmi:
  rti

; The table: enable, way, HTIME, VTIME.
.macro sweep enable_, way_, vtime_
  .repeat 340, h
    .byte enable_, way_
    .word h, vtime_
  .endrepeat
.endmacro

; Every way, HTIME 0, 200 and, with V, 336-339, at each VTIME in turn, in an order where the
; next VTIME lies at least two lines on: a case takes about a line from its IRQ to the next
; one's enable, which must not come on that one's line, as V alone holds all through it.
.macro lines enable_, way_, htime_
  .byte enable_, way_
  .word htime_, 0
  .byte enable_, way_
  .word htime_, 100
  .byte enable_, way_
  .word htime_, 224
  .byte enable_, way_
  .word htime_, 261
  .byte enable_, way_
  .word htime_, 1
  .byte enable_, way_
  .word htime_, 225
  .if enable_ = $20
    .byte enable_, way_
    .word htime_, 240
  .endif
.endmacro

.macro few enable_
  .repeat 3, w
    lines enable_, w, 0
    lines enable_, w, 200
    .if enable_ = $30
      .repeat 4, h
        lines enable_, w, 336 + h
      .endrepeat
    .endif
  .endrepeat
.endmacro

.segment "RODATA"
cases:
  .repeat 3, w
    sweep $10, w, 0
  .endrepeat
  .repeat 3, w
    sweep $30, w, 240
  .endrepeat
  few $20
  few $30
  .byte $20, WAY_SPIN
  .word 0, 262
  .byte $30, WAY_SPIN
  .word 0, 262
  .byte 0

; Enable cases: enable, the sync's HTIME, the case's HTIME. The sync moves the write by
; about a dot a case across the trigger.
.macro enableSweep enable_, htime_
  .repeat 24, step
    .byte enable_
    .word htime_ - 50 + step, htime_
  .endrepeat
.endmacro
enableCases:
  enableSweep $10, 50
  enableSweep $10, 200
  enableSweep $10, 300
  enableSweep $30, 100
  .byte 0

.include "header.inc"
