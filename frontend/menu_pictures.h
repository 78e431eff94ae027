// The menus' pictures, drawn by our own code at start-up: the hint bar's
// pieces (the A badge with "Accept", the B badge with "Cancel" or "Don't
// Save", the end piece), the scroll arrows and the entry icons (GAME,
// FOLDER, RESET, CONTROL, VIDEO, RESUME, LOAD, SAVE). Each has its
// resource number and size from the menus' table.
#pragma once
#include <map>
#include <memory>

#include "platform/platform.h"

// Numbers besides the icons of frontend/rom_list.h.
constexpr int KVR_PICTURE_ACCEPT = 117;     // 90 x 27
constexpr int KVR_PICTURE_CANCEL = 145;     // 90 x 27
constexpr int KVR_PICTURE_BAR_END = 146;    // 2 x 27
constexpr int KVR_PICTURE_DONT_SAVE = 154;  // 118 x 27
constexpr int KVR_PICTURE_DOWN = 121;       // 23 x 20
constexpr int KVR_PICTURE_UP = 122;         // 23 x 20
constexpr int KVR_PICTURE_LOAD = 152;       // 40 x 30, like every icon
constexpr int KVR_PICTURE_SAVE = 153;

// Pixels of this value are not drawn (the pictures' own colours are 15-bit).
constexpr uint16_t KVR_PICTURE_CLEAR = 0x8000;

class KvrMenuPictures {
public:
    // The picture with this number, or null.
    platform::Surface* Find(int number) const;
    void Add(int number, std::unique_ptr<platform::Surface> picture);
    size_t Count() const { return pictures_.size(); }

private:
    std::map<int, std::unique_ptr<platform::Surface>> pictures_;
};

// Draws every picture but "Don't Save"; words (the hints' "Accept" and
// "Cancel") in this font, left out when it is null.
void KvrMakeMenuPictures(KvrMenuPictures& pictures, platform::Font* words);
// The "Don't Save" hint, made apart from the others (the second set of the
// start-up).
void KvrMakeDontSavePicture(KvrMenuPictures& pictures, platform::Font* words);

// Copies a picture to (x, y) of dst, leaving its clear pixels out.
void KvrDrawPicture(platform::Surface& picture, platform::Surface& dst, int x, int y);
