#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/udp_socket.h"

namespace tavrel::platform {
namespace {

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
  addr.sin_port = htons(static_cast<uint16_t>(port));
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
                             ": the address cannot be resolved (" + gai_strerror(rc) +
                             "); check UDP_HOST in config.json");
  }
  addr.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return addr;
}

}  // namespace

struct UdpSocket::Impl {
  int fd = -1;
};

UdpSocket::UdpSocket(const std::string& host, long long port) : impl_(std::make_unique<Impl>()) {
  const sockaddr_in addr = resolve(host, port);
  impl_->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (impl_->fd < 0) {
    throw std::runtime_error(std::string("cannot create the telemetry socket: ") + std::strerror(errno));
  }
  if (::bind(impl_->fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    ::close(impl_->fd);
    impl_->fd = -1;
    std::string hint = err == EADDRINUSE ? " (is another copy of the program already running?)"
                                         : " (check UDP_HOST and UDP_PORT in config.json)";
    throw std::runtime_error("cannot bind the telemetry socket to " + describe(host, port) + ": " +
                             std::strerror(err) + hint);
  }
}

UdpSocket::~UdpSocket() {
  if (impl_ && impl_->fd >= 0) ::close(impl_->fd);
}

bool UdpSocket::receive(std::string& out, std::size_t max_bytes) {
  out.resize(max_bytes + 1);
  // MSG_TRUNC makes recv report the datagram's real length, so a longer one
  // can be told apart and dropped whole instead of cut silently.
  ssize_t n;
  do {
    n = ::recv(impl_->fd, out.data(), out.size(), MSG_TRUNC);
  } while (n < 0 && errno == EINTR);
  if (n < 0 || static_cast<std::size_t>(n) > max_bytes) {
    out.clear();
    return false;
  }
  out.resize(static_cast<std::size_t>(n));
  return true;
}

int UdpSocket::local_port() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(impl_->fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
  return ntohs(addr.sin_port);
}

bool udp_send(const std::string& host, int port, std::string_view payload) {
  sockaddr_in addr{};
  try {
    addr = resolve(host, port);
  } catch (const std::exception&) {
    return false;
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const ssize_t n =
      ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  ::close(fd);
  return n == static_cast<ssize_t>(payload.size());
}

}  // namespace tavrel::platform
