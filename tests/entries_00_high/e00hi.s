; A 32 KiB LoROM image with the bank-$00 code whose bytes are known in full: the NMI and IRQ
; entry stubs and the near stubs into bank $98 of $00:FC00-$FFFF, the root decode at $C403
; with the first instruction of the routine its JMP enters, the bytes of the mode-3 decode at
; $CCF1 and of the mode-1 decode of gm_distanceToOpponent, and the stretch around the
; decode that starts one byte early at $00:E4EC (the BNE at $E4EB, whose offset byte begins
; ADC ($A9,X), JSL $B1:AE00, TSB dp $CA), with the end of gm_hitFallByBackground behind it up
; to its RTS at $E54D and the JMP at $E55D. Those instructions are written from their
; description: the branches, the return points of the calls ($E500, $E51F, $E53D), the
; resume points ($E503, $E506, $E528, $E546) and the signature bytes of the narrow-width
; BRKs ($22 at $E4FC, $8D at $E522) fix them.
;
; The image is seen in every bank, so the far routines ($98:8C9F, $98:EC92, $B1:AE00, ...)
; and the interrupt handlers ($80:FEF8, $80:FF79) are the bytes at those offsets; they are
; small stand-ins that count their calls and run in the interpreter.

.p816
.smart -

.macro at addr
  .assert * = addr, error, "layout differs from the described addresses"
.endmacro

.segment "CODE"
start:

; $8000: the place an interrupt is taken at, in any mode.
reset:
  nop
  stp
; $8002: the near stubs, called from bank $00 (entered in the mode the test names).
  jsr $FECB             ; gm_buildPlayerSpritesNear
  stp
  jsr $FED0             ; gm_setPaletteRecordNear
  stp
  jsr $FED5             ; gm_buildCharTilesNear
  stp
  jsr $FEEB             ; gm_textRenderLineNear
  stp
; $8012: the BRK vector's target.
brkv:
  stp

; Stand-ins for the far routines: each counts its calls (in the caller's width) and
; returns with RTL.
  .res $0C9F - (* - start)
  at $8C9F              ; gm_buildPlayerSprites
  inc a:$1F10
  rtl
  .res $0F01 - (* - start)
  at $8F01              ; gm_buildCharTiles
  inc a:$1F14
  rtl
  .res $0F6B - (* - start)
  at $8F6B              ; gm_setPaletteRecord
  inc a:$1F12
  rtl
  .res $200A - (* - start)
  at $A00A              ; gm_setOpponentRecord
  rtl
; $A96B: the start of gm_aiCharEntryOrSkip, LDX #$DB03, whose high byte $DB is an STP for
; 8-bit index registers. The rest of the routine is left out, and the NOP behind it keeps
; the zero fill from decoding as the mode-1 run by chance, so only the narrow-index decode
; matches here.
  .res $296B - (* - start)
  at $A96B
  .byte $A2, $03, $DB
  nop
  .res $2E00 - (* - start)
  at $AE00              ; the data of bank $B1 that the early decode calls
  rtl

; $C403: bytes that decode alike in every mode: LDY dp $20,X; ORA dp $C4,X; JMP $A96B.
  .res $4403 - (* - start)
  at $C403
  .byte $B4, $20, $15, $C4, $4C, $6B, $A9

; $CCEF-$CD16: the instructions of the twin's special-move routine around the mode-3 decode
; at $CCF1, as its description lists them (mode-0 widths).
  .res $4CEF - (* - start)
  at $CCEF
  .byte $BC, $D7, $03   ; LDY $03D7,X
  .byte $AA             ; TAX
  .byte $A9, $FF, $07   ; LDA #$07FF
  .byte $8B             ; PHB
  .byte $54, $7F, $7F   ; MVN, both banks $7F
  .byte $AB             ; PLB
  .byte $A4, $DA        ; LDY dp $DA
  .byte $A9, $00, $08   ; LDA #$0800
  .byte $99, $8C, $12   ; STA $128C,Y
  .byte $BE, $E1, $03   ; LDX $03E1,Y
  .byte $B9, $E9, $03   ; LDA $03E9,Y
  .byte $A8             ; TAY
  .byte $BD, $00, $00   ; LDA $0000,X
  .byte $85, $B2        ; STA dp $B2
  .byte $84, $B4        ; STY dp $B4
  .byte $A9, $F3, $00   ; LDA #$00F3
  .byte $54, $7F, $7F   ; MVN

; $DE67-$DE80: gm_distanceToOpponent and the ten bytes after it (mode-0 widths).
  .res $5E67 - (* - start)
  at $DE67
  .byte $DA             ; PHX
  .byte $A6, $7A        ; LDX dp $7A
  .byte $B5, $F5        ; LDA dp $F5,X
  .byte $38             ; SEC
  .byte $E5, $F5        ; SBC dp $F5
  .byte $B0, $04        ; BCS $DE75
  .byte $49, $FF, $FF   ; EOR #$FFFF
  .byte $1A             ; INC A
  .byte $FA             ; PLX
  .byte $60             ; RTS
  .byte $A6, $7A        ; LDX dp $7A
  .byte $B5, $F7        ; LDA dp $F7,X
  .byte $38             ; SEC
  .byte $E5, $F7        ; SBC dp $F7
  .byte $90, $F1        ; BCC $DE71
  .byte $60             ; RTS

; $E4EB-$E55F: the end of gm_hitFallByBackground, its mode-0 instruction stream.
.a16
.i16
  .res $64EB - (* - start)
  at $E4EB
  .byte $D0, $61        ; BNE $E54E: the offset byte $61 starts the early decode at $E4EC
  at $E4ED
  lda #$0022
  ldx a:$04B1           ; gm_roundState
  dex
  at $E4F4
  dex                   ; the early decode meets the stream here
  bmi @toFall
  beq @record
  lda #$0024
@record:
  at $E4FC
  jsl $98A00A           ; gm_setOpponentRecord
  jsr $9688             ; gm_taskYieldOpponent
  jsr $9684             ; gm_taskYield
  jsr $A737             ; gm_animRunningNear
  bne @done
  inc $08
  ldx $DA
  lda a:$039D,x
  bne @done
  jsr $B730             ; gm_stopPlayer
  lda f:$98C628
  jsl $98BF65           ; gm_soundRequest
  at $E51F
  lda #$0001
  sta a:$0411
  jsr $9684
  at $E528
  inc $08
  lda a:$0411
  bpl @done
  stz $08
  inc $E7
  inc $E7
  lda f:$98C52C
  jsl $98BF65
  at $E53D
  lda #$FFFF
  sta a:$042F
  jsr $9684
  at $E546
  jsr $A737
  bne @done
  inc $08
@done:
  at $E54D
  rts
  ; $E54E-$E55C: the branch for the other backgrounds (interpreted), which runs into $E55D.
  .repeat 15
  nop
  .endrepeat
@toFall:
  at $E55D
  jmp $E1DB             ; gm_hitFallTask

  .res $6C92 - (* - start)
  at $EC92              ; gm_textRenderLine
  inc a:$1F16
  rtl

; $FECB-$FEEF: the near stubs into bank $98, JSL then RTS each.
  .res $7ECB - (* - start)
  at $FECB
  jsl $988C9F
  rts
  jsl $988F6B
  rts
  jsl $988F01
  rts
  .res $7EEB - (* - start)
  at $FEEB
  jsl $98EC92
  rts
; $FEF3: the NMI entry stub, and at $FEF8 the stand-in handler that its JML names.
  .res $7EF3 - (* - start)
nmi:
  at $FEF3
  sei
  jml $80FEF8
  inc a:$1F00
  rti

; $FF75: the IRQ entry stub, and at $FF79 the stand-in handler, which acknowledges the
; timer interrupt by reading $4211.
  .res $7F75 - (* - start)
irq:
  at $FF75
  jml $80FF79
  bit a:$4211
  inc a:$1F02
  rti

.include "header.inc"
