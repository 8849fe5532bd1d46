#pragma once
// A bound IPv4 UDP socket that waits for datagrams, and a one-shot sender.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tavrel::platform {

class UdpSocket {
 public:
  // Binds to `host` (dotted IPv4, a host name resolved to IPv4, or "" for every
  // local address) and `port`. Throws std::runtime_error naming the address
  // and the reason when the socket cannot be created or bound.
  UdpSocket(const std::string& host, long long port);
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Waits without time limit for the next datagram and puts its bytes in
  // `out`. Returns false when the receive fails or the datagram is longer
  // than `max_bytes` (such a datagram is dropped whole).
  bool receive(std::string& out, std::size_t max_bytes);

  // The port actually bound (useful after binding port 0).
  int local_port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Sends one datagram to host:port from a fresh socket. Returns false on failure.
bool udp_send(const std::string& host, int port, std::string_view payload);

}  // namespace tavrel::platform
