// Sparkplug B topics: spBv1.0/GROUP/TYPE/NODE[/DEVICE] for a node's and its
// devices' messages, spBv1.0/STATE/HOST for a host application's state.
#pragma once

#include <optional>
#include <string>

namespace kelomr::sparkplug {

enum class MessageType { NBIRTH, NDEATH, NDATA, NCMD, DBIRTH, DDEATH, DDATA, DCMD, STATE };

// "NBIRTH" and so on, as in the topic.
const char *MessageTypeName(MessageType type);

// False with the reason when `id` cannot be a group, node, device or host
// id: empty, not UTF-8, holding NUL, or holding '+', '/' or '#'. `what` names it in the
// reason ("group id").
bool UsableId(const std::string &id, const std::string &what, std::string *why);

// A node's topic for NBIRTH, NDEATH, NDATA and NCMD.
std::string NodeTopic(const std::string &group, MessageType type, const std::string &node);
// A device's topic for DBIRTH, DDEATH, DDATA and DCMD.
std::string DeviceTopic(const std::string &group, MessageType type, const std::string &node, const std::string &device);
std::string StateTopic(const std::string &host);

struct Topic {
    MessageType type = MessageType::STATE;
    // Empty where the type has none: the device of node types, group and
    // node of STATE, the host of the others.
    std::string group;
    std::string node;
    std::string device;
    std::string host;
};

// The parts of a Sparkplug B topic; nothing for any other topic, or one
// whose type does not match the number of its levels.
std::optional<Topic> ParseTopic(const std::string &topic);

} // namespace kelomr::sparkplug
