#include "host/mqtt/mqtt_topics.h"
#include "host/engine/refusal.h"

#include <cstdio>
#include <cstdlib>

namespace kelomr {

namespace {

bool ParsePort(const std::string &text, int *port) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    long number = std::strtol(text.c_str(), nullptr, 10);
    *port = static_cast<int>(number);
    return number >= 1 && number <= 65535;
}

} // namespace

bool ParseBrokerUrl(const std::string &url, BrokerAddress *address, std::string *why) {
    const std::string usage = "; write mqtt://HOST[:PORT] or mqtts://HOST[:PORT], for example mqtt://localhost:1883";
    *address = BrokerAddress{};
    std::string rest;
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
    } else if (url.rfind("mqtts://", 0) == 0) {
        rest = url.substr(8);
        address->tls = true;
        address->port = 8883;
    } else {
        return Refuse(why, "'" + url + "' is not an MQTT broker address" + usage);
    }
    if (!rest.empty() && rest.back() == '/') {
        rest.pop_back();
    }
    std::string port;
    if (!rest.empty() && rest.front() == '[') {
        size_t close = rest.find(']');
        if (close == std::string::npos || (close + 1 < rest.size() && rest[close + 1] != ':')) {
            return Refuse(why, "'" + url + "': an IPv6 address goes in brackets, [::1]:1883" + usage);
        }
        address->host = rest.substr(1, close - 1);
        port = close + 1 < rest.size() ? rest.substr(close + 2) : "";
        if (close + 1 < rest.size() && port.empty()) {
            return Refuse(why, "'" + url + "': no port after ':'" + usage);
        }
    } else {
        size_t colon = rest.find(':');
        address->host = rest.substr(0, colon);
        if (colon != std::string::npos) {
            port = rest.substr(colon + 1);
            if (port.empty()) {
                return Refuse(why, "'" + url + "': no port after ':'" + usage);
            }
        }
    }
    if (address->host.empty() || address->host.find_first_of("/@ ") != std::string::npos) {
        return Refuse(why, "'" + url + "' names no host (no user, path or blanks in it)" + usage);
    }
    if (!port.empty() && !ParsePort(port, &address->port)) {
        return Refuse(why, "'" + url + "': the port is a number from 1 to 65535" + usage);
    }
    return true;
}

Topics::Topics(std::string prefix) : prefix_(std::move(prefix)) {
    while (!prefix_.empty() && prefix_.back() == '/') {
        prefix_.pop_back();
    }
}

std::string Topics::Station(int station) const {
    char number[16];
    std::snprintf(number, sizeof number, "%02d", station);
    return prefix_ + "/station/" + number;
}

std::optional<std::string> Topics::TagOfSet(const std::string &topic) const {
    const std::string head = prefix_ + "/";
    const std::string tail = "/set";
    if (topic.size() < head.size() + tail.size() || topic.rfind(head, 0) != 0 ||
        topic.compare(topic.size() - tail.size(), tail.size(), tail) != 0) {
        return std::nullopt;
    }
    std::string tag = topic.substr(head.size(), topic.size() - head.size() - tail.size());
    if (tag.find('/') != std::string::npos) {
        return std::nullopt;
    }
    return tag;
}

bool UsablePrefix(const std::string &prefix, std::string *why) {
    if (Topics(prefix).Status() == "/status") {
        return Refuse(why, "the topic prefix is empty; give one such as plant/line1");
    }
    if (prefix.find_first_of("+#") != std::string::npos) {
        return Refuse(why, "the topic prefix '" + prefix +
                               "' holds + or #, which only subscriptions may; give one "
                               "such as plant/line1");
    }
    return true;
}

bool UsableTopicLevel(const std::string &tag, std::string *why) {
    if (tag.empty() || tag.find_first_of("/+#") != std::string::npos) {
        return Refuse(why, "'" + tag + "' cannot be one topic level: a tag holds no '/', '+' or '#'");
    }
    return true;
}

} // namespace kelomr
