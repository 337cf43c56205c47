/*
 * Runs one mosquitto client on its own network thread and lets the poll thread publish through it,
 * under two locks: sendMutex_ orders what is handed to the library, and mutex_ guards the shared
 * flags, queues and the condition variable changed_. Open configures the client and only then
 * starts Run. Run connects, drives mosquitto_loop and, after each pass, sends the due status and
 * waiting set results. When a connection fails, it waits a growing pause and reconnects. The
 * library's callbacks run on that thread: they set connected_, count acknowledgements against the
 * publish window, and queue set requests with a reserved place for their result. Close seals the
 * link, publishes offline, waits for its acknowledgement and then ends the thread.
 */
#include "host/mqtt/mqtt_link.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "host/mqtt/mosquitto_library.h"
#include "host/mqtt/mqtt_writes.h"
#include "host/mqtt/network_thread.h"
#include "host/mqtt/reconnect_pause.h"

namespace kelomr {

namespace {

// Every publish and the subscription use QoS 1, so each message sent stays counted in
// unacknowledged_ until its acknowledgement reaches OnPublish.
constexpr int QOS = 1;
constexpr int KEEP_ALIVE_SECONDS = 30;
// Longest time one mosquitto_loop pass blocks, so Run checks stopping_ and sends waiting results
// at least this often.
constexpr int LOOP_WAIT_MS = 100;
// How long a disconnect asked for may take to be written out.
constexpr auto DISCONNECT_WAIT = std::chrono::seconds(1);
// Notices not yet taken by TakeNotices beyond this many push out the oldest.
constexpr size_t NOTICES_KEPT = 16;

} // namespace

// Only copies the settings; the client itself is made by Configure.
MqttLink::MqttLink(const BrokerLogin &login, const Topics &topics, size_t publishWindow, const Clock &clock)
    : login_(login), topics_(topics), publishWindow_(publishWindow), clock_(clock), where_(BrokerWhere(login.broker)) {}

std::unique_ptr<MqttLink> MqttLink::Open(const BrokerLogin &login, const Topics &topics, size_t publishWindow,
                                         std::string *error, const Clock &clock) {
    UseMosquittoLibrary();
    // Made with new because the constructor is private.
    std::unique_ptr<MqttLink> link(new MqttLink(login, topics, publishWindow, clock));
    if (!link->Configure(error)) {
        return nullptr;
    }
    // The lambda holds a raw pointer, so the link must outlive the thread; the destructor and
    // Close join it before the link goes.
    link->thread_ = StartNetworkThread([raw = link.get()] { raw->Run(); });
    return link;
}

bool MqttLink::Configure(std::string *error) {
    // A clean session, with this as the user data that every callback casts back from its self
    // argument.
    mosq_ = mosquitto_new(login_.clientId.c_str(), true, this);
    if (mosq_ == nullptr) {
        *error = "cannot make an MQTT client: " + std::string(std::strerror(errno));
        return false;
    }
    mosquitto_threaded_set(mosq_, true);
    // The whole window may be in flight; the library's own limit (20) would
    // hold the rest back and slow every message to a broker far away.
    mosquitto_int_option(mosq_, MOSQ_OPT_SEND_MAXIMUM, static_cast<int>(std::min<size_t>(publishWindow_ + 1, 65535)));
    mosquitto_connect_callback_set(mosq_, &MqttLink::OnConnect);
    mosquitto_disconnect_callback_set(mosq_, &MqttLink::OnDisconnect);
    mosquitto_publish_callback_set(mosq_, &MqttLink::OnPublish);
    mosquitto_message_callback_set(mosq_, &MqttLink::OnMessage);
    // Registered as a retained last will on the status topic, so the broker publishes offline
    // itself when the connection ends without a clean disconnect.
    const char *offline = "offline";
    int code =
        mosquitto_will_set(mosq_, topics_.Status().c_str(), static_cast<int>(std::strlen(offline)), offline, QOS, true);
    if (code != MOSQ_ERR_SUCCESS) {
        *error = "cannot set up the MQTT client: " + MosquittoErrorText(code);
        return false;
    }
    return ApplyBrokerLogin(mosq_, login_, error);
}

// Stops the thread without publishing offline: stopping_ and the notify wake WaitUntil, and
// mosquitto_disconnect lets Run see the connection gone or reach its one-second deadline.
MqttLink::~MqttLink() {
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        mosquitto_disconnect(mosq_);
        thread_.join();
    }
    // Null only when mosquitto_new failed in Configure.
    if (mosq_ != nullptr) {
        mosquitto_destroy(mosq_);
    }
}

void MqttLink::Run() {
    // This first code is only looked at inside the loop, so a failed first attempt takes the same
    // pause and retry as a lost connection.
    int code = mosquitto_connect_async(mosq_, login_.broker.host.c_str(), login_.broker.port, KEEP_ALIVE_SECONDS);
    ReconnectPause pause;
    // Set at the first pass that sees stopping_, giving a disconnect up to DISCONNECT_WAIT to be
    // written.
    std::optional<SteadyTime> quitBy;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_ && !quitBy) {
                quitBy = clock_.Now() + DISCONNECT_WAIT;
            }
            // A disconnect asked for is written out before the thread ends.
            if (stopping_ && (abandon_ || !connected_ || clock_.Now() > *quitBy)) {
                return;
            }
            // Each accepted connection starts the next outage again from the first pause.
            if (acceptedSinceRetry_) {
                acceptedSinceRetry_ = false;
                pause.Reset();
            }
        }
        // Any failure of mosquitto_loop, a dropped connection included, leaves code non-success
        // and takes the next pass to the reconnect branch.
        if (code == MOSQ_ERR_SUCCESS) {
            code = mosquitto_loop(mosq_, LOOP_WAIT_MS, 1);
            // Sending after each loop pass lets the status and waiting results go out even when
            // the poll thread publishes nothing.
            Guarded([this] { SendWaiting(); });
            continue;
        }
        // Cleared at once so that Publish and SendWaitingHeld stop handing messages to the
        // library.
        connected_ = false;
        std::string trouble = MosquittoErrorText(code);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A stop during a failed attempt ends the thread at once: there is no connection for a
            // disconnect to be written on.
            if (stopping_) {
                return;
            }
        }
        // A refusal was told with its reason when the broker gave it.
        if (code != MOSQ_ERR_CONN_REFUSED && code != MOSQ_ERR_AUTH) {
            Notice("broker " + where_ + " not reached (" + trouble + "); trying again, every " +
                   std::to_string(ReconnectPause::LONGEST_MS / 1000) + " s at the longest, while polling goes on");
        }
        // A stop during the pause wakes WaitUntil; the reconnect below is still issued, but the
        // next pass returns because connected_ is false.
        WaitUntil(clock_.Now() + std::chrono::milliseconds(pause.Next()));
        code = mosquitto_reconnect_async(mosq_);
    }
}

// Rereads the clock after every wakeup, so notifications for other changes and spurious wakeups
// only shorten each wait, never the whole pause.
void MqttLink::WaitUntil(SteadyTime nextTry) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (SteadyTime now = clock_.Now(); !stopping_ && now < nextTry; now = clock_.Now()) {
        changed_.wait_for(lock, nextTry - now);
    }
}

void MqttLink::Notice(const std::string &text) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A broker that stays away is told once, not at every retry.
    if (text == lastTrouble_) {
        return;
    }
    // A different notice in between, such as connected, lets the same trouble be told again later.
    lastTrouble_ = text;
    // With 16 kept and none taken, the 17th notice drops the first.
    if (notices_.size() >= NOTICES_KEPT) {
        notices_.pop_front();
    }
    notices_.push_back(text);
}

// A nonzero code is the broker's refusal, reported through RefusalText; nothing else changes then.
void MqttLink::OnConnect(mosquitto *mosq, void *self, int code) {
    Guarded([&] {
        auto *link = static_cast<MqttLink *>(self);
        if (code != 0) {
            link->Notice(RefusalText(link->where_, code));
            return;
        }
        // The window is not emptied: the library sends what is still
        // unacknowledged again, and its acknowledgements come as usual.
        link->connected_ = true;
        link->everConnected_ = true;
        // Subscribed again at every connection, since with a clean session the broker keeps no
        // subscription.
        mosquitto_subscribe(mosq, nullptr, link->topics_.AllSets().c_str(), QOS);
        {
            std::lock_guard<std::mutex> lock(link->mutex_);
            // fresh_ makes the publisher resend every topic, statusDue_ sends online ahead of
            // results, and acceptedSinceRetry_ resets Run's pause.
            link->fresh_ = true;
            link->acceptedSinceRetry_ = true;
            link->statusDue_ = true;
        }
        link->changed_.notify_all();
        link->Notice("connected to broker " + link->where_ + "; status online");
    });
}

void MqttLink::OnDisconnect(mosquitto *, void *self, int code) {
    Guarded([&] {
        auto *link = static_cast<MqttLink *>(self);
        // The exchange reports a lost connection only when this callback ended a live one, so a
        // drop Run already cleared, or one after a refused connect, is not told.
        bool wasConnected = link->connected_.exchange(false);
        if (code != 0 && wasConnected) {
            link->Notice("lost broker " + link->where_ + " (" + MosquittoErrorText(code) +
                         "); reconnecting, and keeping only the latest value of each tag meanwhile");
        }
        // Wakes Close's wait for the offline acknowledgement and any WaitForChange.
        link->changed_.notify_all();
    });
}

void MqttLink::OnPublish(mosquitto *, void *self, int mid) {
    Guarded([&] {
        auto *link = static_cast<MqttLink *>(self);
        // Atomic, so it is decremented outside mutex_; a message resent after a reconnect is
        // acknowledged here too, keeping the window count right.
        --link->unacknowledged_;
        std::lock_guard<std::mutex> lock(link->mutex_);
        // Only the latest id is kept; Close relies on offline, sent last, being acknowledged last.
        link->acknowledgedMid_ = mid;
        link->changed_.notify_all();
    });
}

void MqttLink::OnMessage(mosquitto *, void *self, const mosquitto_message *message) {
    Guarded([&] {
        auto *link = static_cast<MqttLink *>(self);
        if (message == nullptr || message->topic == nullptr) {
            return;
        }
        // Topics that are not a tag's set topic are ignored.
        std::optional<std::string> tag = link->topics_.TagOfSet(message->topic);
        if (tag) {
            link->TakeSet(*tag, *message);
        }
    });
}

// Called on the network thread. A request that cannot be queued is refused
// here, its result queued like any other, or counted when even that has no
// room, so it is never lost without a word.
void MqttLink::TakeSet(const std::string &tag, const mosquitto_message &message) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string refusal;
    // The checks run in this order, so a stopping link refuses before size or room is looked at.
    if (closing_) {
        refusal = "kelomr mqtt is stopping; nothing was written";
    } else if (message.payloadlen < 0 || static_cast<size_t>(message.payloadlen) > LARGEST_SET_PAYLOAD) {
        refusal = "the value has more than " + std::to_string(LARGEST_SET_PAYLOAD) + " bytes; nothing was written";
    } else if (sets_.size() >= SET_QUEUE_ROOM) {
        refusal = std::to_string(SET_QUEUE_ROOM) +
                  " writes are waiting already (the controller answers slowly); nothing was written, send it again "
                  "later";
    } else if (!results_.Reserve()) {
        refusal = "the broker has not yet taken the results of " + std::to_string(RESULT_ROOM) +
                  " earlier writes; nothing was written, send it again later";
    } else {
        // A null payload, an empty message, becomes an empty string.
        const char *bytes = static_cast<const char *>(message.payload);
        sets_.push_back(
            {tag, std::string(bytes, bytes == nullptr ? 0 : static_cast<size_t>(message.payloadlen)), message.retain});
        return;
    }
    // When even the refusal finds no room Put counts it as lost, and statusDue_ makes the next
    // status carry the new lost count.
    if (!results_.Put({tag, SetResultPayload("refused", refusal)})) {
        statusDue_ = true;
    }
}

// The status and waiting results are sent first under the same sendMutex_, so a value gets the
// window only after they all went or the window filled.
bool MqttLink::Publish(const std::string &topic, const std::string &payload, bool retain) {
    std::lock_guard<std::mutex> sending(sendMutex_);
    SendWaitingHeld();
    // With a window of 8 and 8 unacknowledged, the value is refused and the caller keeps it as its
    // latest.
    if (!connected_ || unacknowledged_ >= static_cast<long>(publishWindow_)) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (sealed_) {
            return false;
        }
    }
    return SendCounted(topic, payload, retain, nullptr);
}

// Every message that goes out is counted until the broker acknowledges it,
// so the window holds whatever was sent. Counted first: the acknowledgement
// may come before the library returns.
bool MqttLink::SendCounted(const std::string &topic, const std::string &payload, bool retain, int *mid) {
    ++unacknowledged_;
    if (mosquitto_publish(mosq_, mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), QOS, retain) !=
        MOSQ_ERR_SUCCESS) {
        // Undone when the library refused the message, since no acknowledgement will come for it.
        --unacknowledged_;
        return false;
    }
    return true;
}

// One lost gives "online; 1 set result lost", three give "online; 3 set results lost".
std::string MqttLink::StatusText() const {
    size_t lost = results_.Lost();
    return lost == 0 ? "online" : "online; " + std::to_string(lost) + " set result" + (lost == 1 ? "" : "s") + " lost";
}

void MqttLink::SendWaiting() {
    std::lock_guard<std::mutex> sending(sendMutex_);
    SendWaitingHeld();
}

// Each pass takes one message under mutex_ and sends it with mutex_ released, so the network
// thread's callbacks are not held up while the library is called.
void MqttLink::SendWaitingHeld() {
    while (connected_ && unacknowledged_ < static_cast<long>(publishWindow_)) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (sealed_) {
            return;
        }
        if (statusDue_) {
            statusDue_ = false;
            std::string status = StatusText();
            lock.unlock();
            // A failed send makes the status due again and ends the pass; the next loop pass or
            // Publish retries it.
            if (!SendCounted(topics_.Status(), status, true, nullptr)) {
                std::lock_guard<std::mutex> again(mutex_);
                statusDue_ = true;
                return;
            }
            continue;
        }
        std::optional<SetResult> result = results_.Take();
        lock.unlock();
        if (!result) {
            return;
        }
        if (!SendCounted(topics_.SetResult(result->tag), result->payload, false, nullptr)) {
            std::lock_guard<std::mutex> again(mutex_);
            // GiveBack puts it at the front, so results still leave in the order they were queued.
            results_.GiveBack(std::move(*result));
            return;
        }
    }
}

// Tries to send at once rather than waiting for the next loop pass.
void MqttLink::Answer(const std::string &tag, const std::string &payload) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        results_.PutReserved({tag, payload});
    }
    SendWaiting();
}

// From now on TakeSet refuses every request; those already queued stay for TakeSets.
void MqttLink::StopTakingSets() {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
}

size_t MqttLink::LostResults() {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_.Lost();
}

// True only while connected with nothing in flight or waiting: no unacknowledged message, set
// request, queued result or due status.
bool MqttLink::Settled() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connected_ && unacknowledged_ == 0 && sets_.empty() && results_.Empty() && !statusDue_;
}

// May return early on any notify or spuriously; callers recheck what they wait for.
void MqttLink::WaitForChange(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, wait);
}

// Reports a new connection once, clearing the flag.
bool MqttLink::TakeFreshConnection() {
    std::lock_guard<std::mutex> lock(mutex_);
    bool fresh = fresh_;
    fresh_ = false;
    return fresh;
}

// Empties the queue, so each request is handed out once; its result place stays reserved until
// Answer.
std::vector<SetMessage> MqttLink::TakeSets() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<SetMessage> sets(sets_.begin(), sets_.end());
    sets_.clear();
    return sets;
}

std::vector<std::string> MqttLink::TakeNotices() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> notices(notices_.begin(), notices_.end());
    notices_.clear();
    return notices;
}

// sealed_ is set under sendMutex_, so a Publish or SendWaiting already choosing a message cannot
// send after offline; Abandon counts the unsent results as lost.
void MqttLink::Close(const std::string &offline, std::chrono::milliseconds wait) {
    bool delivered = false;
    int mid = 0;
    bool sent = false;
    {
        // Nothing goes out after offline, which would otherwise stay the
        // status the broker keeps.
        std::lock_guard<std::mutex> sending(sendMutex_);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sealed_ = true;
            results_.Abandon();
        }
        // mid receives the library's id for offline, compared with acknowledgedMid_ below.
        sent = connected_ && SendCounted(topics_.Status(), offline, true, &mid);
    }
    if (sent) {
        // The broker acknowledges in the order it received, so offline,
        // sent last, is acknowledged last.
        std::unique_lock<std::mutex> lock(mutex_);
        // Ends early when the connection drops, since no acknowledgement can come then.
        changed_.wait_for(lock, wait, [this, mid] { return acknowledgedMid_ == mid || !connected_; });
        delivered = acknowledgedMid_ == mid;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // Without a clean disconnect the broker sends the last will, so
        // offline is said even when the broker did not take it from us.
        abandon_ = !delivered;
    }
    changed_.notify_all();
    if (delivered) {
        // The disconnect is clean only after delivery; otherwise Run returns at once through
        // abandon_, and the broker's last will says offline.
        mosquitto_disconnect(mosq_);
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

} // namespace kelomr
