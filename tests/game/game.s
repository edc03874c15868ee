; A small game of our own in the shape of the real one, the fixture of the end-to-end
; tests: a background and a sprite that the joypad moves, a colour gradient and a
; scroll wave by HDMA, a mid-screen timer IRQ, a sound through the audio unit, CPU work
; every frame and battery RAM written every 16 frames.
;
; Shape: 2 MiB FastROM LoROM, NTSC, 8 KiB battery RAM. Reset stub at $00:8000 (SEI, CLC,
; XCE, STZ $4200, STZ $0E37, CLD, $420D = 1, JML $80:8013); then native mode, D = $0100,
; DB = $80, S = $1FFF; NMI and IRQ enter through $00:FF00 / $00:FF04 and jump through
; the hooks at $04E5 / $04E8; code also in banks $98 and $A4, reached by JSL.
;
; Work RAM that tests may check (words unless stated; dp $xx is $01xx):
;   $0000-$0005  block-move routine $6B $00 $54 $6B $54 $6B (RTL, MVN dst,src, RTL);
;                callers patch $0003 (destination bank) and $0004 (source bank) and JSL
;                $80:0002 with A = count - 1, X = source, Y = destination
;   $0100        NMI count, +1 in every NMI
;   $0102        frame count, +1 per pass of the main loop (one per frame)
;   $0104        joypad 1 held ($4218 layout), read in the NMI after the automatic read
;   $0106        joypad 1 newly pressed in the last NMI
;   $0108        sprite X (0-240): Right adds 1 per frame, Left subtracts 1
;   $010A        sprite Y (0-208): Down adds 1 per frame, Up subtracts 1
;   $010C        timer IRQ count, +1 per IRQ (one per frame, at dot 128 of line 112)
;   $010E        boot marker: $B007 once start-up is complete
;   $0110 byte   sound status: 0 not started, 1 audio program running, $FF the audio
;                unit never answered
;   $0111 byte   sound key: the value last sent on port 0 (the audio program re-keys
;                the note on every change and echoes it on port 1)
;   $0112        battery saves so far
;   $0114        CPU workload result
;   $0118        workload shift register
;   $011C        sprite colour step (0-3), advanced every 8 frames by the colour task
;   $011E        nonzero while the new sprite colour waits for the NMI to upload it
;   $01DE        the cooperative task's resume address minus 1 (dp $DE), 0 = no task
;   $01E0        the task's frame countdown (dp $E0)
;   $04E5-$04E7  NMI hook, $04E8-$04EA IRQ hook (3-byte addresses)
;   $0600-$081F  OAM shadow (sprite 0 is the one that moves)
;   $7E:2000     HDMA scroll table (built in $7E:2100 and block-moved here every frame)
;   $7F:0000     background map staged by the block-move routine at start-up
;
; Battery RAM ($70:0000, rewritten every 16 frames):
;   $0000-$0003  signature "VLT1"
;   $0004        frame count at the save
;   $0006        sprite X, $0008 sprite Y
;   $000A        battery saves so far
;   $000C        CPU workload result
;   $000E        check: $5AA5 XOR the five words $0004-$000D
; A valid save (signature and check right, position in range) puts the sprite back
; where it was saved when the game starts.

.include "boot.inc"
.include "workload.inc"

romHeader "VELTRANE TEST GAME   "

spriteX     = $0108
spriteY     = $010A
irqCount    = $010C
soundStatus = $0110
soundKey    = $0111
saveCount   = $0112
colourStep  = $011C
colourDirty = $011E
taskResume  = $DE           ; dp: the task's continuation minus 1, 0 = no task
taskWait    = $E0           ; dp: the task's frame countdown
oamShadow   = $0600
waveTable   = $7E2000
waveBuild   = $7E2100

SPRITE_MAX_X = 240
SPRITE_MAX_Y = 208
START_X      = 64
START_Y      = 96
; The animated image (game_anim.s) spends part of the frame on its pictures instead.
.ifdef ANIMATED
UNITS_PER_FRAME = 2
.else
UNITS_PER_FRAME = 4
.endif
WAVE_ENTRIES = 56           ; 4 lines each
WAVE_SIZE    = WAVE_ENTRIES * 3 + 1
IRQ_LINE     = 112
IRQ_DOT      = 128
COLOUR_DELAY = 8
IRQ_SCROLL   = 8            ; the lower part of the picture scrolls up by this much

sram        = $700000
sramSig     = sram + $00
sramFrames  = sram + $04
sramX       = sram + $06
sramY       = sram + $08
sramCount   = sram + $0A
sramResult  = sram + $0C
sramCheck   = sram + $0E
SIG_LO      = ('L' << 8) | 'V'
SIG_HI      = ('1' << 8) | 'T'

.segment "CODE"

; Start-up after the console reset: mode 0, NMI off, interrupts masked, forced blank.
main:
  .a16
  .i16
  jsl audioBoot
  jsr loadGraphics
  jsr restoreBattery
  lda #LFSR_SEED
  sta lfsr
  lda #.loword(colourTask - 1)
  sta z:taskResume
  jsr initOam
  jsl buildWave
  jsr setupEffects
  sep #$20
  lda #$0F
  sta INIDISP
  rep #$20
  finishBoot $B1            ; NMI, H and V timer IRQ, automatic joypad read

mainLoop:
  jsr waitFrame
  inc frameCount
  jsr moveSprite
  jsl buildWave
  lda #UNITS_PER_FRAME
  sta z:wlTmp + 2
: jsr workUnit
  dec z:wlTmp + 2
  bne :-
  jsr runTask
.ifdef ANIMATED
  jsr animateFrame
.endif
  jsl soundTick
  lda frameCount
  and #$000F
  bne :+
  jsr saveBattery
: brl mainLoop

; ---- the cooperative task ----
; A task runs until it yields with JSR taskYield, which keeps the task's continuation
; (stored minus 1, as JSR pushed it) and returns to the caller of runTask; runTask
; resumes it by pushing that address and returning into it. State that must survive a
; yield lives in memory, not in registers. A task moves on by JMP and ends by clearing
; taskResume and returning.

runTask:
  .a16
  .i16
  lda z:taskResume
  beq :+
  pha
: rts

taskYield:
  .a16
  .i16
  pla
  sta z:taskResume
  rts

; Steps the sprite's colour through a cycle of four, one step every 8 frames.
colourTask:
  .a16
  .i16
  lda #COLOUR_DELAY
  sta z:taskWait
@wait:
  jsr taskYield
  dec z:taskWait
  bne @wait
  lda colourStep
  inc a
  and #$0003
  sta colourStep
  inc colourDirty
  jmp colourTask

; Tiles, map and palettes into the picture unit; mode 1 with BG1 and sprites.
loadGraphics:
  .a16
  .i16
  sep #$20
  stz VMADDL
  stz VMADDH
  dma0 $01, <VMDATAL, bgTiles, bgTilesEnd - bgTiles
  ldx #$4000                ; 16x16 sprite: tiles 0 and 1 above, 16 and 17 below
  stx VMADDL
  dma0 $01, <VMDATAL, ballTop, 64
  ldx #$4100
  stx VMADDL
  dma0 $01, <VMDATAL, ballBottom, 64
  rep #$20
  ldx #.loword(bgMap)
  ldy #$0000
  blockMove ^bgMap, $7F, 2048
  sep #$20
  ldx #$1000
  stx VMADDL
  dma0 $01, <VMDATAL, $7F0000, 2048
  stz CGADD
  dma0 $00, <CGDATA, bgPalette, 64
  lda #128
  sta CGADD
  dma0 $00, <CGDATA, objPalette, 32
  lda #$01
  sta BGMODE
  lda #$10                  ; BG1 map at VRAM word $1000, 32x32
  sta BG1SC
  stz BG12NBA               ; BG1 tiles at word $0000
  lda #$02                  ; sprites 8x8 and 16x16, names at word $4000
  sta OBSEL
  lda #$11
  sta TM
.ifdef ANIMATED
  jsr loadLayers
.endif
  rep #$20
  rts

; Every sprite hidden below the picture except sprite 0, which is large.
initOam:
  .a16
  .i16
  ldx #0
: lda #$F000                ; X 0, Y 240
  sta oamShadow, x
  lda #$3000                ; tile 0, priority 3, palette 0
  sta oamShadow + 2, x
  inx
  inx
  inx
  inx
  cpx #512
  bne :-
: stz oamShadow, x
  inx
  inx
  cpx #544
  bne :-
  sep #$20
  lda #$02
  sta oamShadow + 512
  rep #$20
.ifdef ANIMATED
  jsr placeCharacters
.endif
  jmp placeSprite

; HDMA channel 7: the fixed colour per band of 8 lines, added to the backdrop; channel
; 6: the BG1 horizontal scroll per 4 lines from work RAM. The timer IRQ position.
setupEffects:
  .a16
  .i16
  sep #$20
  stz $4370
  lda #<COLDATA
  sta $4371
  ldx #.loword(gradientTable)
  stx $4372
  lda #^gradientTable
  sta $4374
  lda #$02
  sta $4360
  lda #<BG1HOFS
  sta $4361
  ldx #.loword(waveTable)
  stx $4362
  lda #^waveTable
  sta $4364
  stz CGWSEL
  lda #$20
  sta CGADSUB
  lda #$E0
  sta COLDATA
  ldx #IRQ_DOT
  stx HTIMEL
  ldx #IRQ_LINE
  stx VTIMEL
  rep #$20
  rts

; The joypad moves the sprite one pixel per frame inside the picture.
moveSprite:
  .a16
  .i16
  lda padHeld
  bit #PAD_RIGHT
  beq @noRight
  ldx spriteX
  cpx #SPRITE_MAX_X
  bcs @noRight
  inx
  stx spriteX
@noRight:
  bit #PAD_LEFT
  beq @noLeft
  ldx spriteX
  beq @noLeft
  dex
  stx spriteX
@noLeft:
  bit #PAD_DOWN
  beq @noDown
  ldx spriteY
  cpx #SPRITE_MAX_Y
  bcs @noDown
  inx
  stx spriteY
@noDown:
  bit #PAD_UP
  beq placeSprite
  ldx spriteY
  beq placeSprite
  dex
  stx spriteY
placeSprite:
  sep #$20
  lda spriteX
  sta oamShadow
  lda spriteY
  sta oamShadow + 1
  rep #$20
  rts

saveBattery:
  .a16
  .i16
  inc saveCount
  lda #SIG_LO
  sta f:sramSig
  lda #SIG_HI
  sta f:sramSig + 2
  lda frameCount
  sta f:sramFrames
  lda spriteX
  sta f:sramX
  lda spriteY
  sta f:sramY
  lda saveCount
  sta f:sramCount
  lda workResult
  sta f:sramResult
  jsr batteryCheck
  sta f:sramCheck
  rts

; A = the check word over what battery RAM holds now.
batteryCheck:
  .a16
  .i16
  lda #$5AA5
  eor f:sramFrames
  eor f:sramX
  eor f:sramY
  eor f:sramCount
  eor f:sramResult
  rts

; The sprite starts where the last valid save left it, else at its start position.
restoreBattery:
  .a16
  .i16
  lda #START_X
  sta spriteX
  lda #START_Y
  sta spriteY
  lda f:sramSig
  cmp #SIG_LO
  bne @none
  lda f:sramSig + 2
  cmp #SIG_HI
  bne @none
  jsr batteryCheck
  cmp f:sramCheck
  bne @none
  lda f:sramY
  cmp #SPRITE_MAX_Y + 1
  bcs @none
  tax
  lda f:sramX
  cmp #SPRITE_MAX_X + 1
  bcs @none
  sta spriteX
  stx spriteY
  lda f:sramCount
  sta saveCount
@none:
  rts

; NMI hook: sprites to OAM, HDMA on, the vertical scroll the IRQ changed put back.
nmiHookDefault:
  .a16
  .i16
  sep #$20
  stz OAMADDL
  stz OAMADDH
  dma0 $00, <OAMDATA, oamShadow, 544
.ifdef STREAM_SPRITE
  jsr streamBall
.endif
.ifdef ANIMATED
  jsr animateNmi
.endif
  ldx colourDirty
  beq :+
  lda #129                  ; sprite palette 0, colour 1
  sta CGADD
  ldx colourStep
  lda f:objColours, x
  sta CGDATA
  lda f:objColours + 4, x
  sta CGDATA
  ldx #0
  stx colourDirty
: lda #$C0
  sta HDMAEN
  stz BG1VOFS
  stz BG1VOFS
  rep #$20
  rtl

; IRQ hook: from the timer line down the background is shifted up.
irqHookDefault:
  .a16
  .i16
  inc irqCount
  sep #$20
  lda #IRQ_SCROLL
  sta BG1VOFS
  stz BG1VOFS
  rep #$20
  rtl

.ifdef STREAM_SPRITE
; The sprite's tiles sent again in every vertical blank, as start-up sent them.
streamBall:
  .a8
  .i16
  ldx #$4000
  stx VMADDL
  dma0 $01, <VMDATAL, ballTop, 64
  ldx #$4100
  stx VMADDL
  dma0 $01, <VMDATAL, ballBottom, 64
  rts
.endif

; ---- bank $98: scroll wave, audio unit, map and HDMA tables ----
.segment "BANK98"

; The scroll table for the next frame: a sine wave of +-8 pixels that moves with the
; frame count; built aside and block-moved into the table that HDMA reads.
buildWave:
  .a16
  .i16
  lda frameCount
  asl a
  sta z:wlTmp
  ldx #0
@entry:
  lda z:wlTmp
  and #$00FF
  phx
  tax
  lda f:sineTable, x
  plx
  and #$00FF
  cmp #$0080                ; sign-extend the byte
  bcc :+
  ora #$FF00
: cmp #$8000                ; divide by 16, rounding down
  ror a
  cmp #$8000
  ror a
  cmp #$8000
  ror a
  cmp #$8000
  ror a
  sta f:waveBuild + 1, x
  sep #$20
  lda #4
  sta f:waveBuild, x
  rep #$20
  txa
  clc
  adc #3
  tax
  lda z:wlTmp
  clc
  adc #9
  sta z:wlTmp
  cpx #WAVE_ENTRIES * 3
  bne @entry
  sep #$20
  lda #0
  sta f:waveBuild, x
  rep #$20
  ldx #.loword(waveBuild)
  ldy #.loword(waveTable)
  blockMove ^waveBuild, ^waveTable, WAVE_SIZE
  rtl

; Uploads the audio program and its sample through the boot ROM's transfer protocol and
; starts it; the program answers $5A on port 3 once it has keyed the note on.
audioBoot:
  .a16
  .i16
  php
  sep #$20
  ldx #0                    ; give up after 65536 looks at the ports
@ready:
  lda APUIO0
  cmp #$AA
  bne :+
  lda APUIO1
  cmp #$BB
  beq @send
: dex
  bne @ready
  lda #$FF
  sta soundStatus
  plp
  rtl
@send:
  ldx #SPC_LOAD
  stx APUIO2
  lda #$01                  ; a block follows
  sta APUIO1
  lda #$CC
  sta APUIO0
: cmp APUIO0
  bne :-
  ldx #0
@byte:
  lda f:spcImage, x
  sta APUIO1
  txa
  sta APUIO0
: cmp APUIO0
  bne :-
  inx
  cpx #spcImageEnd - spcImage
  bne @byte
  ldy #SPC_LOAD             ; no more blocks: start the program
  sty APUIO2
  stz APUIO1
  txa
  inc a
  bne :+
  inc a
: sta APUIO0
: cmp APUIO0
  bne :-
  ldx #0
@running:
  lda APUIO3
  cmp #$5A
  beq @ok
  dex
  bne @running
  lda #$FF
  sta soundStatus
  plp
  rtl
@ok:
  lda #$01
  sta soundStatus
  stz soundKey
  plp
  rtl

; Every 64 frames the note is struck again.
soundTick:
  .a16
  .i16
  lda frameCount
  and #$003F
  bne @done
  sep #$20
  lda soundStatus
  cmp #$01
  bne :+
  inc soundKey
  lda soundKey
  sta APUIO0
: rep #$20
@done:
  rtl

; ---- the audio program, loaded at audio RAM $0200 ----
SPC_LOAD = $0200
SPC_DIR  = $0300            ; sample directory (page 3)

; One S-DSP register write: mov $F2,#reg / mov $F3,#value (MOV dp,#imm is 8F imm dp).
.macro dspWrite reg, value
  .byte $8F, (reg), $F2, $8F, (value), $F3
.endmacro

spcImage:
  dspWrite $6C, $20          ; FLG: unmute, echo writes off
  dspWrite $5D, >SPC_DIR     ; DIR
  dspWrite $00, $7F          ; voice 0 volume left
  dspWrite $01, $7F          ; voice 0 volume right
  dspWrite $02, $00          ; pitch $1000: the sample at 32 kHz
  dspWrite $03, $10
  dspWrite $04, $00          ; source 0
  dspWrite $05, $CF          ; ADSR: attack 15, decay 4
  dspWrite $06, $50          ; sustain level 2, sustain rate 16
  dspWrite $0C, $7F          ; main volume
  dspWrite $1C, $7F
  dspWrite $2C, $00          ; echo volume 0
  dspWrite $3C, $00
  dspWrite $2D, $00          ; no pitch modulation, noise or echo
  dspWrite $3D, $00
  dspWrite $4D, $00
  dspWrite $5C, $00          ; key off none
  dspWrite $4C, $01          ; key on voice 0
  .byte $8F, $5A, $F7        ; mov $F7,#$5A       running
  .byte $E4, $F4             ; mov a,$F4
  .byte $C4, $10             ; mov $10,a          last key seen
@loop:
  .byte $E4, $F4             ; mov a,$F4
  .byte $64, $10             ; cmp a,$10
  .byte $F0, <(@loop - (* + 1))   ; beq @loop
  .byte $C4, $10             ; mov $10,a
  .byte $C4, $F5             ; mov $F5,a          echo on port 1
  .byte $8F, $4C, $F2        ; mov $F2,#$4C
  .byte $8F, $01, $F3        ; mov $F3,#$01       key on voice 0 again
  .byte $2F, <(@loop - (* + 1))   ; bra @loop
  .assert * - spcImage <= SPC_DIR - SPC_LOAD, error, "audio program too long"
  .res SPC_DIR - SPC_LOAD - (* - spcImage), $00
  ; Directory entry 0: start and loop of the sample.
  .word SPC_DIR + 4, SPC_DIR + 4
  ; A square wave of 64 samples in 4 BRR blocks (range 11, filter 0), looping.
  .byte $B0, $77, $77, $77, $77, $77, $77, $77, $77
  .byte $B0, $77, $77, $77, $77, $77, $77, $77, $77
  .byte $B0, $99, $99, $99, $99, $99, $99, $99, $99
  .byte $B3, $99, $99, $99, $99, $99, $99, $99, $99
spcImageEnd:

; 32 x 32 map of BG1: a frame of bricks round rows 0-27, diamonds on every other row,
; a band of blocks in the middle; elsewhere transparent, so the gradient shows.
bgMap:
.repeat 32, row
  .repeat 32, col
    .if row >= 28
      .word $0000
    .elseif row = 0 .or row = 27 .or col = 0 .or col = 31
      .word $0401               ; brick, palette 1
    .elseif row >= 11 .and row <= 14 .and col >= 8 .and col <= 23
      .word $0003 | ((col / 4) .mod 2) << 10
    .elseif (row .mod 2) = 0 .and ((row + col) .mod 4) = 0
      .word $0002
    .else
      .word $0000
    .endif
  .endrepeat
.endrepeat

; Fixed colour (blue plane) from dark to bright in 28 bands of 8 lines.
gradientTable:
.repeat 28, i
  .byte 8, $80 | (i + 4)
.endrepeat
  .byte 0

sineTable:                  ; 256 signed bytes, amplitude 127
  .byte $00, $03, $06, $09, $0C, $10, $13, $16, $19, $1C, $1F, $22, $25, $28, $2B, $2E
  .byte $31, $33, $36, $39, $3C, $3F, $41, $44, $47, $49, $4C, $4E, $51, $53, $55, $58
  .byte $5A, $5C, $5E, $60, $62, $64, $66, $68, $6A, $6B, $6D, $6F, $70, $71, $73, $74
  .byte $75, $76, $78, $79, $7A, $7A, $7B, $7C, $7D, $7D, $7E, $7E, $7E, $7F, $7F, $7F
  .byte $7F, $7F, $7F, $7F, $7E, $7E, $7E, $7D, $7D, $7C, $7B, $7A, $7A, $79, $78, $76
  .byte $75, $74, $73, $71, $70, $6F, $6D, $6B, $6A, $68, $66, $64, $62, $60, $5E, $5C
  .byte $5A, $58, $55, $53, $51, $4E, $4C, $49, $47, $44, $41, $3F, $3C, $39, $36, $33
  .byte $31, $2E, $2B, $28, $25, $22, $1F, $1C, $19, $16, $13, $10, $0C, $09, $06, $03
  .byte $00, $FD, $FA, $F7, $F4, $F0, $ED, $EA, $E7, $E4, $E1, $DE, $DB, $D8, $D5, $D2
  .byte $CF, $CD, $CA, $C7, $C4, $C1, $BF, $BC, $B9, $B7, $B4, $B2, $AF, $AD, $AB, $A8
  .byte $A6, $A4, $A2, $A0, $9E, $9C, $9A, $98, $96, $95, $93, $91, $90, $8F, $8D, $8C
  .byte $8B, $8A, $88, $87, $86, $86, $85, $84, $83, $83, $82, $82, $82, $81, $81, $81
  .byte $81, $81, $81, $81, $82, $82, $82, $83, $83, $84, $85, $86, $86, $87, $88, $8A
  .byte $8B, $8C, $8D, $8F, $90, $91, $93, $95, $96, $98, $9A, $9C, $9E, $A0, $A2, $A4
  .byte $A6, $A8, $AB, $AD, $AF, $B2, $B4, $B7, $B9, $BC, $BF, $C1, $C4, $C7, $CA, $CD
  .byte $CF, $D2, $D5, $D8, $DB, $DE, $E1, $E4, $E7, $EA, $ED, $F0, $F4, $F7, $FA, $FD

; ---- bank $A4: graphics ----
.segment "BANKA4"

; A 4-bit-per-pixel tile drawn in one colour: the eight rows are bit masks.
.macro tile4 c, r0, r1, r2, r3, r4, r5, r6, r7
  .byte (c & 1) * r0, (c >> 1 & 1) * r0, (c & 1) * r1, (c >> 1 & 1) * r1
  .byte (c & 1) * r2, (c >> 1 & 1) * r2, (c & 1) * r3, (c >> 1 & 1) * r3
  .byte (c & 1) * r4, (c >> 1 & 1) * r4, (c & 1) * r5, (c >> 1 & 1) * r5
  .byte (c & 1) * r6, (c >> 1 & 1) * r6, (c & 1) * r7, (c >> 1 & 1) * r7
  .byte (c >> 2 & 1) * r0, (c >> 3 & 1) * r0, (c >> 2 & 1) * r1, (c >> 3 & 1) * r1
  .byte (c >> 2 & 1) * r2, (c >> 3 & 1) * r2, (c >> 2 & 1) * r3, (c >> 3 & 1) * r3
  .byte (c >> 2 & 1) * r4, (c >> 3 & 1) * r4, (c >> 2 & 1) * r5, (c >> 3 & 1) * r5
  .byte (c >> 2 & 1) * r6, (c >> 3 & 1) * r6, (c >> 2 & 1) * r7, (c >> 3 & 1) * r7
.endmacro

bgTiles:
  tile4 0, 0, 0, 0, 0, 0, 0, 0, 0                              ; 0 transparent
  tile4 1, $FF, $81, $BD, $A5, $A5, $BD, $81, $FF              ; 1 brick
  tile4 2, $18, $3C, $7E, $FF, $FF, $7E, $3C, $18              ; 2 diamond
  tile4 3, $FF, $FF, $FF, $FF, $FF, $FF, $FF, $FF              ; 3 block
bgTilesEnd:

ballTop:
  tile4 1, $07, $1F, $3F, $7F, $7F, $FF, $FF, $FF
  tile4 1, $E0, $F8, $FC, $FE, $FE, $FF, $FF, $FF
ballBottom:
  tile4 1, $FF, $FF, $FF, $7F, $7F, $3F, $1F, $07
  tile4 1, $FF, $FF, $FF, $FE, $FE, $FC, $F8, $E0

.define BGR(r, g, b) ((b) << 10 | (g) << 5 | (r))

bgPalette:                  ; BG palettes 0 and 1
  .word BGR(0, 0, 0), BGR(31, 31, 31), BGR(31, 6, 4), BGR(4, 26, 8)
  .res 24, $00
  .word BGR(0, 0, 0), BGR(28, 18, 6), BGR(20, 4, 24), BGR(6, 20, 28)
  .res 24, $00
objPalette:                 ; sprite palette 0
  .word BGR(0, 0, 0), BGR(31, 28, 0)
  .res 28, $00

; The colour task's cycle, low bytes then high bytes (one table each, indexed by step).
objColour0 = BGR(31, 28, 0)
objColour1 = BGR(31, 22, 2)
objColour2 = BGR(31, 16, 4)
objColours:
  .byte <objColour0, <objColour1, <objColour2, <objColour1
  .byte >objColour0, >objColour1, >objColour2, >objColour1

.ifdef ANIMATED
.include "anim.inc"
.endif
