// The help's key map, apart from input_config.cpp (whose key names come from
// SDL): --help prints it from the program itself, which links no SDL.
#include "frontend/input_config.h"

const char* const KvrKeyMapText =
    "keys (the defaults; change them in lumivane.ini, see the README):\n"
    "  arrows       control pad          Enter        Start\n"
    "  Z            B                    Right Shift  Select\n"
    "  X            A                    Q            L\n"
    "  A            Y                    W            R\n"
    "  S            X                    Escape       game menu\n"
    "  Tab (held)   fast forward         F11          full screen\n"
    "game controllers (SDL's standard layout, by position): south B, east A,\n"
    "  west Y, north X, shoulders L and R, Start, Back = Select, Guide = game menu,\n"
    "  d-pad or left stick = control pad\n";
