// A small address-echo page and dynamic-DNS provider on 127.0.0.1 for the README's demo.
//
//   tamsel_demo_server PORT_FILE [SECONDS]
//
// Listens on an ephemeral loopback port, writes the port number to PORT_FILE, and serves one
// HTTP/1.0 request per connection until SIGINT or SIGTERM, or until SECONDS (default 120) pass:
//   GET /                  the echo page: a hidden form field named ip holding the caller's address
//   GET /nic/update?...    the provider: "good <myip>" with the Basic credential demo:demo,
//                          "badauth" otherwise
// Each request line is printed to standard output with its query masked.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t kRequestLimit = 16 * 1024;
constexpr int kPollMillis = 200;
constexpr std::string_view kDemoCredential = "Authorization: Basic ZGVtbzpkZW1v";  // demo:demo

volatile std::sig_atomic_t gStop = 0;

void OnSignal(int) {
    gStop = 1;
}

class Socket {
  public:
    explicit Socket(int fd) : fd_(fd) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

std::string ReadRequest(int fd) {
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string request;
    char buffer[2048];
    while (request.size() < kRequestLimit && request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        request.append(buffer, static_cast<std::size_t>(n));
    }
    return request;
}

// The value of `name` in the query of the request line, up to "&" or the blank before HTTP/1.0.
std::string QueryValue(std::string_view line, std::string_view name) {
    std::string key = std::string(name) + "=";
    std::size_t at = line.find(key);
    if (at == std::string_view::npos) {
        return {};
    }
    std::size_t start = at + key.size();
    std::size_t end = line.find_first_of("& ", start);
    return std::string(line.substr(start, end - start));
}

std::string Masked(std::string_view line) {
    std::size_t mark = line.find('?');
    std::size_t blank = line.rfind(' ');
    if (mark == std::string_view::npos || blank == std::string_view::npos || blank < mark) {
        return std::string(line);
    }
    return std::string(line.substr(0, mark + 1)) + "***" + std::string(line.substr(blank));
}

std::string Answer(const std::string& request, const std::string& peer) {
    std::string_view line = std::string_view(request).substr(0, request.find("\r\n"));
    std::printf("demo server: %s\n", Masked(line).c_str());
    std::fflush(stdout);
    std::string body;
    if (line.starts_with("GET / ")) {
        body = "<html><body><form><input type=\"hidden\" name=\"ip\" value=\"" + peer +
               "\"></form></body></html>\n";
    } else if (line.starts_with("GET /nic/update?")) {
        body = request.find(kDemoCredential) != std::string::npos
                   ? "good " + QueryValue(line, "myip") + "\n"
                   : "badauth\n";
    } else {
        return "HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\n\r\nnot here\n";
    }
    return "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

void Serve(int listener) {
    sockaddr_in from{};
    socklen_t size = sizeof from;
    Socket client(::accept(listener, reinterpret_cast<sockaddr*>(&from), &size));
    if (client.get() < 0) {
        return;
    }
    char peer[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, peer, sizeof peer);
    std::string answer = Answer(ReadRequest(client.get()), peer);
    std::string_view rest = answer;
    while (!rest.empty()) {
        ssize_t n = ::send(client.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

int Listen(Socket& listener, const char* portFile) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener.get() < 0 ||
        ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener.get(), 16) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        std::perror("demo server");
        return 1;
    }
    std::ofstream(portFile) << ntohs(address.sin_port) << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PORT_FILE [SECONDS]\n", argv[0]);
        return 2;
    }
    const auto lifetime = std::chrono::seconds(argc > 2 ? std::atoi(argv[2]) : 120);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (Listen(listener, argv[1]) != 0) {
        return 1;
    }
    const auto deadline = std::chrono::steady_clock::now() + lifetime;
    while (!gStop && std::chrono::steady_clock::now() < deadline) {
        pollfd waiting{listener.get(), POLLIN, 0};
        if (::poll(&waiting, 1, kPollMillis) > 0) {
            Serve(listener.get());
        }
    }
    return 0;
}
