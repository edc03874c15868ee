; Where the timer IRQ and the NMI wake a waiting CPU, as the picture unit's H and V counters
; latched right after the wake-up show it. I stays set, so an IRQ only ends the WAI and the
; latch is the first instruction after it; the NMI is taken and its handler latches. Each
; case leaves its H and V counts as two words at $0100 + 4 * case; $00 = $FE marks the end.
; The NOPs before each WAI (14 master cycles each, 2 more than a multiple of the waiting
; CPU's idle cycle of 6) set where those idle cycles fall against the IRQ's position: with
; them each case meets it in the phase of the measurements on the hardware, whose program
; read 11, 14, 21, 149, 211 and 9 for the six timer cases where the IRQ came at the start
; of its dot, as this one does then.
.p816
.smart -

.include "native.inc"
.include "counters.inc"

; H timer alone ($4200 = $10) or with V ($30) at HTIME, VTIME.
.macro timer_case index, enable, htime, vtime, pad
  ldx #htime
  stx $4207
  ldx #vtime
  stx $4209
  lda #enable
  sta $4200
  lda $4211           ; no IRQ left over from before
  .repeat pad
  nop
  .endrepeat
  wai
  lda $2137
  store_counters_at $0100 + index * 4
  stz $4200           ; timers off, the IRQ acknowledged
.endmacro

.segment "CODE"
reset:
  irq_program_start
  timer_case 0, $10, 0, 0, 2
  timer_case 1, $10, 3, 0, 2
  timer_case 2, $10, 10, 0, 0
  timer_case 3, $10, 128, 0, 2
  timer_case 4, $10, 200, 0, 1
  timer_case 5, $10, 339, 0, 2

  ; The NMI, latched by its handler.
  lda $4210
  lda #$80
  sta $4200
  wai
  store_counters_at $0100 + 6 * 4
  stz $4200

  lda #$FE
  sta $00
done:
  bra done

nmi:
  lda $2137
  rti
irq:
  rti

.include "header.inc"
