/*
 * Builds the MQTT topic names that hang under one prefix and reads a tag back out of a set topic.
 * Topics keeps the prefix without its trailing slashes and the most levels a tag may take, and
 * every topic it makes or reads starts from that prefix. TagOfSet undoes Set only for tags of up
 * to that many levels, which are also the only ones SetFilters subscribes to. UsablePrefix and
 * UsableTopicLevel refuse a prefix or tag before any topic is built from it.
 */
#include "host/mqtt/mqtt_topics.h"
#include "host/engine/refusal.h"

#include <algorithm>
#include <cstdio>

namespace kelomr {

// A level count below 1 is raised to 1, so SetFilters always gives at least one filter.
Topics::Topics(std::string prefix, int tagLevels) : prefix_(std::move(prefix)), tagLevels_(std::max(tagLevels, 1)) {
    // "plant/line1//" becomes "plant/line1", so no topic gets an empty level after the prefix; a
    // prefix of only slashes becomes empty.
    while (!prefix_.empty() && prefix_.back() == '/') {
        prefix_.pop_back();
    }
}

std::string Topics::Station(int station) const {
    char number[16];
    // Pads to two digits: station 3 gives ".../station/03", and station 123 gives
    // ".../station/123".
    std::snprintf(number, sizeof number, "%02d", station);
    return prefix_ + "/station/" + number;
}

std::vector<std::string> Topics::SetFilters() const {
    std::vector<std::string> filters;
    std::string levels;
    // Each pass adds one more "+" level: prefix "p" with two levels gives "p/+/set", then
    // "p/+/+/set".
    for (int level = 1; level <= tagLevels_; ++level) {
        levels += "/+";
        filters.push_back(prefix_ + levels + "/set");
    }
    return filters;
}

int TopicLevels(const std::string &name) {
    // "line1/oven/setpoint" has two '/', so it takes 3 levels; an empty name takes 1.
    return 1 + static_cast<int>(std::count(name.begin(), name.end(), '/'));
}

std::optional<std::string> Topics::TagOfSet(const std::string &topic) const {
    const std::string head = prefix_ + "/";
    const std::string tail = "/set";
    // The topic must start with "P/" and end with "/set" without the two overlapping, so "P//set"
    // passes with an empty tag while "P/set" is too short.
    if (topic.size() < head.size() + tail.size() || topic.rfind(head, 0) != 0 ||
        topic.compare(topic.size() - tail.size(), tail.size(), tail) != 0) {
        return std::nullopt;
    }
    std::string tag = topic.substr(head.size(), topic.size() - head.size() - tail.size());
    // With one tag level, "P/a/b/set" gives the tag "a/b" of 2 levels and is not a set topic.
    if (TopicLevels(tag) > tagLevels_) {
        return std::nullopt;
    }
    return tag;
}

bool UsablePrefix(const std::string &prefix, std::string *why) {
    // Status is built after trailing slashes are cut, so an empty prefix and a prefix of only
    // slashes both give "/status" and are refused here.
    if (Topics(prefix).Status() == "/status") {
        return Refuse(why, "the topic prefix is empty; give one such as plant/line1");
    }
    // A prefix with "+" or "#" would put a wildcard into every published topic.
    if (prefix.find_first_of("+#") != std::string::npos) {
        return Refuse(why, "the topic prefix '" + prefix +
                               "' holds + or #, which only subscriptions may; give one "
                               "such as plant/line1");
    }
    return true;
}

bool UsableTopicLevel(const std::string &tag, std::string *why) {
    // A '/' would make the tag span several levels, and "+" or "#" would make it a wildcard.
    if (tag.empty() || tag.find_first_of("/+#") != std::string::npos) {
        return Refuse(why, "'" + tag + "' cannot be one topic level: a tag holds no '/', '+' or '#'");
    }
    return true;
}

} // namespace kelomr
