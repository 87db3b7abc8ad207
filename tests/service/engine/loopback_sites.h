#pragma once
// Pages that engine tests serve from the loopback server, and a port where nobody listens.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace zorvic::test {

// An address-echo page in the one-line form a user can host.
inline std::string EchoPage(const std::string& address) {
    return "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<input type=\"hidden\" name=\"ip\" "
           "value=\"" +
           address + "\">\n";
}

inline std::string PlainPage(const std::string& body) {
    return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body;
}

// A loopback port that was free a moment ago: connecting to it is refused.
inline std::uint16_t ClosedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace zorvic::test
