// Where kelomr mqtt publishes and listens: under a prefix P, a tag's value
// on P/TAG, writes to it on P/TAG/set with their outcome on P/TAG/set/result,
// the connector's own state on P/status and each station's on P/station/NN.
// A tag file's names may take several levels (P/line1/oven/setpoint).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kelomr {

class Topics {
  public:
    // A trailing '/' of the prefix is dropped. Tags take up to `tagLevels`
    // topic levels.
    explicit Topics(std::string prefix, int tagLevels = 1);

    std::string Value(const std::string &tag) const { return prefix_ + "/" + tag; }
    std::string Set(const std::string &tag) const { return Value(tag) + "/set"; }
    std::string SetResult(const std::string &tag) const { return Set(tag) + "/result"; }
    std::string Status() const { return prefix_ + "/status"; }
    std::string Station(int station) const;
    // What the connector subscribes to for writes: P/+/set, and P/+/+/set
    // and so on for tags of more levels.
    std::vector<std::string> SetFilters() const;
    // The tag of a P/TAG/set topic (empty for P//set, which is answered
    // too); nothing for any other topic.
    std::optional<std::string> TagOfSet(const std::string &topic) const;

  private:
    std::string prefix_;
    int tagLevels_;
};

// False with the reason when a prefix cannot carry topics: empty, or with
// the wildcards + and # that no published topic may hold.
bool UsablePrefix(const std::string &prefix, std::string *why);
// False with the reason when a tag cannot be one topic level: empty, or
// holding '/', '+' or '#'.
bool UsableTopicLevel(const std::string &tag, std::string *why);
// The topic levels a name takes: one more than its '/'.
int TopicLevels(const std::string &name);

} // namespace kelomr
