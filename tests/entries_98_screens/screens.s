; A 2 MiB LoROM image holding, at their addresses in bank $98, three pieces of the front
; end whose instructions are known one by one:
;
; - gm_vramRead7E ($98:AC60-$AC86) and gm_optionsHdmaInit ($98:AC87-$ACB8). The first is
;   given instruction by instruction; the second only by its effect, its 25 entries, its
;   block move at $AC91 and its end at $ACB8, so the instructions chosen here do what it
;   is said to do within exactly that layout (dp $34 holds the band offset). Behind it,
;   the 56 bytes it copies: a table image, the band offsets at $ACE7 and the first four
;   bytes of gm_optionsShowSelection ($AD $72 $1D $0A).
; - the fade-out and RTL of gm_showScreenC6AD ($98:B789-$B78D) and gm_drawTextListB7CD
;   ($98:B78E-$B7CC) with its three nine-word tables; the instructions follow from the
;   described steps and from the addresses named for them (the long load at $B7A5, the
;   JSLs at $B7A9 and $B7BA, the loop branch at $B7C5, the RTS at $B7CC).
; - the first 16 bytes of gm_soundRequest ($98:BF65-$BF74);
; - gm_initButtonMaps ($98:B506-$B53C), gm_initDefaults ($98:B5B6-$B5C6) and
;   gm_initRankTable ($98:C67F-$C68D) with 100 bytes of table behind it, whose steps,
;   entry counts and named addresses (the JSL at $B5C2, the MVN at $C689) fix them;
; - the BRK at $98:D7B7;
; - the head of gm_setupColourGradient ($98:BBCD-$BBFC), whose stores, widths and entry
;   counts fix it; a STP at $98:BC00 stands for its tail.
;
; Stubs stand at the addresses of the routines these call: gm_textBlock ($98:E927) and
; gm_textRenderLine ($98:EC92) log their arguments in low work RAM ($0300 on) and
; gm_textBlock removes its four parameter bytes; gm_waitTransfersFar ($80:EA2D) and
; gm_fadeOut ($A4:BCEE) count their calls. Drivers in bank $98 ($98:9000-$98:9028) call the
; routines under test and stop. The native BRK vector leads to STP at $00:8100.

.p816
.smart -

.macro at addr
  .assert * = addr, error, "layout differs from the described addresses"
.endmacro

.segment "BANK80"
.org $808000
reset:
  sei
  clc
  xce
  stp

  .res $808100 - *, $00
  at $808100
brkHandler:
  stp

  .res $80EA2D - *, $00
  at $80EA2D
waitTransfersFar:               ; gm_waitTransfersFar stub: counts its calls
  .a16
  .i16
  inc a:$0304
  rtl

.segment "HEADER"
.org $80FFC0
  .byte "VLT SCREENS FIXTURE  "
  .byte $20                     ; LoROM
  .byte $00, $0B, $00, $01, $00, $00
  .word $0000, $FFFF

.segment "VECTORS"
.org $80FFE0
  .word 0, 0, $8100, $8100, $8100, $8100, 0, $8100   ; native: COP, BRK, ABORT, NMI, IRQ
  .word 0, 0, $8100, 0, $8100, $8100, $8000, $8100   ; emulation: ..., RESET $8000

.segment "BANK98"
.org $988000
  .res $989000 - *, $00

; Drivers, entered with 16-bit registers, data bank $80 and direct page $0100.
  at $989000
  jsr $AC60                     ; gm_vramRead7E with the registers the test sets
  jsr $AC87                     ; gm_optionsHdmaInit
  stp

  .res $989008 - *, $00
  at $989008
  jsr $AC60                     ; gm_vramRead7E alone
  stp

  .res $989010 - *, $00
  at $989010
  jsl $98B789                   ; fade-out and RTL of gm_showScreenC6AD
  jsr $B78E                     ; gm_drawTextListB7CD
  stp

  .res $989020 - *, $00
  at $989020
  jsl $98B5B6                   ; gm_initDefaults, as the boot calls it
  stp

  .res $989028 - *, $00
  at $989028
  lda #$0022
  sta a:$1DC6                   ; gm_gradientBase, as the title screen sets it
  jsl $98BBCD                   ; gm_setupColourGradient; stops at $98:BC00

  .res $98AC60 - *, $00
  .a16
  .i16
  at $98AC60
vramRead7E:
  sta a:$4302                   ; A1T0
  stx a:$2116                   ; VMADD
  sty a:$4305                   ; DAS0
  sep #$20
  .a8
  lda #$7E
  sta a:$4304                   ; A1B0
  lda #$39
  sta a:$4301                   ; BBAD0: RDVRAML
  lda #$81
  sta a:$4300                   ; DMAP0: B-bus to A-bus, two registers
  lda #$80
  sta a:$2115                   ; VMAIN
  lda #$01
  sta a:$420B                   ; MDMAEN: channel 0
  at $98AC84
  rep #$30
  .a16
  at $98AC86
  rts

  at $98AC87
optionsHdmaInit:
  phb
  ldx #$ACB9
  ldy #$5420
  lda #$0037
  at $98AC91
  mvn #$98, #$7E                ; destination bank $7E, source bank $98
  plb
  ldx #$0000
@band:
  lda $98ACE7,x                 ; T[e]
  sta z:$34
  lda a:$004A,x                 ; the option word of entry e
  asl a
  asl a
  asl a
  asl a
  clc
  adc #$00CE
  phx
  ldx z:$34
  sta $7E5420,x
  plx
  inx
  inx
  cpx #$0008
  bne @band
  at $98ACB8
  rts

  at $98ACB9
hdmaImage:                      ; 46 bytes of table image
  .repeat 46, i
  .byte $40 + i
  .endrepeat
  at $98ACE7
bandOffsets:
  .word $0006, $0012, $001E
  at $98ACED
  .byte $AD, $72, $1D, $0A      ; the first bytes of gm_optionsShowSelection

  .res $98B506 - *, $00
  at $98B506
initButtonMaps:                 ; slot by slot, player 1's word then player 2's
  lda #$0020
  sta a:$0056
  sta a:$0062
  lda #$0030
  sta a:$0058
  sta a:$0064
  lda #$0040
  sta a:$005A
  sta a:$0066
  lda #$0080
  sta a:$005C
  sta a:$0068
  lda #$4000
  sta a:$005E
  sta a:$006A
  lda #$8000
  sta a:$0060
  sta a:$006C
  at $98B53C
  rts

  .res $98B5B6 - *, $00
  at $98B5B6
initDefaults:
  jsr $B506                     ; gm_initButtonMaps
  stz a:$1D70                   ; gm_optionsCursor
  lda #$0002
  sta a:$004E                   ; gm_levelOption
  at $98B5C2
  jsl $98C67F                   ; gm_initRankTable
  at $98B5C6
  rtl

  .res $98B789 - *, $00
  at $98B789
  jsl $A4BCEE                   ; gm_fadeOut
  rtl

  at $98B78E
drawTextList:
  lda #$3008
  sta z:$72                     ; gm_vramPoolPtr
  ldx #$0000
  phx
@line:
  at $98B797
  pea $0098
  lda $98B7CD,x
  pha
  lda $98B7F1,x
  sta z:$12                     ; gm_textLine
  at $98B7A5
  lda $98B7DF,x
  at $98B7A9
  jsl $98E927                   ; gm_textBlock
  pha
  lda #$0400
  sta a:$04C7                   ; gm_textAttr
  lda #$6FC0
  sta z:$32
  pla
  at $98B7BA
  jsl $98EC92                   ; gm_textRenderLine
  plx
  inx
  inx
  phx
  cpx #$0012
  at $98B7C5
  bne @line
  plx
  jsl $80EA2D                   ; gm_waitTransfersFar
  at $98B7CC
  rts

  at $98B7CD
textAddresses:
  .word $C100, $C111, $C122, $C133, $C144, $C155, $C166, $C177, $C188
textOptions:
  .word $0000, $0100, $0000, $0100, $0000, $0100, $0000, $0100, $0000
textLines:
  .word $0002, $0004, $0006, $0009, $000C, $000F, $0012, $0015, $0018

  .res $98BBCD - *, $00
  at $98BBCD
setupColourGradient:
  sep #$20
  .a8
  lda #$00
  sta a:$1CE3                   ; gm_colourMathShadows
  sta a:$2130                   ; CGWSEL
  lda #$20
  sta a:$1CE4
  sta a:$2131                   ; CGADSUB
  lda #$20
  sta a:$2132                   ; COLDATA: red 0
  lda #$40
  sta a:$2132                   ; green 0
  lda #$80
  sta a:$2132                   ; blue 0
  at $98BBEE
  rep #$20
  .a16
  lda a:$1DC6                   ; gm_gradientBase
  sta z:$42
  lda #$0000
  at $98BBF8
  sep #$20
  .a8
  lda #$F8
  at $98BBFC
  sta $7E7452                   ; byte 0 of gm_hdmaTable
  .a16
  at $98BC00
  stp                           ; the tail lies in the next page, not held here

  .res $98BF65 - *, $00
  at $98BF65
soundRequestHead:
  .byte $48, $DA, $5A, $08, $48             ; PHA PHX PHY PHP PHA
  .byte $A2, $00, $00                       ; LDX #$0000
  .byte $BF, $52, $76, $7E                  ; LDA $7E7652,X
  .byte $29, $FF, $00                       ; AND #$00FF
  .byte $C9                                 ; CMP #
  .byte $FF, $00

  .res $98C67F - *, $00
  at $98C67F
initRankTable:
  phb
  lda #$0063
  ldx #$C68E
  ldy #$0078
  at $98C689
  mvn #$98, #$80                ; destination bank $80, source bank $98
  plb
  at $98C68D
  rtl
  at $98C68E
rankTableDefaults:              ; 100 bytes
  .repeat 100, i
  .byte (i * 7 + 3) & $FF
  .endrepeat

  .res $98D7B7 - *, $00
  at $98D7B7
  .byte $00, $00                ; the single BRK of its page and its signature byte

  .res $98E927 - *, $00
  at $98E927
textBlockStub:                  ; logs option, text address and line; drops 4 bytes
  ldx a:$0300
  sta a:$0350,x
  lda 4,s
  sta a:$0310,x
  lda z:$12
  sta a:$0330,x
  inx
  inx
  stx a:$0300
  lda 2,s
  sta 6,s
  lda 1,s
  sta 5,s
  tsc
  clc
  adc #$0004
  tcs
  lda #$0010
  rtl

  .res $98EC92 - *, $00
  at $98EC92
textRenderStub:                 ; logs column, tilemap base and attribute
  ldx a:$0302
  sta a:$0370,x
  lda z:$32
  sta a:$0390,x
  lda a:$04C7
  sta a:$03B0,x
  inx
  inx
  stx a:$0302
  rtl

.segment "BANKA4"
.org $A48000
  .res $A4BCEE - *, $00
  at $A4BCEE
fadeOutStub:
  inc a:$0306
  rtl
