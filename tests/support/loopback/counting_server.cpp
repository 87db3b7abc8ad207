#include "tests/support/loopback/counting_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string_view>

namespace tamsel::test {

namespace {

// Waits are cut into slices this long, so that a stop is seen quickly.
constexpr int kSliceMs = 50;
// A request is read until its header ends, at most this much of it, for at most this long.
constexpr std::size_t kRequestLimit = 64 * 1024;
constexpr auto kRequestTime = std::chrono::seconds(5);

bool HeaderEnded(std::string_view request) {
    return request.find("\r\n\r\n") != std::string_view::npos;
}

}  // namespace

CountingServer::CountingServer(std::string answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener_ >= 0) {
            ::close(listener_);
        }
        throw std::runtime_error("counting server: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
}

CountingServer::~CountingServer() {
    Stop();
    if (thread_.joinable()) {
        thread_.join();
    }
    ::close(listener_);
}

std::string CountingServer::Target() const {
    return "127.0.0.1:" + std::to_string(port_);
}

void CountingServer::Stop() {
    stop_ = true;
}

void CountingServer::Serve(int fd) {
    const auto end = std::chrono::steady_clock::now() + kRequestTime;
    std::string request;
    char buffer[4096];
    while (!stop_ && !HeaderEnded(request) && request.size() < kRequestLimit &&
           std::chrono::steady_clock::now() < end) {
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, kSliceMs) <= 0) {
            continue;
        }
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        request.append(buffer, static_cast<std::size_t>(got));
    }
    std::string_view rest = answer_;
    while (!rest.empty()) {
        const ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(sent));
    }
    ::close(fd);
}

void CountingServer::Run() {
    // A client that goes away must not end the test process with SIGPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (!stop_) {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, kSliceMs) <= 0) {
            continue;
        }
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            Serve(fd);
            ++connections_;
        }
    }
}

}  // namespace tamsel::test
