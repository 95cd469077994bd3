// Touch.h - the resistive touch controller, calibration, and the GUI controls' shared state.
#pragma once
#include <cstdint>

// ---- touch (graphics/Touch.cpp) ----
extern volatile int TOUCH_GETIRQTRIS; // 1 while the tick may poll the pen-interrupt pin
extern volatile int TouchDown, TouchUp; // edges seen by the tick, consumed by the GUI layer
extern volatile int ClickTimer;         // milliseconds of click output left
extern int (*GetTouchAxis)(int cmd);
int GetTouchValue(int cmd);    // one conversion
int GetTouchAxis2046(int cmd); // one filtered raw reading
// A screen coordinate (axis 0 X, 1 Y), or -1 when the panel is not pressed on the screen.
int GetTouch(int axis);
void GetCalibration(int x, int y, int *xval, int *yval);
void InitTouch();     // the controller's pins, once touch is configured
bool TouchPressed();  // the pen-interrupt pin is low
void GuiCalibrate(unsigned char *p);
void GuiTestTouch(unsigned char *p);
constexpr int TOUCH_NOT_CALIBRATED = -999999;

// ---- GUI controls (graphics/Gui.cpp) ----
extern int CurrentRef, LastRef;      // control under the touch in progress / pressed last
extern int TouchLastX, TouchLastY;   // last touch position the GUI layer recorded
void ClearGuiControls();             // program reset: the heap that held them is gone
