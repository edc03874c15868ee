; A 2 MiB LoROM image holding, at their addresses in bank $A4, the two stretches of the match
; introduction whose instructions are given step by step, with the inline parameter bytes of
; their JSLs to gm_textBlockInline:
;   $A8A8-$A952  the end of gm_setupSceneA7B2: the JSR of the layout, the palette moves, the
;                picture calls, the sprite-entry clearing, the fixed line through the inline
;                bytes $3E $A7 $A4 $01 at $A902 (whose decode runs into the JSL at $A906),
;                the background line, the waits and the JML to gm_fadeOutNear;
;   $ABA8-$AC3A  the end of gm_drawMatchIntroLayout: the run-of-wins digits, the texts through
;                the inline bytes at $ABF2 and, across the page boundary, at $AC02, the wait,
;                the HDMA channel 1 set-up and the count.
; Where the step lists leave the exact instruction open (the first instruction at $ABA8, the
; register of the 16-bit winner test), an instruction of the length that the entry counts
; require stands in. Every routine these stretches call is a stub that appends to a log at
; $7E:2000 (index in $00FE) what the caller handed it: a tag word, then its inputs.
;
; The driver in bank $80 enters $A8A8 by JSL (the routine leaves through the stub of
; gm_fadeOutNear, whose RTS returns behind that JSL), then $ABA8 and $AC0A through
; trampolines at $A4:C000 and $A4:C004 (JSR, RTL), and stops (STP).
;
; Case parameters, set by the test in low work RAM before the driver runs: $000C the
; background index, $00F0 and $00F4 the sprite entries that the two picture calls use, $00F2
; the run of wins w, $0022 the winner, $0012 the match introduction count.

.p816
.smart -

.macro at addr
  .assert * = addr, error, "layout differs from the described addresses"
.endmacro

; Appends A to the log; changes X.
.macro logA
  ldx a:$00FE
  sta f:$7E2000,x
  inx
  inx
  stx a:$00FE
.endmacro

; A stub that logs its tag and returns with A, X and Y unchanged.
.macro tagStub tag
  .a16
  .i16
  stx z:$E0
  sta z:$E4
  lda #tag
  logA
  ldx z:$E0
  lda z:$E4
.endmacro

.segment "BANK80"
.org $808000
reset:
  sei
  clc
  xce
  rep #$30
  .a16
  .i16
  lda #$1FFF
  tcs
  lda #$0100
  tcd
  pea $8080
  plb
  plb
  stz a:$00FE
  jsl $A4A8A8
  lda #$1FFF                ; gm_fadeOutNear's RTS leaves the JSL's bank byte behind
  tcs
  lda a:$00F2
  dec a                     ; A = w - 1, as the test of a run of one leaves it
  jsl $A4C000
  jsl $A4C004
  stp

interrupt:
  rti

  .res $809194 - *
  at $809194                ; gm_ctxLoadP1Far
  tagStub 8
  rtl
  .res $8091FD - *
  at $8091FD                ; gm_ctxLoadP2Far
  tagStub 9
  rtl
  .res $80A785 - *
  at $80A785                ; gm_waitFramesRandom: tag 5, then the frame count in A
  stx z:$E0
  sta z:$E4
  lda #5
  logA
  lda z:$E4
  logA
  ldx z:$E0
  rtl
  .res $80EA2D - *
  at $80EA2D                ; gm_waitTransfersFar
  tagStub 4
  rtl
  .res $80EA59 - *
  at $80EA59                ; gm_fadeOutNear: the fade-out, then RTS into the JSL's caller
  tagStub 10
  rts

.segment "HEADER"
  .byte "VELTRANE A4 FIXTURE  "  ; 21 characters
  .byte $20, $00, $0B, $00, $01, $00, $00
  .word $FFFF, $0000
.segment "VECTORS"
  .word 0, 0, .loword(interrupt), .loword(interrupt), 0, .loword(interrupt), 0, .loword(interrupt)
  .word 0, 0, .loword(interrupt), 0, 0, .loword(interrupt), .loword(reset), .loword(interrupt)

.segment "BANK98"
.org $988000
  .a16
  .i16
; gm_textBlock: tag 2, the pushed string address and bank words, the glyph set in A; removes
; the 4 pushed bytes and returns the start column $0012.
textBlock:
  stx z:$E0
  sty z:$E2
  sta z:$E4
  lda #2
  logA
  lda 4,s
  logA
  lda 6,s
  logA
  lda z:$E4
  logA
  lda 2,s                   ; return address high byte and bank
  sta 6,s
  lda 1,s                   ; return address
  sta 5,s
  tsc
  clc
  adc #4
  tcs
  ldx z:$E0
  ldy z:$E2
  lda #$0012
  rtl

; gm_textBlockInline: tag 1, the inline string address word, then the word of its bank and
; option byte; returns behind the 4 inline bytes with the start column $0011.
textBlockInline:
  stx z:$E0
  sty z:$E2
  lda 1,s
  sta z:$F8
  lda 2,s
  sta z:$F9                 ; dp $F8-$FA: the JSL's last byte
  lda #1
  logA
  ldy #1
  lda [$F8],y
  logA
  ldy #3
  lda [$F8],y
  logA
  lda 1,s
  clc
  adc #4
  sta 1,s
  ldx z:$E0
  ldy z:$E2
  lda #$0011
  rtl

; gm_textRenderLine: tag 3, the column in A, gm_textLine and gm_textAttr.
textRenderLine:
  stx z:$E0
  sta z:$E4
  lda #3
  logA
  lda z:$E4
  logA
  lda z:$12
  logA
  lda a:$04C7
  logA
  ldx z:$E0
  lda z:$E4
  rtl

  .res $98C2FE - *
  at $98C2FE                ; gm_audioSendCmd24
  tagStub 7
  rtl
  .res $98E927 - *
  at $98E927
  jmp .loword(textBlock)
  .res $98E942 - *
  at $98E942
  jmp .loword(textBlockInline)
  .res $98EC92 - *
  at $98EC92
  jmp .loword(textRenderLine)

.segment "BANKA4"
.org $A48000
  .res $A4A73E - *
  at $A4A73E                ; the fixed line of the match introduction
  .byte "TWO PLAYERS", 0
  .res $A4A74D - *
  at $A4A74D                ; gm_backgroundTexts: a string address per background 0-7
  .repeat 8, i
    .word $A760 + 4 * i
  .endrepeat
  .repeat 8, i
    .byte "BG", '0' + i, 0
  .endrepeat

  .res $A4A8A8 - *
  .a16
  .i16
  at $A4A8A8
  jsr $AA65                 ; gm_drawMatchIntroLayout
  lda #$003F
  ldx #$DE15
  ldy #$12A4
  mvn #$B4, #$80            ; colours 0-31 from $B4:DE15
  lda #$00BF
  ldx #$A36E
  mvn #$A6, #$80            ; colours 32-127 from $A6:A36E, Y going on from $12E4
  stz z:$34
  jsl $809194               ; gm_ctxLoadP1Far
  at $A4A8C6
  jsr $A981                 ; gm_buildPlayerPicture
  jsl $8091FD               ; gm_ctxLoadP2Far
  at $A4A8CD
  jsr $A981
  lda z:$34                 ; entries from dp $34 to 127 get X = Y = $FF
  asl a
  asl a
  tax
  lda #$FFFF
@hide:
  sta a:$0E62,x
  inx
  inx
  inx
  inx
  cpx #$0200
  bne @hide
@high:
  stz a:$0E62,x             ; the high table $1062-$1081
  inx
  inx
  cpx #$0220
  bne @high
  inc z:$48                 ; gm_oamUploadRequest
  inc a:$04F7               ; gm_paletteDirty
  lda #$0014
  sta z:$12
  lda #$0400
  sta a:$04C7
  at $A4A8FE
  jsl $98E942               ; gm_textBlockInline
  .byte $3E, $A7, $A4, $01  ; $A4:A73E, second glyph set
  at $A4A906
  jsl $98EC92               ; gm_textRenderLine
  lda a:$000C
  and #$0007
  asl a
  tax
  at $A4A912
  lda f:$A4A74D,x
  pea $00A4
  pha
  lda #$0016
  sta z:$12
  lda #$1000
  sta a:$04C7
  lda #$0100
  jsl $98E927               ; gm_textBlock
  jsl $98EC92
  jsl $A4BD24               ; gm_fadeIn
  lda #$0001
  jsl $80A785               ; gm_waitFramesRandom
  lda #$3000
  sta a:$0070               ; gm_textVramBase
  stz a:$04C7
  lda #$00F0
  jsl $80A785
  jsl $98C2FE               ; gm_audioSendCmd24
  at $A4A94F
  jml $80EA59               ; gm_fadeOutNear

  .res $A4A981 - *
  at $A4A981                ; gm_buildPlayerPicture: takes $00F0 entries, then $00F4 next time
  lda z:$34
  clc
  adc a:$00F0
  sta z:$34
  lda a:$00F4
  sta a:$00F0
  rts

  .res $A4AA65 - *
  at $A4AA65                ; gm_drawMatchIntroLayout
  rts

  .res $A4AB8E - *
  at $A4AB8E                ; the winner texts
  .byte "ONE", 0, 0
  .byte "WIN", 0, 0, 0, 0
  .byte "WINS", 0
  .byte "IN A ROW", 0
  .res $A4ABA8 - *

  at $A4ABA8
  inc a                     ; A = w
  ldx #$04BD
  stz a:$04BD
@digit:
  phx
  ldx #$000A
  jsl $A4B6C8               ; gm_divide
  at $A4ABB7
  plx
  pha
  lda a:$03F9
  sep #$20
  .a8
  ora #$30
  sta a:$0000,x
  rep #$20
  .a16
  dex
  pla
  bne @digit
  inx
  lda #$0004
  sta z:$12
  lda #$0400
  sta a:$04C7
  pea $0080
  phx
  lda #$0000
  jsl $98E927               ; gm_textBlock
  at $A4ABE0
  jsl $98EC92
  inc z:$12
  inc z:$12
  lda #$0C00
  sta a:$04C7
  at $A4ABEE
  jsl $98E942
  .byte $9A, $AB, $A4, $01  ; $A4:AB9A
  at $A4ABF6
  jsl $98EC92
  inc z:$12
  inc z:$12
  at $A4ABFE
  jsl $98E942
  .byte $9F, $AB, $A4, $01  ; $A4:AB9F, in the next page
  at $A4AC06
  jsl $98EC92
  at $A4AC0A
  jsl $80EA2D               ; gm_waitTransfersFar
  sep #$20
  .a8
  lda #$02
  sta a:$4310
  lda #$11
  sta a:$4311
  ldx #$AC3B
  ldy a:$0022               ; gm_winner, 16 bits
  beq @side
  ldx #$AC42
@side:
  stx a:$4312
  lda #$A4
  sta a:$4314
  sta a:$4317
  lda #$02
  sta a:$02BA               ; gm_hdmaShadow
  rep #$30
  .a16
  at $A4AC37
  inc a:$0012               ; gm_matchIntroCount
  rts
  at $A4AC3B
  .byte $20, $00, $01, $20, $00, $02, $00   ; gm_winnerScrollTables
  .byte $20, $00, $03, $20, $00, $04, $00

  .res $A4B6C8 - *
  at $A4B6C8                ; gm_divide: A = A / X, remainder at $03F9
  sty z:$E2
  stx z:$E6
  ldy #$0000
@sub:
  cmp z:$E6
  bcc @done
  sbc z:$E6
  iny
  bra @sub
@done:
  sta a:$03F9
  tya
  ldy z:$E2
  rtl

  .res $A4BD24 - *
  at $A4BD24                ; gm_fadeIn
  tagStub 6
  rtl

  .res $A4C000 - *
  at $A4C000
  jsr $ABA8
  rtl
  at $A4C004
  jsr $AC0A
  rtl

.segment "BANKA6"
.org $A68000
  .res $A6A36E - *
  at $A6A36E
  .repeat $C0, i
    .byte (i * 5 + $21) & $FF
  .endrepeat

.segment "BANKB4"
.org $B48000
  .res $B4DE15 - *
  at $B4DE15
  .repeat $40, i
    .byte (i * 3 + $80) & $FF
  .endrepeat
