/*
 * Places a menu box of 32-pixel rows, centred on (320, 240), and moves a highlight through its
 * entries. A caller computes the layout once, opens a cursor on it, then passes both back with one
 * input per pass. The layout stays constant; only the cursor and the gate change.
 */
#include "frontend/menu_model.h"

KvrMenuLayout KvrLayoutMenu(int titles, int entries, int width, int rows, int widestText) {
    KvrMenuLayout l{};
    l.Titles = titles;
    l.Entries = entries;
    l.Width = width >= 0 ? width : widestText + 64;
    if (l.Width > 512) l.Width = 512;
    l.Rows = rows >= 0 ? rows : titles + entries;
    if (l.Rows > 11) l.Rows = 11;
    // Judged from the capped row count: 1 title and 12 entries need 13 rows, get 11, and so scroll
    // with 11 - 1 - 1 = 9 entries visible.
    l.Scrolls = l.Rows < titles + entries;
    // A scrolling list keeps its last row for the arrow.
    l.Visible = l.Rows - titles - (l.Scrolls ? 1 : 0);
    if (l.Visible < 0) l.Visible = 0;
    l.Left = 320 - l.Width / 2;
    l.Right = l.Left + l.Width;
    l.Top = 240 - (l.Rows * 32) / 2;
    l.Bottom = l.Top + l.Rows * 32;
    return l;
}

KvrMenuCursor KvrMenuStart(const KvrMenuLayout& l, int selection) {
    KvrMenuCursor c;
    if (selection < 0) selection = 0;
    if (l.Entries > 0 && selection >= l.Entries) selection = l.Entries - 1;
    c.Selection = selection;
    // An entry at or past the visible rows: scroll it to the top, then back
    // so that the list ends at its last entry.
    if (l.Scrolls && selection >= l.Visible) {
        c.Offset = selection;
        c.Selection = 0;
        // t is how many rows would stay empty below the last entry. With 12 entries, 9 visible and
        // selection 10, t is 10 - 12 + 9 = 7, giving Offset 3 and Selection 7, still entry 10.
        const int t = c.Offset - l.Entries + l.Visible;
        if (t > 0) {
            c.Offset -= t;
            c.Selection += t;
        }
    }
    return c;
}

void KvrMenuUp(const KvrMenuLayout&, KvrMenuCursor& c) {
    if (--c.Selection < 0) {
        if (c.Offset) c.Offset--;
        c.Selection = 0;
    }
}

void KvrMenuDown(const KvrMenuLayout& l, KvrMenuCursor& c) {
    c.Selection++;
    // Past the last entry the step is undone, so the highlight stops there; in an empty list it
    // returns to 0.
    if (c.Offset + c.Selection > l.Entries - 1) {
        c.Selection--;
        return;
    }
    // The highlight stays on the bottom visible row and the list moves under it.
    if (l.Scrolls && c.Selection >= l.Visible) {
        c.Selection = l.Visible - 1;
        c.Offset++;
    }
}

bool KvrMenuMoreBelow(const KvrMenuLayout& l, const KvrMenuCursor& c) {
    return l.Scrolls && l.Entries > c.Offset + l.Visible;
}

KvrMenuStep KvrMenuHandle(const KvrMenuLayout& l, KvrMenuCursor& c, KvrMenuGate& gate, KvrMenuInput input,
                          bool cancelAllowed) {
    if (gate.Counter < 0) {
        gate.Counter++;
        return KvrMenuStep::Stay;
    }
    switch (input) {
        case KvrMenuInput::Up:
            KvrMenuUp(l, c);
            break;
        case KvrMenuInput::Down:
            KvrMenuDown(l, c);
            break;
        // Nothing to choose in an empty list: the menu stays.
        case KvrMenuInput::Accept:
            return l.Entries > 0 ? KvrMenuStep::Accept : KvrMenuStep::Stay;
        case KvrMenuInput::Cancel:
            return cancelAllowed ? KvrMenuStep::Cancel : KvrMenuStep::Stay;
        default:
            break;
    }
    return KvrMenuStep::Stay;
}

KvrMenuStep KvrMessageHandle(KvrMenuGate& gate, KvrMenuInput input, bool cancelAllowed) {
    if (gate.Counter < 0) {
        gate.Counter++;
        return KvrMenuStep::Stay;
    }
    if (input == KvrMenuInput::Accept) return KvrMenuStep::Accept;
    if (input == KvrMenuInput::Cancel && cancelAllowed) return KvrMenuStep::Cancel;
    return KvrMenuStep::Stay;
}
