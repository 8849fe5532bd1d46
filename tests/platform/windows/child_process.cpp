#include "child_process.h"

#include <chrono>
#include <stdexcept>

#include "platform/udp_socket.h"

namespace tavrel::test {

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::filesystem::path& cwd,
                           const std::wstring& arguments) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE output_write = nullptr;
  if (!CreatePipe(&output_read_, &output_write, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
  SetHandleInformation(output_read_, HANDLE_FLAG_INHERIT, 0);
  try {
    start(program, cwd, output_write, arguments);
  } catch (...) {
    CloseHandle(output_write);
    CloseHandle(output_read_);
    throw;
  }
  CloseHandle(output_write);
  reader_ = std::thread(&ChildProcess::read_output, this);
}

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::filesystem::path& cwd, HANDLE output) {
  SetHandleInformation(output, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  start(program, cwd, output);
}

void ChildProcess::start(const std::filesystem::path& program, const std::filesystem::path& cwd, HANDLE output,
                         const std::wstring& arguments) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = output;
  startup.hStdError = output;
  std::wstring command = L"\"" + program.native() + L"\"";
  if (!arguments.empty()) command += L" " + arguments;
  const BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                      nullptr, cwd.c_str(), &startup, &process_);
  const DWORD error = GetLastError();
  if (!started) {
    throw std::runtime_error("cannot start " + platform::windows::to_utf8(program.native()) + ": " +
                             platform::windows::error_text(error));
  }
}

ChildProcess::~ChildProcess() {
  terminate();
  stop_ = true;
  if (reader_.joinable()) reader_.join();
  if (output_read_ != nullptr) CloseHandle(output_read_);
  CloseHandle(process_.hThread);
  CloseHandle(process_.hProcess);
}

void ChildProcess::read_output() {
  // Polls rather than blocking in ReadFile, so that a program that cannot be
  // ended (or a handle that lives on elsewhere) never holds up the test.
  char buffer[4096];
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(output_read_, nullptr, 0, nullptr, &available, nullptr)) return;  // all writers gone
    if (available > 0) {
      DWORD n = 0;
      if (!ReadFile(output_read_, buffer, sizeof buffer, &n, nullptr) || n == 0) return;
      std::lock_guard<std::mutex> lock(mutex_);
      output_.append(buffer, n);
      continue;
    }
    if (stop_ || WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0) {
      if (stop_ || ++quiet_polls_after_exit_ > 10) return;
    }
    Sleep(10);
  }
}

std::string ChildProcess::output() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

::testing::AssertionResult ChildProcess::wait_for_output(std::string_view text, double seconds) const {
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  for (;;) {
    const bool ended = WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0;
    if (output().find(text) != std::string::npos) return ::testing::AssertionSuccess();
    if (std::chrono::steady_clock::now() > end) break;
    if (ended) {
      // The last bytes may still be in the pipe.
      Sleep(200);
      if (output().find(text) != std::string::npos) return ::testing::AssertionSuccess();
      break;
    }
    Sleep(20);
  }
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return ::testing::AssertionFailure() << "no \"" << text << "\" after " << waited << " s; " << describe();
}

std::string ChildProcess::describe() const {
  DWORD code = 0;
  const bool ended = WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0 &&
                     GetExitCodeProcess(process_.hProcess, &code);
  const std::string state =
      ended ? "the program ended with code " + std::to_string(code) : std::string("the program still runs");
  const std::string printed = output();
  return state + "; everything it printed (" + std::to_string(printed.size()) + " bytes):\n" + printed;
}

std::optional<unsigned long> ChildProcess::wait_exit(double seconds) const {
  if (WaitForSingleObject(process_.hProcess, static_cast<DWORD>(seconds * 1000.0)) != WAIT_OBJECT_0) return {};
  DWORD code = 0;
  GetExitCodeProcess(process_.hProcess, &code);
  return code;
}

double ChildProcess::cpu_seconds() const {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process_.hProcess, &created, &exited, &kernel, &user)) return -1.0;
  auto seconds = [](const FILETIME& t) {
    return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) * 1e-7;
  };
  return seconds(kernel) + seconds(user);
}

void ChildProcess::terminate() {
  if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
    TerminateProcess(process_.hProcess, 0);
    WaitForSingleObject(process_.hProcess, 10000);
  }
}

int free_udp_port() {
  platform::UdpSocket probe("127.0.0.1", 0);
  return probe.local_port();
}

}  // namespace tavrel::test
