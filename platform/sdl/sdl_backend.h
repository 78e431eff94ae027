// The SDL2 backend of the platform layer: the window, keyboard and game
// controllers, fonts, sound. This header names no SDL type, so the front end can
// use it without including SDL.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform::sdl {

// Video start-up. False (with the reason in error) when there is no display.
bool InitVideo(std::string& error);
// The window with its renderer, its 640 x 480 back buffer and the streaming
// texture the back buffer is shown through, made in that order.
std::unique_ptr<Window> CreateWindow(const WindowOptions& options, std::string& error);
// "video driver, renderer" of the window made last, for the trace log.
std::string VideoDescription();
// An RGB555 surface in memory (SDL's own pitch).
std::unique_ptr<Surface> CreateSurface(int width, int height);

// Game-controller start-up: SDL's own controller database plus, later,
// SDL_GAMECONTROLLERCONFIG (which SDL reads itself and which wins over files).
bool InitControllers(std::string& error);
// Adds the mappings of a gamecontrollerdb.txt; the number added, -1 on error.
int AddControllerMappings(const std::string& path, std::string& error);
// Attached joysticks, by index; whether an index is a game controller.
int JoystickCount();
bool IsController(int index);
// The Id() the controller at index will have once opened (-1 when unknown).
int ControllerId(int index);
// "NAME (GUID)" of a joystick, for a message about a missing mapping.
std::string JoystickDescription(int index);
std::unique_ptr<InputDevice> OpenController(int index, const ControlMap& map, std::string& error);
// The keyboard as a device, read through the keyboard state.
std::unique_ptr<InputDevice> CreateKeyboard(const ControlMap& map);

// A game controller in software with SDL's standard layout (tests drive the
// controller path with it): its index, or -1.
int AttachVirtualController();
bool DetachVirtualController(int index);
// Sets a button (0/1) or an axis (-32768..32767) of the opened controller
// with this Id(), by its PadCode; the next UpdateControllers makes it seen.
bool SetVirtualControllerInput(int id, int padCode, int value);
void UpdateControllers();

// A TrueType font at a pixel height; the first of the usual places that has
// the face (DejaVu Sans, bold or not).
std::unique_ptr<Font> OpenFont(int pixelHeight, bool bold, std::string& error);
// The same, looking in these folders only.
std::unique_ptr<Font> OpenFontIn(const std::vector<std::string>& folders, int pixelHeight, bool bold,
                                 std::string& error);

// The sound output on SDL audio (nothing is opened until its steps run).
std::unique_ptr<SoundOutput> CreateSoundOutput();

// Ends the SDL session (windows and devices must be gone).
void Shutdown();

}  // namespace platform::sdl
