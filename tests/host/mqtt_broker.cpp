/*
 * Runs a real mosquitto broker as a child process for tests and records what a subscribing client
 * receives. MosquittoBroker writes its configuration file when constructed; Start launches the
 * program on it and polls the loopback port or ports until they accept connections, and Stop (also
 * run by the destructor) sends SIGTERM. MqttWatcher connects, subscribes from its connect
 * callback, and its constructor blocks until the subscription is acknowledged. The mosquitto loop
 * thread appends each message to messages_ under mutex_ and notifies arrived_, which WaitFor
 * sleeps on. MakeCertificates runs openssl steps in a fixed order.
 */
#include "tests/host/mqtt_broker.h"

#include <gtest/gtest.h>

#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "tests/host/test_io.h"

namespace {

bool Listening(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool open = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return open;
}

// Constructing it calls mosquitto_lib_init; the function-local static below makes that happen
// once, on the first watcher.
struct Library {
    Library() { mosquitto_lib_init(); }
};

} // namespace

// Searches PATH's folders first, then /usr/sbin and /usr/local/sbin, and returns the first
// executable match. Empty pieces are skipped: with PATH unset the text is
// ":/usr/sbin:/usr/local/sbin", whose first piece is empty.
std::string MosquittoProgram(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::stringstream folders(std::string(path != nullptr ? path : "") + ":/usr/sbin:/usr/local/sbin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        std::string candidate = folder + "/" + name;
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

MosquittoBroker::MosquittoBroker(const std::string &folder, const std::string &settings, const std::string &second,
                                 bool logAll)
    : folder_(folder), configFile_(folder + "/mosquitto.conf"), port_(ClosedPort(true)) {
    // As root, mosquitto would become the user mosquitto, who may not read
    // the test's private folder.
    std::string config = "persistence false\nuser root\nper_listener_settings true\n";
    if (logAll) {
        config += "log_type all\nlog_dest file " + LogFile() + "\n";
    }
    // `settings` goes directly after its listener line so mosquitto assigns those options to that
    // listener.
    config += "listener " + std::to_string(port_) + " 127.0.0.1\n" + settings;
    if (!second.empty()) {
        // secondPort_ stays 0 when there is no second listener; Start treats 0 as nothing to wait
        // for.
        secondPort_ = ClosedPort(true);
        config += "listener " + std::to_string(secondPort_) + " 127.0.0.1\n" + second;
    }
    WriteFile(configFile_, config);
}

MosquittoBroker::~MosquittoBroker() {
    Stop();
}

// Polls every 20 ms for up to 5 s; when a second listener is configured, both must accept. On
// timeout it collects the program's output within 500 ms and drops process_, so a later Stop does
// nothing.
bool MosquittoBroker::Start(std::string *why) {
    process_ =
        std::make_unique<ChildRun>(std::vector<std::string>{MosquittoProgram(), "-c", configFile_}, RunSettings{});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Listening(port_) && (secondPort_ == 0 || Listening(secondPort_))) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    RunOutcome outcome = process_->Finish(std::chrono::milliseconds(500));
    *why = "mosquitto did not listen on port " + std::to_string(port_) + ": " + outcome.out + outcome.err;
    process_.reset();
    return false;
}

// Repeated calls do nothing, because process_ is cleared after the first, so an explicit Stop
// followed by the destructor is fine.
void MosquittoBroker::Stop() {
    if (process_) {
        process_->Signal(SIGTERM);
        process_->Finish(std::chrono::seconds(5));
        process_.reset();
    }
}

MqttWatcher::MqttWatcher(int port, const std::string &topicFilter, const std::string &username,
                         const std::string &password)
    : filter_(topicFilter) {
    static Library library;
    // Passing `this` as user data is how the static callbacks find this watcher.
    mosq_ = mosquitto_new(nullptr, true, this);
    if (!username.empty()) {
        mosquitto_username_pw_set(mosq_, username.c_str(), password.c_str());
    }
    mosquitto_connect_callback_set(mosq_, &MqttWatcher::OnConnect);
    mosquitto_message_callback_set(mosq_, &MqttWatcher::OnMessage);
    // With a fixed 1 s reconnect delay and OnConnect subscribing on every accepted connect, the
    // subscription is restored after the broker restarts.
    mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
    EXPECT_EQ(mosquitto_connect(mosq_, "127.0.0.1", port, 30), MOSQ_ERR_SUCCESS);
    // Set before loop_start, so the callback is in place before the loop thread handles the
    // broker's replies.
    mosquitto_subscribe_callback_set(mosq_, &MqttWatcher::OnSubscribe);
    EXPECT_EQ(mosquitto_loop_start(mosq_), MOSQ_ERR_SUCCESS);
    // Messages that are not retained reach only a subscription in place.
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers an acknowledgement that arrived before the wait began; the test fails
    // if none comes within 5 s.
    EXPECT_TRUE(arrived_.wait_for(lock, std::chrono::seconds(5), [this] { return subscribed_; }))
        << "no subscription to " << filter_;
}

void MqttWatcher::OnSubscribe(mosquitto *, void *self, int, int, const int *) {
    auto *watcher = static_cast<MqttWatcher *>(self);
    std::lock_guard<std::mutex> lock(watcher->mutex_);
    watcher->subscribed_ = true;
    watcher->arrived_.notify_all();
}

MqttWatcher::~MqttWatcher() {
    mosquitto_disconnect(mosq_);
    // loop_stop with force false waits for the loop thread to end after the disconnect, so no
    // callback runs once destroy frees the client.
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
}

void MqttWatcher::OnConnect(mosquitto *mosq, void *self, int code) {
    // A code of 0 means the broker accepted the connection; the subscription uses QoS 1.
    if (code == 0) {
        mosquitto_subscribe(mosq, nullptr, static_cast<MqttWatcher *>(self)->filter_.c_str(), 1);
    }
}

void MqttWatcher::OnMessage(mosquitto *, void *self, const struct mosquitto_message *message) {
    auto *watcher = static_cast<MqttWatcher *>(self);
    // The topic and payload are copied before locking; the explicit length keeps payloads that
    // contain zero bytes intact.
    MqttMessage copy{message->topic,
                     std::string(static_cast<const char *>(message->payload), static_cast<size_t>(message->payloadlen)),
                     message->retain};
    std::lock_guard<std::mutex> lock(watcher->mutex_);
    watcher->messages_.push_back(copy);
    watcher->arrived_.notify_all();
}

// `next` survives each wakeup, so messages already rejected are not checked again. For example,
// with from = 2 and three messages recorded, only index 2 is tested before waiting, and a wakeup
// then tests index 3.
std::optional<MqttMessage> MqttWatcher::WaitFor(const std::function<bool(const MqttMessage &)> &wanted,
                                                std::chrono::milliseconds limit, size_t from) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock<std::mutex> lock(mutex_);
    for (size_t next = from;;) {
        for (; next < messages_.size(); ++next) {
            if (wanted(messages_[next])) {
                return messages_[next];
            }
        }
        // Even after the deadline passes, it returns nothing only when every recorded message has
        // been checked; a message that came just before the timeout gets one more scan. Spurious
        // wakeups only cause a rescan.
        if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout && next == messages_.size()) {
            return std::nullopt;
        }
    }
}

std::optional<MqttMessage> MqttWatcher::WaitOn(const std::string &topic,
                                               const std::function<bool(const std::string &)> &wanted,
                                               std::chrono::milliseconds limit, size_t from) {
    // Capturing by reference works because WaitFor calls the predicate only while this call is
    // running.
    return WaitFor([&](const MqttMessage &m) { return m.topic == topic && wanted(m.payload); }, limit, from);
}

size_t MqttWatcher::Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_.size();
}

std::vector<MqttMessage> MqttWatcher::Messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy taken under the lock, so the caller can read it while the loop thread keeps
    // appending.
    return messages_;
}

void MqttWatcher::Publish(const std::string &topic, const std::string &payload, bool retain) {
    EXPECT_EQ(
        mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain),
        MOSQ_ERR_SUCCESS);
}

bool MakeCertificates(const std::string &folder, std::string *why) {
    const std::string openssl = "/usr/bin/openssl";
    if (access(openssl.c_str(), X_OK) != 0) {
        *why = "openssl is not installed";
        return false;
    }
    // Builds the openssl arguments for an unencrypted P-256 key (-nodes), so the broker can read
    // it without a passphrase.
    auto newKey = [&folder](const std::string &name) {
        return std::vector<std::string>{"-newkey",
                                        "ec",
                                        "-pkeyopt",
                                        "ec_paramgen_curve:prime256v1",
                                        "-nodes",
                                        "-keyout",
                                        folder + "/" + name + ".key"};
    };
    // Creates a self-signed authority certificate valid for 2 days, named "kelomr test <name>",
    // together with its key.
    auto authority = [&](const std::string &name) {
        std::vector<std::string> step = {openssl,
                                         "req",
                                         "-x509",
                                         "-days",
                                         "2",
                                         "-subj",
                                         "/CN=kelomr test " + name,
                                         "-out",
                                         folder + "/" + name + ".crt"};
        std::vector<std::string> key = newKey(name);
        step.insert(step.end(), key.begin(), key.end());
        return step;
    };
    std::vector<std::string> request = {openssl, "req", "-subj", "/CN=127.0.0.1", "-out", folder + "/server.csr"};
    std::vector<std::string> key = newKey("server");
    request.insert(request.end(), key.begin(), key.end());
    // The IP subjectAltName is added when the authority signs, by reading server.ext, because the
    // request itself carries only the common name.
    WriteFile(folder + "/server.ext", "subjectAltName=IP:127.0.0.1\n");
    // Order matters: ca.crt and ca.key must exist before the last step signs server.csr with them.
    // -CAcreateserial also writes a serial file.
    const std::vector<std::vector<std::string>> steps = {
        authority("ca"),
        authority("other"),
        request,
        {openssl, "x509", "-req", "-in", folder + "/server.csr", "-CA", folder + "/ca.crt", "-CAkey",
         folder + "/ca.key", "-CAcreateserial", "-out", folder + "/server.crt", "-days", "2", "-extfile",
         folder + "/server.ext"},
    };
    for (const auto &step : steps) {
        RunOutcome made = RunToEnd(step);
        // Stops at the first failing step and reports its openssl subcommand (step[1]) together
        // with openssl's stderr.
        if (made.exitCode != 0) {
            *why = "openssl " + step[1] + ": " + made.err;
            return false;
        }
    }
    return true;
}
