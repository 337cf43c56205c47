/*
 * Walks protobuf bytes field by field against a protobuf-c message descriptor without decoding
 * them. CheckWire starts CheckMessage at depth 1, and CheckMessage reads fields until its bytes
 * run out. CheckField reads each key and passes over the value according to its wire type.
 * CheckLengthDelimited checks strings and recurses into nested messages, each with its own Reader
 * bounded to that message's bytes and one level deeper. The first failure ends the walk and leaves
 * its reason in why.
 */
#include "host/sparkplug/wire_check.h"

#include "host/engine/refusal.h"
#include "host/engine/utf8.h"
#include "host/sparkplug/datatype.h"

namespace kelomr::sparkplug {
namespace {

// Wire types 3 and 4 (groups), 6 and 7 have no name here and are refused in CheckField.
enum WireType : uint32_t { VARINT = 0, FIXED64 = 1, LENGTH_DELIMITED = 2, FIXED32 = 5 };

// Bytes still to read of one message.
struct Reader {
    const uint8_t *at;
    const uint8_t *end;

    size_t Left() const { return static_cast<size_t>(end - at); }

    // Reads a base-128 varint, low seven bits first; for example, 0x96 0x01 gives 0x16 | 1 << 7 =
    // 150. It fails when the bytes end before a byte with a clear high bit, or after ten bytes
    // with the high bit set.
    bool Varint(uint64_t *value) {
        *value = 0;
        for (unsigned shift = 0; shift < 64 && at < end; shift += 7) {
            const uint8_t byte = *at++;
            *value |= static_cast<uint64_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) {
                return true;
            }
        }
        return false;
    }

    // The count is checked against what is left before moving, so at never passes end.
    bool Skip(size_t count) {
        if (count > Left()) {
            return false;
        }
        at += count;
        return true;
    }
};

bool CheckMessage(Reader reader, const ProtobufCMessageDescriptor *message, int depth, std::string *why);

// The copy is exactly size bytes long, so the NUL search and the UTF-8 check see the whole field,
// including any NUL inside it.
bool CheckString(const uint8_t *bytes, size_t size, const ProtobufCFieldDescriptor *field, std::string *why) {
    const std::string text(reinterpret_cast<const char *>(bytes), size);
    if (text.find('\0') != std::string::npos) {
        return Refuse(why, std::string("field ") + field->name + " holds a NUL character");
    }
    if (!IsWellFormedUtf8(text)) {
        return Refuse(why, std::string("field ") + field->name + " is not UTF-8");
    }
    return true;
}

bool CheckLengthDelimited(Reader *reader, const ProtobufCFieldDescriptor *field, int depth, std::string *why) {
    uint64_t length = 0;
    // The length is checked against what is left before at moves, so a length longer than the
    // payload cannot move the reader out of bounds.
    if (!reader->Varint(&length) || length > reader->Left()) {
        return Refuse(why, "a length runs past the end of the payload");
    }
    const uint8_t *bytes = reader->at;
    reader->at += length;
    // A number the descriptor does not know, and length-delimited fields that are neither strings
    // nor messages, are skipped without looking inside.
    if (field == nullptr) {
        return true;
    }
    if (field->type == PROTOBUF_C_TYPE_STRING) {
        return CheckString(bytes, length, field, why);
    }
    if (field->type != PROTOBUF_C_TYPE_MESSAGE) {
        return true;
    }
    // depth belongs to the message holding this field. With MOST_NESTING at 32, a message at depth
    // 32 is the deepest one accepted.
    if (depth + 1 > MOST_NESTING) {
        return Refuse(why, "messages nest more than " + std::to_string(MOST_NESTING) + " deep");
    }
    return CheckMessage(Reader{bytes, bytes + length},
                        static_cast<const ProtobufCMessageDescriptor *>(field->descriptor), depth + 1, why);
}

bool CheckField(Reader *reader, const ProtobufCMessageDescriptor *message, int depth, std::string *why) {
    uint64_t key = 0;
    if (!reader->Varint(&key)) {
        return Refuse(why, "a field's key runs past the end of the payload");
    }
    const uint64_t number = key >> 3;
    // Protobuf field numbers take 29 bits, and zero is never a valid number.
    if (number == 0 || number > 0x1FFFFFFF) {
        return Refuse(why, "a field has number " + std::to_string(number) + ", outside 1 to 536870911");
    }
    uint64_t unused = 0;
    switch (key & 7) {
    case VARINT:
        return reader->Varint(&unused) ? true : Refuse(why, "a number runs past the end of the payload");
    case FIXED64:
        return reader->Skip(8) ? true : Refuse(why, "a number runs past the end of the payload");
    case FIXED32:
        return reader->Skip(4) ? true : Refuse(why, "a number runs past the end of the payload");
    case LENGTH_DELIMITED:
        return CheckLengthDelimited(
            reader, protobuf_c_message_descriptor_get_field(message, static_cast<unsigned>(number)), depth, why);
    default:
        return Refuse(why, "field " + std::to_string(number) + " has wire type " + std::to_string(key & 7) +
                               ", which no Sparkplug payload uses");
    }
}

// The Reader is taken by value: a nested walk consumes its own copy, and the caller's reader has
// already been moved past those bytes.
bool CheckMessage(Reader reader, const ProtobufCMessageDescriptor *message, int depth, std::string *why) {
    while (reader.Left() > 0) {
        if (!CheckField(&reader, message, depth, why)) {
            return false;
        }
    }
    return true;
}

} // namespace

bool CheckWire(const uint8_t *data, size_t size, const ProtobufCMessageDescriptor *message, std::string *why) {
    return CheckMessage(Reader{data, data + size}, message, 1, why);
}

} // namespace kelomr::sparkplug
