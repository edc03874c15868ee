; The CPU-bound image: the same start-up as the game, then the display stays off and
; the CPU runs workload units back to back, as many as fit in a frame, checking the
; NMI count after each unit. The measure of interpreted against recompiled speed.
;
; Work RAM that tests may check (words; the rest as in game.s):
;   $0100  NMI count          $0102  frames completed by the main loop
;   $010E  boot marker $B007  $0114  workload result
;   $0116  units run in the last completed frame
; Battery RAM is not used.

.include "boot.inc"
.include "workload.inc"

romHeader "VELTRANE CPU WORKLOAD"

; Both interrupt hooks stay the empty hook: $00:0000 holds an RTL.
nmiHookDefault = ramBlockMove
irqHookDefault = ramBlockMove

frameStart = $38            ; dp: NMI count when the frame's work began
unitCount  = $3A            ; dp: units run so far in this frame

.segment "CODE"

main:
  .a16
  .i16
  lda #LFSR_SEED
  sta lfsr
  finishBoot $81            ; NMI and automatic joypad read; the display stays blanked
  jsr waitFrame
frame:
  lda nmiCount
  sta z:frameStart
  stz z:unitCount
@unit:
  jsr workUnit
  inc z:unitCount
  lda nmiCount
  cmp z:frameStart
  beq @unit
  lda z:unitCount
  sta workUnits
  inc frameCount
  bra frame
