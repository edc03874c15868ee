; Synthetic image of the routines of $80:9800-$A7FF and $80:E400-$FFFF whose instruction
; sequences are known in full: gm_waitFramesRandomNear, gm_waitFramesRandom, gm_waitOneFrame
; and gm_randomNear; gm_setForcedBlank; gm_resetAnimAndWins; the NMI and IRQ handlers with
; their hook trampolines and vector stubs. Each stands at its own address. Around them stand
; only bytes that let the entry data's runs through them decode as stated, and small
; stand-ins for the services they call. A 32 KiB image is seen in every bank, so the far
; services of bank $A4 ($A4:B679, $A4:BECC, ...) are the bytes at $80:B679, $80:BECC, ...
.p816
.smart -
.segment "CODE"
start:

; $8000: drivers. The test enters each in the mode it names; each ends with STP.
.a16
.i16
  jsr $A79B             ; $8000: gm_waitOneFrame (mode 0 or 1)
  stp
  jsl $80EA4A           ; $8004: gm_setForcedBlank (mode 0)
  stp
  jsr $F1B5             ; $8009: gm_resetAnimAndWins with the test's X
  stp
reset:
  nop                   ; $800D: the place an interrupt is taken at (any mode)
  stp
  .res $0010 - (* - start)
  pha                   ; $8010: gm_waitFramesRandom for $8000 frames (mode 0)
  lda #$8000
  jsl $80A785
  pla
  stp
  .res $0020 - (* - start)
  pha                   ; $8020: gm_waitFramesRandom for 0 frames (mode 0)
  lda #$0000
  jsl $80A785
  pla
  stp

; $8030: an NMI hook and an IRQ hook that count their calls (mode 0, RTL).
  .res $0030 - (* - start)
  inc a:$1F00
  rtl
  .res $0038 - (* - start)
  lda a:$4211
  inc a:$1F06
  rtl

; $92FA: stand-in for gm_readJoypads (counts its calls).
  .res $12FA - (* - start)
  inc a:$1F04
  rtl

; $A749-$A802: page $80:A400's last run.
  .res $2749 - (* - start)
  jsl $A4BD97           ; gm_boundingBoxNear (not run here)
  rts
; gm_queueToVramPool is not run here: 30 instructions in 50 bytes stand in for it, so that
; the run from $A749 decodes as the entry data states.
  .repeat 20
  lda $00
  .endrepeat
  .repeat 10
  nop
  .endrepeat
; $A780
waitFramesRandomNear:
  jsl $80A785
  rts
waitFramesRandom:
  pha
  phx
  phy
  php
  rep #$30
  clc
  adc $02
  tay
@wait:
  jsr $A7A8             ; gm_randomNear
  cpy $02
  bpl @wait
  plp
  ply
  plx
  pla
  rtl
waitOneFrame:           ; $A79B
  php
  rep #$30
  pha
  lda #$0001
  jsr $A780
  pla
  plp
  rts
randomNear:             ; $A7A8
  jsl $A4B679
  rts
; $A7AD-$A7CF: the far-call stubs (not run here).
  jsl $A4B714
  rts
  jsl $A4B738
  rts
  jsl $A4B753
  rts
  jsl $A4B910
  rts
  jsl $A4B8CC
  rts
  jsl $A4B914
  rts
  jsl $A4B936
  rts
; $A7D0: gm_runCallbackSlots is not run here: 23 instructions stand in for it up to its JSL
; at $A7FF.
  .repeat 22
  lda $00
  .endrepeat
  lda a:$0000
  jsl $98BFE5

; $B679: stand-in for gm_random: the seed shifted left, mixed with $1D87 when a bit falls
; out or the result is 0.
  .res $3679 - (* - start)
  lda a:$00DE
  asl a
  bcs @mix
  bne @store
@mix:
  eor #$1D87
@store:
  sta a:$00DE
  rtl

; $BEBC: stand-in for gm_setBrightness (8-bit A): $0E31 = $0E32, INIDISP = $0E32, or $80
; when it is below 4.
.a8
  .res $3EBC - (* - start)
  lda a:$0E32
  sta a:$0E31
  cmp #$04
  bcs :+
  lda #$80
: sta a:$2100
  rtl

; $BECC: stand-in for gm_fadeStep (8-bit A) without a fade running: INIDISP = $80, $0E32 =
; $0E31, $0E31 with bit 7 set.
  .res $3ECC - (* - start)
  lda #$80
  sta a:$2100
  lda a:$0E31
  sta a:$0E32
  ora #$80
  sta a:$0E31
  rtl

; $E928: stand-in for gm_flushTransferQueue (counts its calls).
.a16
  .res $6928 - (* - start)
  inc a:$1F02
  rts

; $EA4A: gm_setForcedBlank and the two far-call stubs after it.
  .res $6A4A - (* - start)
  php
  sep #$20
.a8
  pha
  lda #$80
  tsb a:$0E31
  jsr $A79B             ; gm_waitOneFrame with 8-bit A
  pla
  plp
.a16
  rtl
  jsl $A4BCEE           ; gm_fadeOutNear (not run here)
  rts
  jsl $A4BD09           ; gm_setFixedColourByBgNear (not run here)
  rts

; $F1B5: gm_resetAnimAndWins.
  .res $71B5 - (* - start)
  stz $ED,x
  stz $E5,x
  dec $E5,x
  stz $FF,x
  stz $FD,x
  rts

; $FEF0: gm_callNmiHook, the NMI vector stub and gm_nmiHandler.
  .res $7EF0 - (* - start)
  jml [$04E5]
nmi:                    ; $FEF3, reached as $00:FEF3
  sei
  jml $80FEF8
  cld                   ; $FEF8
  rep #$30
.a16
.i16
  pha
  phb
  pea $8080
  plb
  plb
  phd
  pea $0100
  pld
  phx
  phy
  lda $00
  clc
  adc #$0000
  sta $00
  lda $02
  adc #$0001
  sta $02
  bcc :+
  inc $04
: inc $06
  sep #$20
.a8
  lda #$01
  tsb a:$0006
  bne @done             ; an NMI inside a busy one
  jsl $A4BECC           ; gm_fadeStep
  lda a:$0E32
  rep #$30
.a16
  bmi @flush
  jsl $80FEF0           ; gm_callNmiHook
  bra @pads
@flush:
  jsr $E928             ; gm_flushTransferQueue
@pads:
  jsl $8092FA           ; gm_readJoypads
  sep #$20
.a8
  lda a:$02BA
  sta a:$420C
  jsl $A4BEBC           ; gm_setBrightness
  lda a:$0E34
  bmi @colourDone
  cmp a:$0E35
  beq @colourDone
  inc a
  bcc :+
  dec a
  dec a
: sta a:$0E34
  ora #$E0
  sta a:$2132
@colourDone:
  lda #$01
  trb a:$0006
@done:
  lda a:$4210
  rep #$30
.a16
  ply
  plx
  pld
  plb
  pla
  rti

; $FF72: gm_callIrqHook, the IRQ vector stub and gm_irqHandler.
  jml [$04E8]
irq:                    ; $FF75, reached as $00:FF75
  jml $80FF79
  cld                   ; $FF79
  phd
  pea $0100
  pld
  phb
  pea $8000
  plb
  plb
  rep #$30
  pha
  phx
  phy
  sep #$20
.a8
  bit a:$0E31
  bmi @skip
  rep #$30
.a16
  jsl $80FF72           ; gm_callIrqHook
@skip:
  sep #$20
.a8
  lda a:$4211
  rep #$30
.a16
  ply
  plx
  pla
  plb
  pld
  rti

.include "header.inc"
