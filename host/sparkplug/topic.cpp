/*
 * Builds Sparkplug B topic strings, parses them back and checks ids that are to become topic
 * levels. One table pairs each message type with its topic name and with whether it carries a
 * device level; MessageTypeName reads it when building and ParseTopic when matching. Parsing
 * splits on '/', refuses any empty level, and then matches either the three-level STATE form or a
 * node or device form by type name and level count.
 */
#include "host/sparkplug/topic.h"

#include <vector>

#include "host/engine/refusal.h"
#include "host/engine/utf8.h"
#include "host/sparkplug/datatype.h"

namespace kelomr::sparkplug {
namespace {

constexpr const char *NAMESPACE = "spBv1.0";

struct TypeName {
    MessageType type;
    const char *name;
    bool device;
};

// The device flag fixes how many levels a topic of that type has: five with a device, four
// without.
const TypeName TYPE_NAMES[] = {
    {MessageType::NBIRTH, "NBIRTH", false}, {MessageType::NDEATH, "NDEATH", false},
    {MessageType::NDATA, "NDATA", false},   {MessageType::NCMD, "NCMD", false},
    {MessageType::DBIRTH, "DBIRTH", true},  {MessageType::DDEATH, "DDEATH", true},
    {MessageType::DDATA, "DDATA", true},    {MessageType::DCMD, "DCMD", true},
    {MessageType::STATE, "STATE", false},
};

// Splits at every '/' and keeps empty pieces. For example, "a//b/" gives "a", "", "b" and "". An
// empty string gives one empty level.
std::vector<std::string> Levels(const std::string &topic) {
    std::vector<std::string> levels;
    size_t start = 0;
    for (size_t slash = topic.find('/'); slash != std::string::npos; slash = topic.find('/', start)) {
        levels.push_back(topic.substr(start, slash - start));
        start = slash + 1;
    }
    levels.push_back(topic.substr(start));
    return levels;
}

} // namespace

const char *MessageTypeName(MessageType type) {
    for (const TypeName &entry : TYPE_NAMES) {
        if (entry.type == type) {
            return entry.name;
        }
    }
    // Any value not in the table gives "?", so a topic can still be built from it.
    return "?";
}

bool UsableId(const std::string &id, const std::string &what, std::string *why) {
    if (id.empty()) {
        return Refuse(why, "the " + what + " is empty");
    }
    if (!IsWellFormedUtf8(id) || id.find('\0') != std::string::npos) {
        return Refuse(why, "the " + what + " is not UTF-8 or holds a NUL character");
    }
    // An id becomes a topic level, so '/' would add a level, and '+' or '#' would act as an MQTT
    // wildcard.
    const size_t wildcard = id.find_first_of("+/#");
    if (wildcard != std::string::npos) {
        return Refuse(why, "the " + what + " \"" + id + "\" holds '" + id[wildcard] +
                               "', which a Sparkplug id cannot hold (it separates or matches topic levels)");
    }
    return true;
}

std::string NodeTopic(const std::string &group, MessageType type, const std::string &node) {
    return std::string(NAMESPACE) + "/" + group + "/" + MessageTypeName(type) + "/" + node;
}

std::string DeviceTopic(const std::string &group, MessageType type, const std::string &node,
                        const std::string &device) {
    return NodeTopic(group, type, node) + "/" + device;
}

std::string StateTopic(const std::string &host) {
    return std::string(NAMESPACE) + "/STATE/" + host;
}

std::optional<Topic> ParseTopic(const std::string &topic) {
    const std::vector<std::string> levels = Levels(topic);
    for (const std::string &level : levels) {
        // An empty level, from a leading, trailing or doubled '/', rejects the whole topic.
        if (level.empty()) {
            return std::nullopt;
        }
    }
    if (levels.size() < 3 || levels[0] != NAMESPACE) {
        return std::nullopt;
    }
    Topic parsed;
    // Only exactly three levels make a STATE topic. "spBv1.0/STATE/NDATA/n" has four and falls
    // through to the type match, where STATE is taken as the group.
    if (levels.size() == 3 && levels[1] == "STATE") {
        parsed.host = levels[2];
        return parsed;
    }
    for (const TypeName &entry : TYPE_NAMES) {
        // STATE is skipped here, so "spBv1.0/g/STATE/n" is not a node topic. A known type with the
        // wrong level count, such as DDATA with four levels, matches nothing and the topic is
        // refused.
        if (entry.type != MessageType::STATE && levels[2] == entry.name && levels.size() == (entry.device ? 5u : 4u)) {
            parsed.type = entry.type;
            parsed.group = levels[1];
            parsed.node = levels[3];
            parsed.device = entry.device ? levels[4] : "";
            return parsed;
        }
    }
    return std::nullopt;
}

} // namespace kelomr::sparkplug
