/*
 * Runs a Sparkplug edge node's session over one mosquitto client on a thread of its own. Engine
 * calls from any thread become events in inbox_, and a write to wakeFd_ wakes the thread. Each
 * pass of Step reads the clock and the stop request, applies the waiting events, ticks the
 * session, connects when idle and due, enforces deadlines, publishes status, then polls the wake
 * descriptor and the socket. The session answers with actions, which Carry turns into mosquitto
 * calls, hook calls or log lines. wire_ moves IDLE, PENDING, CONNECTED, LEAVING, and NotSent and
 * Lost put it back to IDLE with a pause from pause_. Status and WaitFor read status_ under
 * statusMutex_.
 */
#include "host/mqtt/sparkplug_link.h"

#include <mosquitto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/mqtt/mosquitto_library.h"
#include "host/mqtt/network_thread.h"

namespace kelomr {

namespace {

using sparkplug::LogLevel;

// How often the session's Tick comes.
constexpr int64_t TICK_MS = 1000;
// The longest the thread waits without looking at the clock: the clock
// handed in may be one the thread cannot wait on.
constexpr int64_t LOOP_SLICE_MS = 250;

std::string Seconds(int64_t ms) {
    // Rounds up to whole seconds: 1500 ms gives "2 s", 1 ms gives "1 s", and 0 gives "0 s".
    return std::to_string((ms + 999) / 1000) + " s";
}

// Whether the socket's TCP connection is established, so a CONNECT may
// have gone out on it.
bool TcpUp(int fd) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    // getpeername succeeds only once the socket is connected to a peer, and a negative descriptor
    // is never up.
    return fd >= 0 && getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &size) == 0;
}

// Why a TCP connection that is not up failed.
std::string SocketError(int fd) {
    int error = 0;
    socklen_t size = sizeof error;
    // SO_ERROR holds the failed connect's error. When it cannot be read or is zero, a general text
    // stands in.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error == 0) {
        return "the connection failed";
    }
    return std::strerror(error);
}

SparkplugLink *LinkOf(void *self) {
    // mosquitto hands back the `this` given to mosquitto_new as each callback's user data.
    return static_cast<SparkplugLink *>(self);
}

} // namespace

// The eventfd is non-blocking, so Wake never blocks a producer and Wait's read never blocks the
// thread. If it cannot be made, wakeFd_ is negative and MakeClient refuses.
SparkplugLink::SparkplugLink(const SparkplugLinkSettings &settings, const sparkplug::Clock &clock,
                             SparkplugLinkHooks hooks)
    : settings_(settings), clock_(clock), hooks_(std::move(hooks)), where_(BrokerWhere(settings.login.broker)),
      wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), inbox_(settings.inboxRoom, [this] { Wake(); }) {}

std::unique_ptr<SparkplugLink> SparkplugLink::Open(const SparkplugLinkSettings &settings, sparkplug::NodeConfig node,
                                                   const sparkplug::Clock &clock, SparkplugLinkHooks hooks,
                                                   std::string *why) {
    // The library is set up before any client is made.
    UseMosquittoLibrary();
    std::unique_ptr<SparkplugLink> link(new SparkplugLink(settings, clock, std::move(hooks)));
    // The session comes first. If it or the client cannot be made, *why holds the reason and the
    // partly built link is destroyed.
    link->session_ = sparkplug::Session::Create(std::move(node), clock, why);
    if (!link->session_ || !link->MakeClient(why)) {
        return nullptr;
    }
    return link;
}

bool SparkplugLink::MakeClient(std::string *why) {
    if (wakeFd_ < 0) {
        *why = "cannot make the Sparkplug link's wake-up descriptor: " + std::string(std::strerror(errno));
        return false;
    }
    const std::string &id = settings_.login.clientId;
    // A clean session: the broker keeps nothing of a node between its
    // connections, and each CONNECT's will is the only one.
    client_ = mosquitto_new(id.empty() ? nullptr : id.c_str(), true, this);
    // A null client leaves the reason in errno, which is read here.
    if (client_ == nullptr) {
        *why = "cannot make an MQTT client: " + std::string(std::strerror(errno));
        return false;
    }
    mosquitto_connect_callback_set(client_, &SparkplugLink::OnConnect);
    mosquitto_disconnect_callback_set(client_, &SparkplugLink::OnDisconnect);
    mosquitto_message_callback_set(client_, &SparkplugLink::OnMessage);
    mosquitto_log_callback_set(client_, &SparkplugLink::OnLibraryLog);
    // The login settings are applied last, and their failure is the failure of MakeClient.
    return ApplyBrokerLogin(client_, settings_.login, why);
}

SparkplugLink::~SparkplugLink() {
    // The thread is stopped and joined before the client and descriptor it uses are destroyed.
    Stop();
    if (client_ != nullptr) {
        mosquitto_destroy(client_);
    }
    if (wakeFd_ >= 0) {
        close(wakeFd_);
    }
}

void SparkplugLink::Start() {
    // Once a stop was asked, Start makes no thread; a second Start while the thread runs does
    // nothing.
    if (!thread_.joinable() && !stopAsked_) {
        thread_ = StartNetworkThread([this] { Run(); });
    }
}

bool SparkplugLink::DeviceUp(std::string device, std::vector<sparkplug::Reading> readings) {
    return Put(DeviceUpEvent{std::move(device), std::move(readings)});
}

bool SparkplugLink::DeviceDown(std::string device, std::string reason) {
    return Put(DeviceDownEvent{std::move(device), std::move(reason)});
}

bool SparkplugLink::Readings(std::string device, std::vector<sparkplug::Reading> readings) {
    return Put(ReadingsEvent{std::move(device), std::move(readings)});
}

bool SparkplugLink::WriteFailed(std::string device, std::string metric, std::string reason) {
    return Put(WriteFailedEvent{std::move(device), std::move(metric), std::move(reason)});
}

bool SparkplugLink::Put(NodeEvent event) {
    // On the link's own thread, such as from a hook called by Carry, Put must not wait for room
    // that only this thread can make. Until Run records its id, no caller matches it and every
    // caller may wait.
    return inbox_.Put(std::move(event), std::this_thread::get_id() != linkThread_.load());
}

void SparkplugLink::Stop() {
    // Closed first: once the thread sees the stop, nothing more can arrive
    // behind the events it takes.
    inbox_.Close();
    stopAsked_ = true;
    // Wakes the poll so the thread sees the stop at once instead of after its slice.
    Wake();
    // From a hook, on the link's thread, the stop is only asked for.
    if (std::this_thread::get_id() != linkThread_.load() && thread_.joinable()) {
        // Joined only from another thread; a join from the link thread would wait on itself.
        thread_.join();
    }
}

SparkplugLinkStatus SparkplugLink::Status() const {
    std::lock_guard<std::mutex> lock(statusMutex_);
    return status_;
}

bool SparkplugLink::WaitFor(const std::function<bool(const SparkplugLinkStatus &)> &wanted,
                            std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(statusMutex_);
    // Returns the predicate's value when the wait ends: true as soon as the status is as wanted,
    // false if the limit passes first.
    return statusChanged_.wait_for(lock, limit, [&] { return wanted(status_); });
}

void SparkplugLink::Wake() {
    const uint64_t one = 1;
    // A full counter wakes the thread as well as one more would.
    [[maybe_unused]] ssize_t written = write(wakeFd_, &one, sizeof one);
}

void SparkplugLink::Run() {
    // Recorded first, so that Put and Stop called from hooks on this thread know it.
    linkThread_ = std::this_thread::get_id();
    // The first tick and the first attempt are both due at once.
    nextTickMs_ = clock_.SteadyMs();
    nextAttemptMs_ = nextTickMs_;
    try {
        Step();
    } catch (const std::exception &error) {
        Log(LogLevel::ERROR, std::string("the Sparkplug link stopped: ") + error.what());
    }
    // Producers waiting for room must not wait for a thread that is gone.
    inbox_.Close();
    // The final status says ended and that no attempt will come, and notify_all releases any
    // WaitFor.
    std::lock_guard<std::mutex> lock(statusMutex_);
    status_.connected = false;
    status_.nextAttemptMs = -1;
    status_.ended = true;
    statusChanged_.notify_all();
}

void SparkplugLink::Step() {
    for (;;) {
        // The time and the stop are read before the events are taken: what
        // was put before either changed is taken before anything they lead
        // to, and once the stop is seen the inbox is closed.
        const int64_t now = clock_.SteadyMs();
        const bool stopAsked = stopAsked_;
        TakeEvents();
        // stopping_ latches, so the session's Stop runs only once.
        if (stopAsked && !stopping_) {
            stopping_ = true;
            Carry(session_->Stop());
        }
        // Notices a socket that went away outside mosquitto_loop, such as during the actions just
        // carried, when there is no loop error to report.
        CheckEnded(MOSQ_ERR_SUCCESS);
        if (now >= nextTickMs_) {
            // The next tick is set from now, so a late pass makes one tick and missed ones are not
            // replayed.
            nextTickMs_ = now + TICK_MS;
            Carry(session_->Tick());
        }
        // A connection is tried only when idle, not stopping and due.
        if (!stopping_ && wire_ == Wire::IDLE && now >= nextAttemptMs_) {
            Attempt();
        }
        CheckDeadlines(now);
        PublishStatus();
        // While LEAVING the loop keeps going until the leave ends or its deadline passes; in every
        // other case a stop returns here.
        if (stopping_ && wire_ != Wire::LEAVING) {
            return;
        }
        Service(Wait());
    }
}

void SparkplugLink::TakeEvents() {
    for (NodeEvent &event : inbox_.TakeAll()) {
        // An event that throws is logged and skipped, and the events after it are still applied.
        try {
            Apply(event);
        } catch (const std::exception &error) {
            Log(LogLevel::ERROR, std::string("an event of the engine was lost: ") + error.what());
        }
    }
}

void SparkplugLink::Apply(NodeEvent &event) {
    if (auto *up = std::get_if<DeviceUpEvent>(&event)) {
        Carry(session_->DeviceUp(up->device, up->readings));
    } else if (auto *down = std::get_if<DeviceDownEvent>(&event)) {
        Carry(session_->DeviceDown(down->device, down->reason));
    } else if (auto *readings = std::get_if<ReadingsEvent>(&event)) {
        Carry(session_->Readings(readings->device, readings->readings));
    } else if (auto *failed = std::get_if<WriteFailedEvent>(&event)) {
        Carry(session_->WriteFailed(failed->device, failed->metric, failed->reason));
    }
}

void SparkplugLink::Carry(const sparkplug::Actions &actions) {
    for (const sparkplug::Action &action : actions) {
        if (const auto *subscribe = std::get_if<sparkplug::Subscribe>(&action)) {
            // A subscription that fails is logged and not tried again on this connection.
            const int code = mosquitto_subscribe(client_, nullptr, subscribe->topic.c_str(), subscribe->qos);
            if (code != MOSQ_ERR_SUCCESS) {
                Log(LogLevel::ERROR, "cannot subscribe to " + subscribe->topic + ": " + MosquittoErrorText(code) +
                                         "; commands on it do not reach this node until it reconnects");
            }
        } else if (const auto *publish = std::get_if<sparkplug::Publish>(&action)) {
            // Published with the action's QoS and retain flag; no message id is asked for.
            const int code =
                mosquitto_publish(client_, nullptr, publish->topic.c_str(), static_cast<int>(publish->payload.size()),
                                  publish->payload.data(), publish->qos, publish->retain);
            if (code != MOSQ_ERR_SUCCESS) {
                Log(LogLevel::WARNING, publish->topic + " not published: " + MosquittoErrorText(code));
            }
        } else if (std::holds_alternative<sparkplug::Disconnect>(action)) {
            // The session's Disconnect becomes Leave, which decides by wire_ whether anything has
            // to go to the broker.
            Leave();
        } else if (const auto *write = std::get_if<sparkplug::WriteRequest>(&action)) {
            // Without a write hook the write is answered as failed through the session, and the
            // actions that answer gives are carried at once.
            if (hooks_.write) {
                hooks_.write(*write);
            } else {
                Carry(session_->WriteFailed(write->device, write->metric, "this node hands writes to no engine"));
            }
        } else if (const auto *text = std::get_if<sparkplug::LogText>(&action)) {
            Log(text->level, text->text);
        }
    }
}

void SparkplugLink::Log(LogLevel level, const std::string &text) {
    if (hooks_.log) {
        hooks_.log(level, text);
    }
}

void SparkplugLink::Attempt() {
    // Each attempt starts with no disconnect code and no library text, so EndReason reports only
    // this attempt's trouble.
    ++attempts_;
    tcpUp_ = false;
    disconnectCode_ = 0;
    libraryTrouble_.clear();
    // The session's actions for connecting are carried, and its will is set before the CONNECT
    // that must carry it.
    const sparkplug::Session::Connecting connecting = session_->AboutToConnect();
    Carry(connecting.actions);
    const sparkplug::Will &will = connecting.will;
    int code = mosquitto_will_set(client_, will.topic.c_str(), static_cast<int>(will.payload.size()),
                                  will.payload.data(), will.qos, will.retain);
    if (code == MOSQ_ERR_SUCCESS) {
        errno = 0;
        code = mosquitto_connect_async(client_, settings_.login.broker.host.c_str(), settings_.login.broker.port,
                                       settings_.keepAliveSeconds);
    }
    if (code != MOSQ_ERR_SUCCESS) {
        // A failure here means nothing reached the broker, so the session is told no CONNECT was
        // sent.
        NotSent("broker " + where_ + " not reached: " + EndReason(code));
        return;
    }
    wire_ = Wire::PENDING;
    // The CONNACK must come within connectLimitMs, or CheckDeadlines ends the attempt.
    deadlineMs_ = clock_.SteadyMs() + settings_.connectLimitMs;
    // On loopback the connection is up at once, and the CONNECT written.
    tcpUp_ = TcpUp(mosquitto_socket(client_));
}

void SparkplugLink::Leave() {
    // A DISCONNECT is sent only when a CONNECT may already have reached the broker. PENDING
    // without TCP just goes IDLE; nextAttemptMs_ keeps its passed value, so unless stopping the
    // next pass connects again.
    if (wire_ == Wire::CONNECTED || (wire_ == Wire::PENDING && tcpUp_)) {
        // The death certificate is queued before the DISCONNECT, so it
        // leaves first; the connection ends once both are written.
        mosquitto_disconnect(client_);
        wire_ = Wire::LEAVING;
        deadlineMs_ = clock_.SteadyMs() + settings_.leaveLimitMs;
    } else if (wire_ == Wire::PENDING) {
        // No TCP connection yet: nothing reached the broker.
        wire_ = Wire::IDLE;
    }
}

void SparkplugLink::CheckDeadlines(int64_t now) {
    // With TCP up a CONNECT may have gone out, so the session counts it as a lost connection;
    // without TCP it counts as not sent.
    if (wire_ == Wire::PENDING && now >= deadlineMs_) {
        const std::string limit = Seconds(settings_.connectLimitMs);
        if (tcpUp_) {
            mosquitto_disconnect(client_);
            Lost("broker " + where_ + " sent no CONNACK within " + limit, true);
        } else {
            NotSent("broker " + where_ + " did not answer within " + limit);
        }
    } else if (wire_ == Wire::LEAVING && now >= deadlineMs_) {
        Log(LogLevel::WARNING, "broker " + where_ + " did not take the DISCONNECT within " +
                                   Seconds(settings_.leaveLimitMs) +
                                   "; the connection is dropped, and the broker publishes the will (NDEATH) instead");
        // The leave's deadline passed: the link goes idle and may connect again at once.
        wire_ = Wire::IDLE;
        Retry(0);
    }
}

short SparkplugLink::Wait() {
    // A descriptor of -1 is ignored by poll, so an idle link or one without a socket waits only on
    // the wake descriptor.
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {-1, 0, 0}};
    const int fd = mosquitto_socket(client_);
    if (wire_ != Wire::IDLE && fd >= 0) {
        fds[1].fd = fd;
        // POLLOUT is asked for while a non-blocking connect is still in progress, to learn when it
        // ends, or when the library has bytes to write.
        fds[1].events = static_cast<short>(POLLIN | (!tcpUp_ || mosquitto_want_write(client_) ? POLLOUT : 0));
    }
    const int64_t now = clock_.SteadyMs();
    // The wait is the least of the slice, the next tick and, when idle, the next attempt or, when
    // not idle, the deadline. A tick due in 600 ms and a deadline in 100 ms give 100 ms, and a
    // time already passed gives 0.
    int64_t wait = std::min(LOOP_SLICE_MS, nextTickMs_ - now);
    if (wire_ == Wire::IDLE && !stopping_) {
        wait = std::min(wait, nextAttemptMs_ - now);
    } else if (wire_ != Wire::IDLE) {
        wait = std::min(wait, deadlineMs_ - now);
    }
    // A timeout or a failed poll reports no socket events.
    if (poll(fds, 2, static_cast<int>(std::max<int64_t>(wait, 0))) <= 0) {
        return 0;
    }
    if ((fds[0].revents & POLLIN) != 0) {
        uint64_t count = 0;
        // Reading empties the eventfd's counter, so the next poll blocks again until another Wake.
        [[maybe_unused]] ssize_t got = read(wakeFd_, &count, sizeof count);
    }
    return fds[1].revents;
}

void SparkplugLink::Service(short events) {
    const int fd = mosquitto_socket(client_);
    if (wire_ == Wire::IDLE || fd < 0) {
        return;
    }
    if (!tcpUp_) {
        // No event while TCP is not up means the connect is still in progress.
        if (events == 0) {
            return;
        }
        // Checked before the library may write: if the TCP connection
        // failed, no CONNECT went out.
        if (!TcpUp(fd)) {
            NotSent("broker " + where_ + " not reached: " + SocketError(fd));
            return;
        }
        tcpUp_ = true;
    }
    // One mosquitto_loop pass with no timeout reads and writes what the socket allows and runs the
    // callbacks on this thread. Its code goes to CheckEnded.
    CheckEnded(mosquitto_loop(client_, 0, 1));
}

void SparkplugLink::CheckEnded(int loopCode) {
    // Acts only when a connection was in use and the library's socket is gone.
    if (wire_ == Wire::IDLE || mosquitto_socket(client_) >= 0) {
        return;
    }
    const std::string reason = EndReason(loopCode);
    switch (wire_) {
    case Wire::PENDING:
        // A TLS handshake that failed carried no CONNECT.
        if (loopCode == MOSQ_ERR_TLS || !tcpUp_) {
            NotSent("broker " + where_ + " not reached: " + reason);
        } else {
            Lost("broker " + where_ + " closed the connection before its CONNACK (" + reason + ")", true);
        }
        break;
    case Wire::CONNECTED:
        // A lost connection that had been accepted is logged at INFO, unlike a failed attempt.
        Lost("broker " + where_ + ": " + reason, false);
        break;
    case Wire::LEAVING:
        // Going IDLE first makes the retry below an immediate connect.
        wire_ = Wire::IDLE;
        // Left on purpose (the primary host went offline): connect again
        // at once, with the next bdSeq.
        Retry(0);
        break;
    case Wire::IDLE:
        break;
    }
}

std::string SparkplugLink::EndReason(int loopCode) const {
    // The loop's code comes first, then the code the disconnect callback stored. If both are
    // success, the text says only that the connection was closed.
    const int code = loopCode != MOSQ_ERR_SUCCESS ? loopCode : disconnectCode_;
    std::string text = code != MOSQ_ERR_SUCCESS ? MosquittoErrorText(code) : "the connection was closed";
    if (!libraryTrouble_.empty()) {
        text += " (" + libraryTrouble_ + ")";
    }
    if (code == MOSQ_ERR_TLS) {
        text += "; check --cafile and that the broker's certificate names the host of --broker";
    }
    return text;
}

void SparkplugLink::NotSent(const std::string &reason) {
    wire_ = Wire::IDLE;
    // The session learns that no CONNECT went out, and the pause before the next try grows.
    Carry(session_->ConnectNotSent(reason));
    const int64_t pause = pause_.Next();
    Log(LogLevel::WARNING, reason + "; trying again in " + Seconds(pause));
    Retry(pause);
}

void SparkplugLink::Lost(const std::string &reason, bool attemptFailed) {
    wire_ = Wire::IDLE;
    // The session learns that the connection, or the attempt at one, is lost; the pause before the
    // next try grows.
    Carry(session_->ConnectionLost(reason));
    const int64_t pause = pause_.Next();
    Log(attemptFailed ? LogLevel::WARNING : LogLevel::INFO, "trying broker " + where_ + " again in " + Seconds(pause));
    Retry(pause);
}

void SparkplugLink::Retry(int64_t pauseMs) {
    // The next attempt is due pauseMs after now.
    nextAttemptMs_ = clock_.SteadyMs() + pauseMs;
}

void SparkplugLink::PublishStatus() {
    std::lock_guard<std::mutex> lock(statusMutex_);
    status_.connected = wire_ == Wire::CONNECTED;
    status_.bdSeq = session_->BdSeq();
    status_.attempts = attempts_;
    status_.connections = connections_;
    // -1 when no attempt is waiting: while a connection is in use, or once the link is stopping.
    status_.nextAttemptMs = wire_ == Wire::IDLE && !stopping_ ? nextAttemptMs_ : -1;
    statusChanged_.notify_all();
}

void SparkplugLink::OnConnect(mosquitto *, void *self, int code) {
    Guarded([&] {
        SparkplugLink *link = LinkOf(self);
        // Calls that come when no attempt is PENDING, such as one after its deadline ended it, are
        // ignored.
        if (link->wire_ != Wire::PENDING) {
            return;
        }
        // A CONNACK proves TCP was up. A refusal is handled as a failed attempt, so the pause
        // grows.
        link->tcpUp_ = true;
        if (code != 0) {
            const std::string refusal = RefusalText(link->where_, code);
            link->Log(LogLevel::ERROR, refusal);
            link->Lost(refusal, true);
            return;
        }
        link->wire_ = Wire::CONNECTED;
        // Only an accepted connection resets the pause and counts in connections_.
        link->pause_.Reset();
        ++link->connections_;
        link->Log(LogLevel::INFO,
                  "connected to broker " + link->where_ + " with bdSeq " + std::to_string(link->session_->BdSeq()));
        // The session's actions for the new connection are carried at once, on this thread.
        link->Carry(link->session_->Connected());
    });
}

void SparkplugLink::OnDisconnect(mosquitto *, void *self, int code) {
    // Only stored here; EndReason uses it when the loop itself reported no error.
    LinkOf(self)->disconnectCode_ = code;
}

void SparkplugLink::OnMessage(mosquitto *, void *self, const mosquitto_message *message) {
    Guarded([&] {
        SparkplugLink *link = LinkOf(self);
        // Messages are handed to the session only while CONNECTED, and only when they have a topic
        // and a non-negative length.
        if (link->wire_ != Wire::CONNECTED || message == nullptr || message->topic == nullptr ||
            message->payloadlen < 0) {
            return;
        }
        link->Carry(link->session_->MessageArrived(message->topic, static_cast<const uint8_t *>(message->payload),
                                                   static_cast<size_t>(message->payloadlen)));
    });
}

void SparkplugLink::OnLibraryLog(mosquitto *, void *self, int level, const char *text) {
    Guarded([&] {
        SparkplugLink *link = LinkOf(self);
        // The first error of an attempt says most: a TLS handshake's reason.
        if ((level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)) != 0 && text != nullptr && link->libraryTrouble_.empty()) {
            link->libraryTrouble_ = text;
        }
    });
}

} // namespace kelomr
