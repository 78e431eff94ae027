// The menu routine's geometry and navigation, apart from any drawing: the
// automatic size, the scrolling list with its reserved last row, the box,
// the arrows, and how up, down, accept and cancel move the highlight.
#pragma once

struct KvrMenuLayout {
    int Titles, Entries;
    int Width, Rows;  // pixels, rows of 32 pixels
    bool Scrolls;
    int Visible;  // entries shown at once
    int Left, Right, Top, Bottom;
};

// width and rows -1: automatic (widest text + 64, at most 512; titles +
// entries, at most 11). widestText is the widest title or entry in pixels.
KvrMenuLayout KvrLayoutMenu(int titles, int entries, int width, int rows, int widestText);

// The highlight: the first visible entry (Offset) and the highlighted one
// relative to it (Selection); the chosen entry is Offset + Selection.
struct KvrMenuCursor {
    int Offset = 0;
    int Selection = 0;
};

// Opens on entry `selection`, scrolled so that it shows (a list that ends
// at its last entry when that entry is chosen).
KvrMenuCursor KvrMenuStart(const KvrMenuLayout& layout, int selection);
void KvrMenuUp(const KvrMenuLayout& layout, KvrMenuCursor& cursor);
void KvrMenuDown(const KvrMenuLayout& layout, KvrMenuCursor& cursor);
inline int KvrMenuChoice(const KvrMenuCursor& c) { return c.Offset + c.Selection; }
// More entries below (the down arrow) or above (the up arrow).
bool KvrMenuMoreBelow(const KvrMenuLayout& layout, const KvrMenuCursor& cursor);
inline bool KvrMenuMoreAbove(const KvrMenuCursor& cursor) { return cursor.Offset != 0; }

// One pass of a menu's input. The first five passes after it opens ignore
// the controllers (so the button that opened it selects nothing); after
// that the first controller with anything pressed decides.
enum class KvrMenuInput { None, Up, Down, Accept, Cancel, Other };
enum class KvrMenuStep { Stay, Accept, Cancel };
struct KvrMenuGate {
    int Counter = -5;
};
KvrMenuStep KvrMenuHandle(const KvrMenuLayout& layout, KvrMenuCursor& cursor, KvrMenuGate& gate,
                          KvrMenuInput input, bool cancelAllowed);
// The same for a message (a menu without entries): after the gate, accept
// acknowledges it (and cancel leaves it, where allowed).
KvrMenuStep KvrMessageHandle(KvrMenuGate& gate, KvrMenuInput input, bool cancelAllowed);
