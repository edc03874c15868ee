ANIMATED = 1
.include "game.s"
