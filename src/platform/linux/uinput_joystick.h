#pragma once
// Tavrel's virtual joystick on Linux: a uinput device. Under Proton the
// simulator sees it through Wine's SDL bus, which names a joystick's axes by
// their SDL index, and SDL numbers them in the order of their ABS codes. So
// all six of ABS_X, ABS_Y, ABS_Z, ABS_RX, ABS_RY and ABS_RZ are declared (the
// unused three stay at centre): X, Y and Rz then arrive as X, Y and Rz, where
// Windows pilots bind them.
#include <linux/input.h>

#include <mutex>
#include <string>
#include <vector>

namespace tavrel::platform::linux_backend {

inline constexpr const char* kUinputPath = "/dev/uinput";
// "Virtual" in the name also keeps the stick monitor from reading it back.
inline constexpr const char* kJoystickName = "Tavrel Virtual Joystick";
// A pair that no controller database lists, so nothing makes a gamepad of it.
inline constexpr unsigned short kJoystickVendor = 0x7461;   // "ta"
inline constexpr unsigned short kJoystickProduct = 0x7672;  // "vr"
inline constexpr unsigned short kJoystickVersion = 1;
// The range the shared output path writes, as on Windows.
inline constexpr int kAxisMin = 0;
inline constexpr int kAxisMax = 32767;
inline constexpr int kAxisCentre = 16383;  // what a command of 0.0 gives

// The axes, in the order SDL numbers them.
inline constexpr int kAxisCodes[] = {ABS_X, ABS_Y, ABS_Z, ABS_RX, ABS_RY, ABS_RZ};
// Joystick buttons, never the gamepad range (BTN_GAMEPAD, BTN_SOUTH, ...):
// with those SDL would guess a gamepad and Wine would map it as one.
inline constexpr int kButtonCodes[] = {BTN_TRIGGER, BTN_THUMB, BTN_THUMB2, BTN_TOP};

class UinputJoystick {
 public:
  // Opens `path` and creates the device with every axis at centre. Throws
  // std::runtime_error with what the pilot has to do when it cannot.
  explicit UinputJoystick(const std::string& path = kUinputPath);
  // Destroys the device; the simulator sees it unplugged.
  ~UinputJoystick();
  UinputJoystick(const UinputJoystick&) = delete;
  UinputJoystick& operator=(const UinputJoystick&) = delete;

  // Queues one axis value for the current report. An axis that is already
  // queued ends the report first, so no report carries an axis twice.
  void set_axis(int code, int value);

  // Writes the queued values and one SYN_REPORT in a single write. Nothing
  // queued, nothing written.
  void end_report();

  // The end of the program: the queued values go out, then the device is
  // destroyed (the simulator sees it unplugged). Later writes are dropped.
  void release();

 private:
  void write_pending();  // caller holds mutex_

  // The loop writes; a shutdown path may write from another thread.
  std::mutex mutex_;
  int fd_ = -1;  // guarded by mutex_ once created; -1 after release
  std::vector<input_event> pending_;  // guarded by mutex_
  bool write_failed_ = false;         // guarded by mutex_; warned once
};

}  // namespace tavrel::platform::linux_backend
