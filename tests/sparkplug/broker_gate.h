// A gate in front of a broker, for the tests: a TCP relay from a free
// loopback port to the broker's. Shut, it cuts every connection through it
// and refuses new ones as a stopped broker does; opened again, it listens on
// the same port. A client behind it thus loses its broker and finds it
// again when the test says, while the test's own subscriber, connected to
// the broker itself, is already there to see the first message after.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class BrokerGate {
  public:
    // Open, relaying to 127.0.0.1:brokerPort.
    explicit BrokerGate(int brokerPort);
    ~BrokerGate();
    BrokerGate(const BrokerGate &) = delete;
    BrokerGate &operator=(const BrokerGate &) = delete;

    int Port() const { return port_; }
    std::string Url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }

    // Each returns once the gate is shut or listening again; false when the
    // port could not be had again.
    void Shut();
    bool Open();

  private:
    enum class Order { NONE, SHUT, OPEN, END };

    bool Listen();
    void Serve();
    void Carry(Order order);
    void CloseAll();
    void Accept();
    // Moves what one side has to the other; false when either side ended.
    static bool Pass(int from, int to);

    int brokerPort_;
    int port_ = 0;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::vector<std::pair<int, int>> links_; // (client, broker)
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable done_;
    Order order_ = Order::NONE;
    bool listening_ = false;
};
