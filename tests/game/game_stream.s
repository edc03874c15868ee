STREAM_SPRITE = 1
.include "game.s"
