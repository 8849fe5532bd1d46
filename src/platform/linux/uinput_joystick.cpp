#include "platform/linux/uinput_joystick.h"

#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/console.h"

namespace tavrel::platform::linux_backend {
namespace {

// What the pilot reads when the device cannot be made: the module, then the
// access rule. One line, as every start-up error.
std::string open_error(const std::string& path, int error) {
  if (error == ENOENT || error == ENODEV || error == ENXIO) {
    return path + (error == ENOENT ? " does not exist" : " has no driver behind it") +
           ", so Tavrel cannot create its virtual joystick: load the uinput module with "
           "\"sudo modprobe uinput\" (to load it at every boot: "
           "echo uinput | sudo tee /etc/modules-load.d/uinput.conf), then start Tavrel again";
  }
  if (error == EACCES || error == EPERM || error == EROFS) {
    return "no permission to write " + path +
           ", so Tavrel cannot create its virtual joystick: install the steam-devices package, or copy "
           "60-tavrel-uinput.rules from Tavrel's folder to /etc/udev/rules.d/, then run "
           "\"sudo udevadm control --reload && sudo udevadm trigger\" (or reboot) and start Tavrel again";
  }
  return "cannot open " + path + " for Tavrel's virtual joystick: " + std::strerror(error);
}

void setup(int fd, unsigned long request, long argument, const char* what) {
  if (ioctl(fd, request, argument) < 0) {
    const int error = errno;
    throw std::runtime_error(std::string("cannot create the virtual joystick (") + what +
                             "): " + std::strerror(error) + "; is the uinput module too old or not uinput?");
  }
}

void setup(int fd, unsigned long request, const void* argument, const char* what) {
  if (ioctl(fd, request, argument) < 0) {
    const int error = errno;
    throw std::runtime_error(std::string("cannot create the virtual joystick (") + what +
                             "): " + std::strerror(error) + "; is the uinput module too old or not uinput?");
  }
}

input_event event(int type, int code, int value) {
  input_event e{};
  e.type = static_cast<__u16>(type);
  e.code = static_cast<__u16>(code);
  e.value = value;
  return e;
}

}  // namespace

UinputJoystick::UinputJoystick(const std::string& path) {
  fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error(open_error(path, errno));
  try {
    setup(fd_, UI_SET_EVBIT, EV_KEY, "UI_SET_EVBIT EV_KEY");
    for (int code : kButtonCodes) setup(fd_, UI_SET_KEYBIT, code, "UI_SET_KEYBIT");
    setup(fd_, UI_SET_EVBIT, EV_ABS, "UI_SET_EVBIT EV_ABS");
    for (int code : kAxisCodes) {
      setup(fd_, UI_SET_ABSBIT, code, "UI_SET_ABSBIT");
      uinput_abs_setup abs{};
      abs.code = static_cast<__u16>(code);
      abs.absinfo.value = kAxisCentre;
      abs.absinfo.minimum = kAxisMin;
      abs.absinfo.maximum = kAxisMax;
      // SDL takes flat as a dead zone and the kernel drops changes within
      // fuzz: the simulator must see every value the output path writes.
      abs.absinfo.fuzz = 0;
      abs.absinfo.flat = 0;
      setup(fd_, UI_ABS_SETUP, &abs, "UI_ABS_SETUP");
    }
    uinput_setup dev{};
    dev.id.bustype = BUS_VIRTUAL;
    dev.id.vendor = kJoystickVendor;
    dev.id.product = kJoystickProduct;
    dev.id.version = kJoystickVersion;
    std::strncpy(dev.name, kJoystickName, UINPUT_MAX_NAME_SIZE - 1);
    setup(fd_, UI_DEV_SETUP, &dev, "UI_DEV_SETUP");
    setup(fd_, UI_DEV_CREATE, 0L, "UI_DEV_CREATE");
  } catch (...) {
    close(fd_);
    throw;
  }
}

UinputJoystick::~UinputJoystick() { release(); }

void UinputJoystick::release() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (fd_ < 0) return;
  write_pending();
  ioctl(fd_, UI_DEV_DESTROY);
  close(fd_);
  fd_ = -1;
}

void UinputJoystick::set_axis(int code, int value) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (fd_ < 0) return;
  if (std::any_of(pending_.begin(), pending_.end(), [code](const input_event& e) { return e.code == code; })) {
    write_pending();
  }
  pending_.push_back(event(EV_ABS, code, std::clamp(value, kAxisMin, kAxisMax)));
}

void UinputJoystick::end_report() {
  std::lock_guard<std::mutex> guard(mutex_);
  write_pending();
}

void UinputJoystick::write_pending() {
  if (pending_.empty() || fd_ < 0) return;
  pending_.push_back(event(EV_SYN, SYN_REPORT, 0));
  const auto bytes = static_cast<ssize_t>(pending_.size() * sizeof(input_event));
  ssize_t written = -1;
  do {
    written = write(fd_, pending_.data(), static_cast<size_t>(bytes));
  } while (written < 0 && errno == EINTR);
  const int error = errno;
  pending_.clear();
  // The loop looks at no result; the pilot hears of it once.
  if (written != bytes && !write_failed_) {
    write_failed_ = true;
    console_line(std::string("[WARN] writing the virtual joystick failed: ") +
                 (written < 0 ? std::strerror(error) : "short write") + "; the simulator may not see the axes move");
  }
}

}  // namespace tavrel::platform::linux_backend
