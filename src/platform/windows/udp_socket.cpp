// win32.h keeps windows.h lean, so Winsock 2 may follow it.
#include "platform/windows/win32.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>
#include <string>

#include "platform/udp_socket.h"

namespace tavrel::platform {
namespace {

using windows::error_text;

// Lets a UDP socket ignore the "port unreachable" answers to its own sends,
// which Windows would otherwise report on the next receive.
constexpr DWORD kUdpConnectionReset = 0x9800000C;  // SIO_UDP_CONNRESET

// WSAStartup's answer, from the one call that InitOnceExecuteOnce lets through.
int winsock_result = 0;

BOOL CALLBACK start_winsock_once(PINIT_ONCE, PVOID, PVOID*) {
  WSADATA data;
  winsock_result = WSAStartup(MAKEWORD(2, 2), &data);
  return TRUE;
}

void start_winsock() {
  static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  InitOnceExecuteOnce(&once, &start_winsock_once, nullptr, nullptr);
  if (winsock_result != 0) {
    throw std::runtime_error("cannot start the Windows network layer: " +
                             error_text(static_cast<DWORD>(winsock_result)));
  }
}

std::string describe(const std::string& host, long long port) {
  return (host.empty() ? std::string("*") : host) + ":" + std::to_string(port);
}

sockaddr_in resolve(const std::string& host, long long port) {
  if (port < 0 || port > 65535) {
    throw std::runtime_error("cannot bind the telemetry socket to " + describe(host, port) +
                             ": the port must lie between 0 and 65535 (UDP_PORT in config.json)");
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  if (host.empty()) {
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    return addr;
  }
  if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) == 1) return addr;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) {
    throw std::runtime_error("cannot bind the telemetry socket to " + describe(host, port) +
                             ": the address cannot be resolved (" + error_text(static_cast<DWORD>(rc)) +
                             "); check UDP_HOST in config.json");
  }
  addr.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return addr;
}

SOCKET open_udp() {
  // Not inherited by programs that this one starts.
  return WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}

}  // namespace

struct UdpSocket::Impl {
  SOCKET socket = INVALID_SOCKET;
};

UdpSocket::UdpSocket(const std::string& host, long long port) : impl_(std::make_unique<Impl>()) {
  start_winsock();
  const sockaddr_in addr = resolve(host, port);
  impl_->socket = open_udp();
  if (impl_->socket == INVALID_SOCKET) {
    throw std::runtime_error("cannot create the telemetry socket: " +
                             error_text(static_cast<DWORD>(WSAGetLastError())));
  }
  if (::bind(impl_->socket, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = WSAGetLastError();
    closesocket(impl_->socket);
    impl_->socket = INVALID_SOCKET;
    const std::string hint = err == WSAEADDRINUSE ? " (is another copy of the program already running?)"
                                                  : " (check UDP_HOST and UDP_PORT in config.json)";
    throw std::runtime_error("cannot bind the telemetry socket to " + describe(host, port) + ": " +
                             error_text(static_cast<DWORD>(err)) + hint);
  }
  BOOL report_resets = FALSE;
  DWORD returned = 0;
  WSAIoctl(impl_->socket, kUdpConnectionReset, &report_resets, sizeof report_resets, nullptr, 0, &returned,
           nullptr, nullptr);
}

UdpSocket::~UdpSocket() {
  if (impl_ && impl_->socket != INVALID_SOCKET) closesocket(impl_->socket);
}

bool UdpSocket::receive(std::string& out, std::size_t max_bytes) {
  // A datagram longer than the buffer fails with WSAEMSGSIZE and its rest is
  // discarded, so a buffer of exactly max_bytes drops a longer one whole.
  out.resize(max_bytes > 0 ? max_bytes : 1);
  const int n = ::recv(impl_->socket, out.data(), static_cast<int>(out.size()), 0);
  if (n < 0 || static_cast<std::size_t>(n) > max_bytes) {
    out.clear();
    return false;
  }
  out.resize(static_cast<std::size_t>(n));
  return true;
}

int UdpSocket::local_port() const {
  sockaddr_in addr{};
  int len = sizeof addr;
  if (::getsockname(impl_->socket, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
  return ntohs(addr.sin_port);
}

bool udp_send(const std::string& host, int port, std::string_view payload) {
  sockaddr_in addr{};
  try {
    start_winsock();
    addr = resolve(host, port);
  } catch (const std::exception&) {
    return false;
  }
  const SOCKET s = open_udp();
  if (s == INVALID_SOCKET) return false;
  const int n = ::sendto(s, payload.data(), static_cast<int>(payload.size()), 0,
                         reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  closesocket(s);
  return n == static_cast<int>(payload.size());
}

}  // namespace tavrel::platform
