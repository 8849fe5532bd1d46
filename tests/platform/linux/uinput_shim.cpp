// Stands in for /dev/uinput when preloaded (LD_PRELOAD): opening it gives a
// descriptor of /dev/null, and the set-up ioctls and the events written to it
// are logged, one line each, to the file named by TAVREL_UINPUT_LOG.
//   TAVREL_UINPUT_SHIM=absent   opening fails with ENOENT (no module loaded)
//   TAVREL_UINPUT_SHIM=denied   opening fails with EACCES (no udev rule)
//   TAVREL_INPUT_DIR=<folder>   /dev/input is that folder: its event* entries
//                               (pipes fed by the test) answer evdev's
//                               questions as keyboards with no key held
// Log lines:
//   open
//   evbit <type> | keybit <code> | absbit <code>
//   abs <code> <value> <min> <max> <fuzz> <flat> <resolution>
//   setup <bustype> <vendor> <product> <version> <name>
//   create | destroy | close
//   write <seconds> <type>:<code>:<value> ...     (seconds of CLOCK_MONOTONIC)
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::atomic<int> fake_fd{-1};

// Descriptors opened in the stand-in input folder.
constexpr int kMaxFd = 4096;
std::atomic<bool> input_fds[kMaxFd];

constexpr const char* kInputDir = "/dev/input";

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
using IoctlFn = int (*)(int, unsigned long, ...);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using CloseFn = int (*)(int);

void log_line(const std::string& line) {
  const char* path = std::getenv("TAVREL_UINPUT_LOG");
  if (path == nullptr) return;
  static OpenFn real_open = next<OpenFn>("open");
  static WriteFn real_write = next<WriteFn>("write");
  static CloseFn real_close = next<CloseFn>("close");
  const int fd = real_open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = line + "\n";
  (void)!real_write(fd, text.data(), text.size());
  real_close(fd);
}

bool is_uinput(const char* path) { return path != nullptr && std::strcmp(path, "/dev/uinput") == 0; }

// Opens the stand-in, or fails as the machine would.
int open_uinput() {
  const char* mode = std::getenv("TAVREL_UINPUT_SHIM");
  if (mode != nullptr && std::strcmp(mode, "absent") == 0) {
    errno = ENOENT;
    return -1;
  }
  if (mode != nullptr && std::strcmp(mode, "denied") == 0) {
    errno = EACCES;
    return -1;
  }
  static OpenFn real_open = next<OpenFn>("open");
  const int fd = real_open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    fake_fd = fd;
    log_line("open");
  }
  return fd;
}

// The path in the stand-in input folder, or nothing.
std::string input_path(const char* path) {
  const char* dir = std::getenv("TAVREL_INPUT_DIR");
  if (dir == nullptr || path == nullptr) return {};
  const std::size_t n = std::strlen(kInputDir);
  if (std::strncmp(path, kInputDir, n) != 0 || (path[n] != '/' && path[n] != '\0')) return {};
  return std::string(dir) + (path + n);
}

int opened_input(int fd) {
  if (fd >= 0 && fd < kMaxFd) input_fds[fd] = true;
  return fd;
}

bool is_input(int fd) { return fd >= 0 && fd < kMaxFd && input_fds[fd].load(); }

// evdev's answers for a keyboard that holds no key.
int input_ioctl(unsigned long request, void* arg) {
  if (_IOC_TYPE(request) != 'E') {
    errno = ENOTTY;
    return -1;
  }
  const unsigned nr = _IOC_NR(request);
  const unsigned size = _IOC_SIZE(request);
  auto* bytes = static_cast<unsigned char*>(arg);
  if (nr >= 0x20 && nr < 0x40) {  // EVIOCGBIT(type)
    std::memset(bytes, 0, size);
    const unsigned type = nr - 0x20;
    if (type == 0 && size > 0) bytes[0] = 1u << EV_SYN | 1u << EV_KEY;
    if (type == EV_KEY) {
      for (unsigned code = KEY_ESC; code < 256 && code / 8 < size; ++code) bytes[code / 8] |= 1u << (code % 8);
    }
    return static_cast<int>(size);
  }
  if (nr == _IOC_NR(EVIOCGKEY(0))) {
    std::memset(bytes, 0, size);
    return static_cast<int>(size);
  }
  if (nr == _IOC_NR(EVIOCGNAME(0))) {
    std::snprintf(static_cast<char*>(arg), size, "Stand-in Keyboard");
    return static_cast<int>(std::strlen(static_cast<char*>(arg)) + 1);
  }
  if (request == EVIOCGID) {
    std::memset(arg, 0, sizeof(input_id));
    return 0;
  }
  errno = ENOTTY;
  return -1;
}

mode_t mode_of(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  if (is_uinput(path)) return open_uinput();
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  static OpenFn real = next<OpenFn>("open");
  if (const std::string in = input_path(path); !in.empty()) return opened_input(real(in.c_str(), flags, mode));
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  if (is_uinput(path)) return open_uinput();
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  static OpenFn real = next<OpenFn>("open64");
  if (const std::string in = input_path(path); !in.empty()) return opened_input(real(in.c_str(), flags, mode));
  return real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  if (is_uinput(path)) return open_uinput();
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  static OpenatFn real = next<OpenatFn>("openat");
  if (const std::string in = input_path(path); !in.empty()) return opened_input(real(dir, in.c_str(), flags, mode));
  return real(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  if (is_uinput(path)) return open_uinput();
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  static OpenatFn real = next<OpenatFn>("openat64");
  if (const std::string in = input_path(path); !in.empty()) return opened_input(real(dir, in.c_str(), flags, mode));
  return real(dir, path, flags, mode);
}

int __open_2(const char* path, int flags) { return open(path, flags); }
int __open64_2(const char* path, int flags) { return open64(path, flags); }

int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (is_input(fd)) return input_ioctl(request, arg);
  if (fd < 0 || fd != fake_fd.load()) {
    static IoctlFn real = next<IoctlFn>("ioctl");
    return real(fd, request, arg);
  }
  const auto number = reinterpret_cast<unsigned long>(arg);
  char line[256];
  if (request == UI_SET_EVBIT) {
    std::snprintf(line, sizeof line, "evbit %lu", number);
  } else if (request == UI_SET_KEYBIT) {
    std::snprintf(line, sizeof line, "keybit %lu", number);
  } else if (request == UI_SET_ABSBIT) {
    std::snprintf(line, sizeof line, "absbit %lu", number);
  } else if (request == UI_ABS_SETUP) {
    const auto* a = static_cast<const uinput_abs_setup*>(arg);
    std::snprintf(line, sizeof line, "abs %u %d %d %d %d %d %d", a->code, a->absinfo.value, a->absinfo.minimum,
                  a->absinfo.maximum, a->absinfo.fuzz, a->absinfo.flat, a->absinfo.resolution);
  } else if (request == UI_DEV_SETUP) {
    const auto* s = static_cast<const uinput_setup*>(arg);
    std::snprintf(line, sizeof line, "setup %u %u %u %u %.80s", s->id.bustype, s->id.vendor, s->id.product,
                  s->id.version, s->name);
  } else if (request == UI_DEV_CREATE) {
    std::snprintf(line, sizeof line, "create");
  } else if (request == UI_DEV_DESTROY) {
    std::snprintf(line, sizeof line, "destroy");
  } else {
    std::snprintf(line, sizeof line, "ioctl %#lx", request);
    log_line(line);
    errno = EINVAL;
    return -1;
  }
  log_line(line);
  return 0;
}

ssize_t write(int fd, const void* data, size_t size) {
  if (fd < 0 || fd != fake_fd.load()) {
    static WriteFn real = next<WriteFn>("write");
    return real(fd, data, size);
  }
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  char head[64];
  std::snprintf(head, sizeof head, "write %.6f", static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9);
  std::string line = head;
  const auto* events = static_cast<const input_event*>(data);
  for (size_t i = 0; i < size / sizeof(input_event); ++i) {
    line += " " + std::to_string(events[i].type) + ":" + std::to_string(events[i].code) + ":" +
            std::to_string(events[i].value);
  }
  if (size % sizeof(input_event) != 0) line += " partial";
  log_line(line);
  return static_cast<ssize_t>(size);
}

DIR* opendir(const char* path) {
  using OpendirFn = DIR* (*)(const char*);
  static OpendirFn real = next<OpendirFn>("opendir");
  if (const std::string in = input_path(path); !in.empty()) return real(in.c_str());
  return real(path);
}

int close(int fd) {
  if (fd >= 0 && fd < kMaxFd) input_fds[fd] = false;
  if (fd >= 0 && fd == fake_fd.load()) {
    fake_fd = -1;
    log_line("close");
  }
  static CloseFn real = next<CloseFn>("close");
  return real(fd);
}

}  // extern "C"
