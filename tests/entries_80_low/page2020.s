; A 2 MiB LoROM image that holds the reset stub and the whole page $80:8000-$83FF (gm_boot
; and the top-level scene loop) at their addresses, written from the described instruction
; sequences; every routine they call is a stub at its address. The tests compile the page
; with the entry data of gm_boot's page and run it against the interpreter.
;
; The instructions of $8352-$8373 (the extra-match tests) are not given one by one; the
; ones chosen here perform the tests in the stated order, use the JMP $83EF that the page
; is said to hold, and put the JSR gm_extraMatchText at $8374 with 15 instructions in
; between, the number that the page's 372 entries leave for them.
;
; Test parameters and observations live in $00F0-$00FD, below $0100, which the scene start
; sequence keeps. The stub of gm_runMatch sets gm_roundState from $00F0 (then clears it, so
; a second match ends normally) and the winner's counter from $00F2, and keeps gm_level,
; gm_altPaletteFlag and gm_backgroundIndex as the match saw them in $00F4, $00F6, $00F8;
; the stub of gm_screenCycle keeps gm_listMode in $00FA; the stub of gm_adjustLevel counts
; its calls in $00FC. The ranking scene ($80:8402) and the next-game scene ($80:8454) are
; STP, so that a run ends where the page hands over.

.p816
.smart -

; Absolute addresses of work RAM below $2000 are written with a: so that ca65 does not make
; them direct-page accesses.

.macro sceneStart
  sei
  jsr $EA40                 ; gm_nmiDisableNear
  lda #$1FFF
  tcs
  lda #$FEFE
  ldx #$0100
  stz a:$0000,x
  txy
  iny
  mvn #$7E,#$7E
  pea $8080
  plb
  plb
  jsr $A7AD                 ; gm_clearBank7FNear
  jsl $A48000               ; gm_resetPpu
  lda #$80E7
  sta a:$04E6
  lda #$E77D
  sta a:$04E5               ; gm_nmiHook = $80:E77D
  lda #$006B
  sta a:$0000
  jsr $EA3B                 ; gm_nmiEnableNear
  lda #$98A7
  sta a:$04E9
  lda #$A7E4
  sta a:$04E8               ; gm_irqHook = $98:A7E4
  lda #$0080
  jsl $98A428               ; gm_audioInitFar
  jsl $98C0B2               ; gm_soundRequestsClear
  cli
.endmacro

.macro at addr
  .assert * = addr, error, "layout differs from the described addresses"
.endmacro

.segment "BANK80"
.org $808000

; ---- the reset stub (run from bank $00) ----
  .a8
  .i8
  sei
  clc
  xce
  stz a:$4200
  stz a:$0E37
  cld
  lda #$01
  sta a:$420D
  jml $808013

; ---- gm_boot ----
  at $808013
  rep #$30
  .a16
  .i16
  lda #$1FFF
  tcs
  lda #$0100
  tcd
  at $80801D
  jsl $A4C011               ; gm_clearWram
  lda #$6B54
  sta a:$0002
  sta a:$0004
  lda #$006B
  sta a:$0000
  jsl $98B5B6               ; gm_initDefaults
  lda #$3000
  sta a:$0070               ; gm_textVramBase
  jsl $A48000               ; gm_resetPpu
  jsl $98B6E0               ; gm_showScreenC6AD
  lda #$98A7
  sta a:$04E9
  lda #$A7E4
  sta a:$04E8
  lda #$0080
  jsl $98A428               ; gm_audioInitFar
  jsr $EA40                 ; gm_nmiDisableNear
  jsl $98925C               ; gm_spriteListSetup
  jsl $A48000
  lda #$0000
  sta f:$7E7678             ; gm_nmiHdmaMode
  jsl $80F1F6               ; gm_setupMode7Scene
  jsl $A48000
  jsl $98B682               ; gm_showScreenC731
  lda #$5AF9
  sta a:$0008
  lda #$AD86
  sta a:$000A

; ---- gm_sceneLoopAttract ----
attract:
  at $80807F
  lda a:$004E
  sta a:$00E4               ; gm_level = gm_levelOption
  stz a:$000E
  stz a:$0010
  stz a:$0012
  at $80808E
  sceneStart
  at $8080DD
  jsr $EA40
  jsl $A48000
  sei
  jsl $98925C
  at $8080E9
  sep #$20
  .a8
  lda a:$0049               ; gm_creditCount
  cmp #$0A
  beq creditKept
  cmp #$14
  beq creditKept
  cmp #$1E
  beq creditKept
  lda #$04
  sta a:$0049
creditKept:
  lda a:$006F               ; option byte
  at $808102
  rep #$20                  ; keeps Z of the load
  .a16
  beq listKept
  dec a:$1DD8               ; gm_listMode
listKept:
  inc a:$0007
  jsl $98B5D0               ; gm_screenCycle
  jsr $EA59                 ; gm_fadeOutNear
  at $808113
  sceneStart
  lda #$0000
  sta f:$7E7678
  stz a:$000C               ; gm_backgroundIndex
  stz a:$0012
  bit a:$0046               ; gm_matchCount: v = bit 14
  bvc matchFresh
  lda a:$0046
  and #$000F
  ora #$8000
  bra matchStore
matchFresh:
  lda #$8000
matchStore:
  at $808182
  sta a:$0046

; ---- gm_sceneLoopSelect ----
select:
  at $808185
  sceneStart
  lda #$00A0
  sta $14                   ; gm_groundY
  jsr $EB08                 ; gm_setupFixedMatch
  jsr $EA40
  jsl $A48000
  jsr $EA3B
  lda a:$0018
  clc
  adc a:$001A
  sta a:$001C               ; gm_humanCount
  lsr a
  bne versus

; ---- gm_sceneLoopOnePlayer ----
onePlayer:
  at $8081F3
  sceneStart
  lda a:$0018
  asl a
  tax
  stz a:$000E,x             ; the computer player's gm_winTally
  stz a:$0012
  jsl $9895DB               ; gm_loadOrderScene
  lda a:$0046
  cmp #$0009
  bcc matchStage
  lda #$0005
  sta a:$000C
  bra matchStage

versus:
  at $808261
  jsl $A4A7B2               ; gm_setupSceneA7B2
  lda #$8000
  trb a:$0046

matchStage:
  at $80826B
  jsl $80FE0A               ; gm_showScreenA562
  sceneStart
  inc $24                   ; gm_sceneActive
  jsr $E649                 ; gm_setupHudDisplay
  at $8082C3
  jsr $8B46                 ; gm_runMatch
  lda a:$04B1
  cmp #$FFFC
  bne result
  jsr $EA59
  at $8082D1
  sceneStart
  jsr $FC9E                 ; gm_showScreenA44D
  jsl $A4828B               ; gm_scrollingTextScene
  stz a:$002A
  stz a:$002C
  stz a:$002E
  stz a:$0030
  at $808333
  brl attract

result:
  ldx a:$001E               ; gm_loser
  stz a:$000E,x
  ldx a:$0022               ; gm_winner
  lda a:$0018,x
  beq extraTests
  inc a:$000E,x
extraTests:
  lda a:$000C
  cmp #$0003
  beq extraHuman
  brl adjust
extraHuman:
  at $808352
  lda a:$001C
  dec a
  bne noExtra
  ldx a:$0022
  lda a:$0018,x
  beq noExtra
  ldx a:$0024
  lda $FF,x                 ; the winner's counter
  dec a
  dec a
  bne noExtra
  lda a:$04B1
  cmp #$FFFD
  beq extraMatch
noExtra:
  jmp .loword(adjust)

extraMatch:
  at $808374
  jsr $850E                 ; gm_extraMatchText
  at $808377
  sceneStart
  inc $24
  lda #$0009
  sta a:$00E4               ; gm_level
  ldx a:$001E
  lda #$0004
  sta a:$0026,x             ; the loser's gm_playerChoice
  lda a:$0018
  inc a
  sta a:$02C1               ; gm_altPaletteFlag
  asl a:$000C
  jsr $E649
  at $8083E4
  jsr $8B46
  lsr a:$000C
  stz a:$02C1
  bra fade

adjust:
  at $8083EF
  jsl $A4BC95               ; gm_adjustLevel
fade:
  at $8083F3
  jsr $EA59
  lda a:$0076               ; gm_rankPosition
  at $8083F9
  bpl rankingScene
  brl nextGameScene

rankingScene:
  at $8083FE
  sei
  jsr $EA40

; ---- where the page hands over ----
  at $808402
  stp
  .res $808454 - *
nextGameScene:
  stp

  .res $80850E - *
  rts                       ; gm_extraMatchText
  .res $808B46 - *
  lda a:$00F0               ; gm_runMatch: the round state the test asks for, once
  sta a:$04B1
  stz a:$00F0
  ldx a:$0024
  lda a:$00F2               ; the winner's counter the test asks for
  sta $FF,x
  lda a:$00E4               ; what the match was started with
  sta a:$00F4
  lda a:$02C1
  sta a:$00F6
  lda a:$000C
  sta a:$00F8
  rts

  .res $80A7AD - *
  rts                       ; gm_clearBank7FNear
  .res $80E649 - *
  rts                       ; gm_setupHudDisplay
  .res $80EA3B - *
  rts                       ; gm_nmiEnableNear
  .res $80EA40 - *
  rts                       ; gm_nmiDisableNear
  .res $80EA59 - *
  rts                       ; gm_fadeOutNear
  .res $80EB08 - *
  rts                       ; gm_setupFixedMatch
  .res $80F1F6 - *
  rtl                       ; gm_setupMode7Scene
  .res $80FC9E - *
  rts                       ; gm_showScreenA44D
  .res $80FE0A - *
  rtl                       ; gm_showScreenA562
  .res $80FF00 - *
interrupt:
  rti

.segment "HEADER"
  .byte "VELTRANE PAGE FIXTURE"   ; 21 characters
  .byte $20, $00, $0B, $00, $01, $00, $00
  .word $FFFF, $0000
.segment "VECTORS"
  .word 0, 0, .loword(interrupt), .loword(interrupt), 0, .loword(interrupt), 0, .loword(interrupt)
  .word 0, 0, .loword(interrupt), 0, 0, .loword(interrupt), $8000, .loword(interrupt)

.segment "BANK98"
.org $988000
  .res $98925C - *
  rtl                       ; gm_spriteListSetup
  .res $9895DB - *
  rtl                       ; gm_loadOrderScene
  .res $98A428 - *
  rtl                       ; gm_audioInitFar
  .res $98B5B6 - *
  rtl                       ; gm_initDefaults
  .res $98B5D0 - *
  lda a:$1DD8               ; gm_screenCycle: keeps gm_listMode for the test
  sta a:$00FA
  rtl
  .res $98B682 - *
  rtl                       ; gm_showScreenC731
  .res $98B6E0 - *
  rtl                       ; gm_showScreenC6AD
  .res $98C0B2 - *
  rtl                       ; gm_soundRequestsClear

.segment "BANKA4"
.org $A48000
  rtl                       ; gm_resetPpu
  .res $A4828B - *
  rtl                       ; gm_scrollingTextScene
  .res $A4A7B2 - *
  rtl                       ; gm_setupSceneA7B2
  .res $A4BC95 - *
  inc a:$00FC               ; gm_adjustLevel: counts its calls for the test
  rtl
  .res $A4C011 - *
  rtl                       ; gm_clearWram
