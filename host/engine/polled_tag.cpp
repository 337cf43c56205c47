#include "host/engine/polled_tag.h"

#include <cstdlib>

namespace kelomr {

// Splits TAG:N at the first colon. The part before it is the tag text. The rest must parse in full
// as a decimal count from 1 to 100000: "T:5" gives a block of 5, while "T:" and "T:5x" are
// refused. With no colon, the whole text becomes a single item.
bool ParseWantedTag(const std::string &text, std::optional<int> valueType, WantedTag *wanted, std::string *why) {
    wanted->name = text;
    wanted->request = TagRequest{};
    wanted->request.valueType = valueType;
    size_t colon = text.find(':');
    wanted->request.text = text.substr(0, colon);
    if (colon == std::string::npos) {
        return true;
    }
    std::string count = text.substr(colon + 1);
    char *end = nullptr;
    long number = count.empty() ? 0 : std::strtol(count.c_str(), &end, 10);
    if (count.empty() || *end != '\0' || number < 1 || number > 100000) {
        *why = "'" + text + "': the block size after ':' must be a whole number of at least 1";
        return false;
    }
    wanted->request.count = static_cast<int>(number);
    return true;
}

} // namespace kelomr
