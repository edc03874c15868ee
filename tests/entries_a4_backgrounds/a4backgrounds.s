; A 2 MiB LoROM image holding three stretches of bank $A4 at their addresses, written from
; the instruction sequences that their descriptions give:
;
; - gm_random, gm_randomRange, gm_multiply, gm_divide and gm_divideStored ($B679-$B700),
;   with the 8-bit-accumulator ways through gm_multiply and the 8-bit section of the divide;
; - the RTL of gm_setFixedColourByBg at $BD23, gm_fadeIn and gm_vramClear ($BD24-$BD72);
; - gm_clearObjectSpeeds (its bytes are given in full), gm_roundBookkeeping,
;   gm_scanlineRoom, gm_roundTimerTick and gm_drawTimerDigit ($BEFF-$C010);
; - gm_waitFrame ($C942-$C94E), whose instructions are given one by one.
;
; The operand forms that the descriptions leave open (absolute or direct page, the branch
; layout) are the ones whose lengths put every instruction at its described address; the
; `at` checks below stop the build where one does not.
;
; The driver in bank $80 calls one routine per case and stops (STP); the BRK vector points
; at an STP as well. The ranked-table insert and the sound request are bare RTLs in bank
; $98, and the transfer queue in bank $80 only drops the word pushed before its call. The
; tests set the registers before the driver runs.

.p816
.smart -

.macro at addr
  .assert * = addr, error, "layout differs from the described addresses"
.endmacro

.macro case target
  jsl target
  stp
.endmacro

.segment "BANK80"
.org $808000
  .a16
  .i16
  case $A4B679              ; $8000: gm_random
  .res $808010 - *
  case $A4B68A              ; $8010: gm_randomRange
  .res $808020 - *
  case $A4B6A4              ; $8020: gm_multiply
  .res $808030 - *
  case $A4B6C8              ; $8030: gm_divide
  .res $808040 - *
  case $A4BD24              ; $8040: gm_fadeIn
  .res $808050 - *
  case $A4BD35              ; $8050: gm_vramClear
  .res $808060 - *
  case $A4BEFF              ; $8060: gm_clearObjectSpeeds
  .res $808070 - *
  case $A4BF0E              ; $8070: gm_roundBookkeeping
  .res $808080 - *
  case $A4BF53              ; $8080: gm_scanlineRoom
  .res $808090 - *
  case $A4BF82              ; $8090: gm_roundTimerTick
  .res $8080A0 - *
  case $A4C942              ; $80A0: gm_waitFrame (the test switches the NMI on)
  .res $808100 - *
brk_handler:
  stp                       ; $8100
interrupt:
  rti
nmi_handler:                ; the frame count that gm_waitFrame watches
  php
  rep #$20
  inc a:$0102
  plp
  rti

  .res $80E985 - *
  at $80E985                ; gm_queueTransferFar: drop the pushed word below the return
  lda $02,s
  sta $04,s
  lda $01,s
  sta $03,s
  pla
  rtl

.segment "HEADER"
  .byte "VELTRANE BG PAGES    "   ; 21 characters
  .byte $20, $00, $0B, $00, $01, $00, $00
  .word $FFFF, $0000
.segment "VECTORS"
  .word 0, 0, .loword(interrupt), .loword(brk_handler), 0, .loword(nmi_handler), 0, .loword(interrupt)
  .word 0, 0, .loword(interrupt), 0, 0, .loword(interrupt), $8000, .loword(interrupt)

.segment "BANK94"
.org $948000
  .res $94F33D - *
  ; The timer's digit tiles: four rows of ten (left, right) pairs.
  .repeat 80, i
    .byte $40 + i
  .endrepeat

.segment "BANK98"
.org $988000
  .res $98BF65 - *
  rtl                       ; gm_soundRequest
  .res $98C645 - *
  .word $3021               ; the timer's warning sound
  .res $98D0C6 - *
  rtl                       ; gm_rankTableInsert

.segment "BANKA4"
.org $A48000
  .res $A4B679 - *
  .a16
  .i16
  at $A4B679                ; gm_random
  lda a:$00DE
  asl a
  beq @flip
  bcc @keep
@flip:
  eor #$1D87
@keep:
  at $A4B684
  sta a:$00DE
  pha
  pla
  at $A4B689
  rtl

  at $A4B68A                ; gm_randomRange
  and #$00FF
  pha
  jsl $A4B679
  and #$FF00
  ora $01,s
  sta $01,s
  pla
  at $A4B69A
  jsl $A4B6A4
  xba
  and #$00FF
  inc a
  at $A4B6A3
  rtl

  at $A4B6A4                ; gm_multiply
  phx
  phy
  php
  at $A4B6A7
  rep #$30
  tax
@attempt:
  at $A4B6AA
  inc a:$03FF
  ldy a:$03FF
@pass:
  at $A4B6B0
  lda a:$4216
  stx a:$4202
  nop
  nop
  nop
  nop
  cmp a:$4216
  bne @pass
  cpy a:$03FF
  bne @attempt
  at $A4B6C4
  plp
  ply
  plx
  at $A4B6C7
  rtl

  at $A4B6C8                ; gm_divide
  sta a:$03FB
  stx a:$03FD
  at $A4B6CE                ; gm_divideStored
  phx
  phy
@again:
  at $A4B6D0
  inc a:$03FF
  ldy a:$03FF
  at $A4B6D6
  rep #$20
  lda a:$03FB
  sta a:$4204
  at $A4B6DE
  sep #$20
  .a8
  at $A4B6E0
  lda a:$03FD
  at $A4B6E3
  sta a:$4206
  at $A4B6E6
  rep #$20
  .a16
  at $A4B6E8
  .repeat 8
    nop
  .endrepeat
  lda a:$4214
  ldx a:$4216
  stx a:$03F9
  cpy a:$03FF
  bne @again
  ply
  plx
  at $A4B700
  rtl

  .res $A4BD23 - *
  at $A4BD23
  rtl                       ; the end of gm_setFixedColourByBg

  at $A4BD24                ; gm_fadeIn
  pha
  php
  sep #$20
  .a8
  at $A4BD28
  lda #$00
  sta a:$0E31
  lda #$40
  sta a:$0E33
  at $A4BD32
  plp
  .a16
  pla
  at $A4BD34
  rtl

  at $A4BD35                ; gm_vramClear
  php
  at $A4BD36
  rep #$30
  pha
  phx
  phy
  php
  at $A4BD3C
  sep #$20
  .a8
  at $A4BD3E
  lda #$09
  sta a:$4300
  ldx #$0000
  stx a:$2116
  stx a:$4305
  phx
  tsx
  inx
  stx a:$4302
  stz a:$4304
  lda #$18
  sta a:$4301
  lda #$01
  sta a:$420B
  plx
  at $A4BD60
  rep #$30
  .a16
  at $A4BD62
  lda #$000E
  ldx #$02A8
  txy
  iny
  at $A4BD6A
  mvn #$80,#$80
  at $A4BD6D
  plp
  ply
  plx
  pla
  at $A4BD71
  plp
  at $A4BD72
  rtl

  .res $A4BEFF - *
  at $A4BEFF                ; gm_clearObjectSpeeds
  lda #$003E
  at $A4BF02
  ldx #$038D
  at $A4BF05
  txy
  iny
  at $A4BF07
  stz a:$0000,x
  at $A4BF0A
  mvn #$80,#$80
  at $A4BF0D
  rtl

  at $A4BF0E                ; gm_roundBookkeeping
  lda a:$19AA
  ora a:$1B0C
  lsr a
  beq @redraw
  lda a:$04B1
  cmp #$0003
  bcc @redraw
  ldx a:$001E
  jsl $98D0C6
  sta a:$0076
  ldx a:$001E
  stz a:$000E,x
  txa
  asl a
  tax
  stz a:$002A,x
  stz a:$002C,x
  ldx a:$0022
  lda a:$0018,x
  bne @redraw
  stz a:$000E,x
  txa
  asl a
  tax
  stz a:$002A,x
  stz a:$002C,x
@redraw:
  inc a:$1989
  inc a:$1AEB
  at $A4BF52
  rtl

  at $A4BF53                ; gm_scanlineRoom
  pha
  tya
  asl a
  xba
  and #$00FF
  pha
  at $A4BF5B
  sep #$20
  .a8
  at $A4BF5D
  lda a:$2137
  lda a:$213F
  lda a:$213D
  xba
  lda a:$213D
  xba
  at $A4BF6B
  rep #$20
  .a16
  at $A4BF6D
  and #$01FF
  sec
  sbc #$00E0
  cmp #$001E
  bcs @done
  clc
  adc $01,s
  cmp #$001E
@done:
  pla
  pla
  at $A4BF81
  rtl

  at $A4BF82                ; gm_roundTimerTick
  rep #$30
  lda a:$04B1
  bne @out
  lda z:$26
  beq @out
  sed
  sec
  sbc #$0001
  cld
  pha
  cmp #$0020
  bpl @quiet
  lda f:$98C645
  jsl $98BF65
@quiet:
  pla
  sta z:$26
  and #$00F0
  lsr a
  lsr a
  lsr a
  ldx #$001C
  jsr $BFD0
  lda z:$26
  and #$000F
  asl a
  adc #$0028
  ldx #$0020
  jsr $BFD0
  pea $007E
  lda #$201C
  ldx #$782E
  ldy #$0048
  jsl $80E985
@out:
  at $A4BFCF
  rtl

  at $A4BFD0                ; gm_drawTimerDigit
  tay
  pea $8094
  plb
  lda a:$F33D,y
  and #$00FF
  clc
  adc a:$04EF
  sta f:$7E2000,x
  lda a:$F33D,y
  xba
  and #$00FF
  clc
  adc a:$04EF
  sta f:$7E2002,x
  lda a:$F351,y
  and #$00FF
  clc
  adc a:$04EF
  at $A4BFFC
  sta f:$7E2040,x
  at $A4C000
  lda a:$F351,y
  xba
  and #$00FF
  clc
  adc a:$04EF
  sta f:$7E2042,x
  plb
  at $A4C010
  rts

  .res $A4C942 - *
  .a16
  .i16
  at $A4C942                ; gm_waitFrame
  php
  rep #$20
  pha
  lda z:$02
@wait:
  at $A4C948
  cmp z:$02
  beq @wait
  pla
  at $A4C94D
  plp
  at $A4C94E
  rtl
