; A 2 MiB LoROM image holding, at their addresses in bank $98, the code whose instruction
; sequences are known one by one: gm_loadSpriteTile, gm_nibbleWriterTable,
; gm_expandSpriteTile and the sixteen nibble writers ($98:82CA-$847A, across the boundary
; of pages 2620 and 2621), and gm_textShiftTable, gm_textShiftRowCall and the seven glyph
; row shifts ($98:EAE7-$EC91, across the boundary of pages 263a and 263b).
;
; The driver in bank $80 expands compressed tiles of bank $81 through a tile pointer list
; in bank $81, copies one raw tile, then runs every row shift over rows of a pattern copied
; into the text line buffer, expands one tile across the end of bank $7F, and stops (STP).
; A trampoline at $98:9000 (JSR to gm_textShiftRowCall, RTL) lets the driver reach the row
; shifts, which are called by JSR within bank $98.

.p816
.smart -

.macro at addr
  .assert * = addr, error, "layout differs from the described addresses"
.endmacro

kTiles = 5                      ; compressed tiles in the pointer list
kTileList = $818000             ; 3-byte entries: address, bank
kTileData = $818100             ; tile j at kTileData + 36 * j: 4 masks, 32 data bytes
kRawTile = $81A000
kPattern = $81B000              ; 1024 bytes copied to $7E:4000-$43FF
kShiftCases = $81B800           ; pairs of words: 2 * (shift - 1), row offset X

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
  lda #$6B54                ; the work-RAM block move: MVN at $0002, RTL at $0005
  sta a:$0002
  sta a:$0004
  lda #$006B
  sta a:$0000
  lda #.loword(kTileList)   ; gm_tileListPtr
  sta z:$D7
  lda #.hiword(kTileList)
  sta z:$D9
  lda #$0081                ; dp $D1: bank of the raw tiles
  sta z:$D1

  ; A raw tile: bit 15 set, source $81:A000.
  ldx #$1234
  lda #.loword(kRawTile)
  ldy #$2000
  jsl $9882CA

  ; Each compressed tile j (tile word 3j) to $7F:1000 + $20 * j.
  ldx #0
  ldy #$1000
@tile:
  txa
  jsl $9882CA
  tya
  clc
  adc #$0020
  tay
  inx
  inx
  inx
  cpx #3 * kTiles
  bne @tile

  ; The row shifts over the pattern in the text line buffer.
  lda #$03FF
  ldx #.loword(kPattern)
  ldy #$4000
  mvn #^kPattern,#$7E       ; leaves the data bank at $7E, as the spacing step has it
  ldx #0
@shift:
  phx
  lda f:kShiftCases,x
  tax
  lda f:$98EAE7,x           ; gm_textShiftTable: start address minus one
  sta z:$3E
  plx
  phx
  lda f:kShiftCases + 2,x
  bmi @shiftsDone
  tax
  jsl $989000
  plx
  inx
  inx
  inx
  inx
  bra @shift
@shiftsDone:
  plx
  pea $8080
  plb
  plb

  ; The mode-7 display set-up and palette, in forced blank with the NMI off.
  sep #$20
  .a8
  lda #$80
  sta a:$2100
  rep #$20
  .a16
  jsl $98EE6B
  jsl $98F0B0

  ; A compressed tile whose output runs past $7F:FFFF into $7E:0000 (over the block-move
  ; code, which is not used again).
  lda #3 * 3
  ldy #$FFF0
  jsl $9882CA
  stp

interrupt:
  rti

.segment "HEADER"
  .byte "VELTRANE TILE FIXTURE"  ; 21 characters
  .byte $20, $00, $0B, $00, $01, $00, $00
  .word $FFFF, $0000
.segment "VECTORS"
  .word 0, 0, .loword(interrupt), .loword(interrupt), 0, .loword(interrupt), 0, .loword(interrupt)
  .word 0, 0, .loword(interrupt), 0, 0, .loword(interrupt), .loword(reset), .loword(interrupt)

.segment "BANK81"
.org $818000
  .repeat kTiles, j
    .word .loword(kTileData + 36 * j)
    .byte ^(kTileData + 36 * j)
  .endrepeat
  .res kTileData - *
  ; Masks chosen so that every nibble value selects its writer at least once, in both
  ; halves of a mask byte.
  .byte $01, $23, $45, $67
  .repeat 32, i
    .byte (i * 7 + $11) & $FF
  .endrepeat
  .byte $89, $AB, $CD, $EF
  .repeat 32, i
    .byte (i * 7 + $51) & $FF
  .endrepeat
  .byte $00, $00, $00, $00
  .repeat 32, i
    .byte (i * 7 + $91) & $FF
  .endrepeat
  .byte $5A, $F0, $FF, $0F
  .repeat 32, i
    .byte (i * 7 + $D1) & $FF
  .endrepeat
  .byte $FE, $DC, $BA, $98
  .repeat 32, i
    .byte (i * 5 + $13) & $FF
  .endrepeat
  .res kRawTile - *
  .repeat 32, i
    .byte (i * 11 + 3) & $FF
  .endrepeat
  .res kPattern - *
  .repeat 1024, i
    .byte ((i * 29) ^ (i >> 3) ^ $5C) & $FF
  .endrepeat
  .res kShiftCases - *
  ; Two pixel rows per shift count, upper and lower tile row, and the 5-pixel shift twice
  ; on one row (the carried pixels are ORed into what the first shift left).
  .repeat 7, n
    .word 2 * n, (n + 1) * $30
    .word 2 * n, (n + 1) * $30 + $200 + 6
  .endrepeat
  .word 2 * 4, 5 * $30
  .word 0, $FFFF

.macro writer val
  .repeat 4, i
    .if (val >> (3 - i)) & 1
      lda [$6D],y
      iny
      sta a:$2180
    .else
      stz a:$2180
    .endif
  .endrepeat
  rts
.endmacro

; One glyph row shift by n pixels of the three row words at $4010,X, $4020,X and $4030,X.
.macro carry n
  .if n = 1
    cmp #$8000
    rol
    xba
  .else
    .repeat 8 - n
      lsr
    .endrepeat
  .endif
  and #((1 << n) - 1) * $0101
.endmacro
.macro keep n
  .repeat n
    asl
  .endrepeat
  and #(~(((1 << n) - 1) * $0101)) & $FFFF
.endmacro
.macro rowShift n
  lda a:$4020,x
  carry n
  ora a:$4010,x
  sta a:$4010,x
  lda a:$4020,x
  keep n
  sta a:$4020,x
  lda a:$4030,x
  carry n
  ora a:$4020,x
  sta a:$4020,x
  lda a:$4030,x
  keep n
  sta a:$4030,x
  rts
.endmacro

.segment "BANK97"
.org $978000
  .res $97FB17 - *
  .repeat 256, i
    .word (i * 181 + 77) & $7FFF
  .endrepeat

.segment "BANKA4"
.org $A48000
  .res $A4BD35 - *
  rtl                       ; gm_vramClear

.segment "BANK98"
.org $988000
  .res $9882CA - *
  .a16
  .i16
at $9882CA                  ; gm_loadSpriteTile
  phx
  tax
  bpl expand
  phy
  and #$001F
  ora #$7F00
  clc
  adc z:$D1
  xba
  sta a:$0003               ; destination bank $7F, source bank dp $D1 + (word AND $1F)
  txa
  and #$FFE0
  tax
  phb
  lda #$001F
  jsl $800002               ; gm_ramBlockMove
  plb
  ply
  plx
at $9882EC
  rtl

at $9882ED                  ; gm_nibbleWriterTable
  .word .loword(w0), .loword(w1), .loword(w2), .loword(w3)
  .word .loword(w4), .loword(w5), .loword(w6), .loword(w7)
  .word .loword(w8), .loword(w9), .loword(w10), .loword(w11)
  .word .loword(w12), .loword(w13), .loword(w14), .loword(w15)

expand:
at $98830D                  ; gm_expandSpriteTile
  phy
  tyx
  tay
  lda [$D7],y
  sta z:$6D
  iny
  lda [$D7],y
  sta z:$6E
  lda #$0001
  sep #$20
  .a8
  stx a:$2181
  sta a:$2183
  lda #$04
  tay
@pass:
  pha
  lda [$6D]
  lsr
  lsr
  lsr
  and #$1E
  tax
at $988330
  jsr ($82ED,x)
  lda [$6D]
  asl
  and #$1E
  tax
at $988339
  jsr ($82ED,x)
  ldx z:$6D
  inx
  stx z:$6D
  dey
  pla
  dec
  bne @pass
  ply
  plx
at $988348
  rep #$20
  .a16
  rtl

  .a8
w0:
at $98834B
  writer 0
w1:
at $988358
  writer 1
w2:
  writer 2
w3:
  writer 3
w4:
at $98838B
  writer 4
w5:
  writer 5
w6:
  writer 6
w7:
at $9883C1
  writer 7
w8:
  writer 8
w9:
  writer 9
w10:
at $9883FA
  writer 10
w11:
at $98840D
  writer 11
w12:
  writer 12
w13:
at $988436
  writer 13
w14:
  writer 14
w15:
at $988462
  writer 15
  .a16

  .res $989000 - *
  jsr $EAF5                 ; gm_textShiftRowCall
  rtl

  .res $98EAE7 - *
at $98EAE7                  ; gm_textShiftTable
  .word .loword(r1 - 1), .loword(r2 - 1), .loword(r3 - 1), .loword(r4 - 1)
  .word .loword(r5 - 1), .loword(r6 - 1), .loword(r7 - 1)
at $98EAF5                  ; gm_textShiftRowCall
  lda z:$3E
  pha
  rts
r1:
at $98EAF9
  rowShift 1
r2:
at $98EB30
  rowShift 2
r3:
at $98EB6B
  rowShift 3
r4:
at $98EBA6
  rowShift 4
r5:
at $98EBE1
  rowShift 5
r6:
at $98EC1C
  rowShift 6
r7:
at $98EC57
  rowShift 7
at $98EC92

  .res $98EE6B - *
  .a16
at $98EE6B                  ; gm_loadMode7Scene
  sep #$20
  .a8
  lda #$07
  sta a:$2105               ; BGMODE
  lda #$01
  sta a:$212C               ; TM
  stz a:$2130               ; CGWSEL
  stz a:$2131               ; CGADSUB
  lda #$E0
  sta a:$2132               ; COLDATA
  stz a:$2133               ; SETINI
at $98EE85
  rep #$20
  .a16
  jsl $A4BD35               ; gm_vramClear
  lda #$FB17
  sta a:$4302               ; A1T0
  lda #$0200
  sta a:$4305               ; DAS0
  stz z:$00
at $98EE99
  sep #$20
  .a8
  lda #$00
  sta a:$2121               ; CGADD
  lda #$02
  sta a:$4300               ; DMAP0
  lda #$22
  sta a:$4301               ; BBAD0
  lda #$97
  sta a:$4304               ; A1B0
  lda #$01
  sta a:$420B               ; MDMAEN
at $98EEB4
  jmp $EF48
  .res $98EF48 - *
at $98EF48                  ; gm_loadMode7Graphics
  rep #$30
  .a16
  .i16
  rtl

  .res $98F0B0 - *
at $98F0B0                  ; gm_setupWindowColourMath
  sep #$20
  .a8
.macro shadowed reg, shadow, value
  lda #value
  sta a:shadow
  sta a:reg
.endmacro
  shadowed $212E, $1CE1, $03   ; TMW
  shadowed $212F, $1CE2, $00   ; TSW
  shadowed $2123, $1CDC, $AA   ; W12SEL
  shadowed $2124, $1CDD, $00   ; W34SEL
  shadowed $2125, $1CDE, $A0   ; WOBJSEL
  shadowed $212A, $1CDF, $00   ; WBGLOG
  shadowed $212B, $1CE0, $00   ; WOBJLOG
  shadowed $2130, $1CE3, $10   ; CGWSEL
  shadowed $2131, $1CE4, $23   ; CGADSUB
  lda #$38
  sta a:$2132               ; COLDATA: red 24
  lda #$58
  sta a:$2132               ; green 24
  lda #$80
  sta a:$2132               ; blue 0
at $98F109
  rep #$20
  .a16
  rtl
