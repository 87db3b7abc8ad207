#pragma once
// A plain HTTP server on 127.0.0.1 for long runs: it answers every connection with the same
// bytes, in turn, until it is stopped, and counts the connections it answered. Unlike
// LoopbackServer it keeps nothing of the requests, so its memory stays flat however long it runs.
//
//   CountingServer server(PlainAnswer);
//   ... zorvic runs passes against server.Target() ...
//   server.Connections();   // answered so far

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace tamsel::test {

class CountingServer {
  public:
    explicit CountingServer(std::string answer);
    ~CountingServer();  // stops and joins
    CountingServer(const CountingServer&) = delete;
    CountingServer& operator=(const CountingServer&) = delete;

    std::uint16_t Port() const { return port_; }
    // "127.0.0.1:<port>".
    std::string Target() const;
    std::size_t Connections() const { return connections_; }
    void Stop();

  private:
    void Run();
    void Serve(int fd);

    std::string answer_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> connections_{0};
    std::thread thread_;
};

}  // namespace tamsel::test
