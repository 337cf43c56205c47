/*
 * Executes FINS command frames against one simulated node's memory and builds the answer.
 * HandleFrame asks Classify whether the header is a command for a held node, then under the node
 * set's mutex calls ExecuteCommand. ExecuteCommand finds the handler by the MRC/SRC pair in
 * COMMANDS and lets it read its parameters and append answer data into a Reply over the answer
 * buffer. BeginAnswer then writes the header and end code. A handler returns an end code, and on
 * anything but END_NORMAL its partial data is left out of the answer's length.
 */
#include "sim/commands.h"

#include <algorithm>
#include <cstring>

#include "sim/end_codes.h"
#include "sim/frame.h"

namespace finsim {
namespace {

// Sizes of the parameter parts, in bytes, after the command code.
constexpr size_t AREA_PARAMS = 6;   // area, address (2), bit, count (2)
constexpr size_t FILL_PARAMS = 8;   // the same and one word
constexpr size_t MULTIPLE_ITEM = 4; // area, address (2), bit
constexpr size_t MAX_MULTIPLE_ITEMS = 167;
constexpr size_t NAME_BYTES = 20;
constexpr size_t SYSTEM_BYTES = 40;
constexpr size_t AREA_DATA_BYTES = 12;
constexpr size_t BUS_UNIT_BYTES = 64; // CPU bus unit configuration: none fitted
constexpr size_t UNIT_INFO_BYTES = 2; // SYSMAC BUS masters, racks
constexpr size_t STATUS_BYTES = 26;

// The answer's data part; handlers append to it and never write past room.
struct Reply {
    uint8_t *data;
    size_t room;
    size_t length = 0;
    // Handlers call Fits before Byte, Word, Text or Zeros, which do not check room themselves, so
    // length never exceeds room and room - length cannot wrap.
    bool Fits(size_t bytes) const { return bytes <= room - length; }
    void Byte(uint8_t value) { data[length++] = value; }
    void Word(uint16_t value) {
        PutU16(data + length, value);
        length += 2;
    }
    // Copies at most width bytes and pads with spaces to exactly width, e.g. a 7-character model
    // in 20 bytes is followed by 13 spaces.
    void Text(const char *text, size_t width) {
        const size_t used = std::min(std::strlen(text), width);
        std::memcpy(data + length, text, used);
        std::memset(data + length + used, ' ', width - used);
        length += width;
    }
    void Zeros(size_t count) {
        std::memset(data + length, 0, count);
        length += count;
    }
};

struct AreaRange {
    const AreaInfo *area;
    uint32_t first;
    uint32_t count;
};

// The six area/address/bit/count bytes every memory area command begins with.
uint16_t ParseRange(const NodeMemory &node, const uint8_t *params, AreaRange *range) {
    // A non-zero end code from Locate means failure. On success range->first is the element index
    // the command starts at, and params[3] is the bit number.
    range->area = FindArea(node.Layout(), params[0]);
    if (range->area == nullptr) {
        return END_NO_SUCH_AREA;
    }
    range->count = GetU16(params + 4);
    return Locate(*range->area, GetU16(params + 1), params[3], range->count, &range->first);
}

uint16_t MemoryAreaRead(NodeMemory &node, const uint8_t *params, size_t length, Reply &reply) {
    // Counted before any check, so malformed and refused reads are counted too.
    ++node.areaReads;
    if (length != AREA_PARAMS) {
        return length < AREA_PARAMS ? END_TOO_SHORT : END_TOO_LONG;
    }
    AreaRange range;
    if (const uint16_t code = ParseRange(node, params, &range)) {
        return code;
    }
    const size_t size = ElementBytes(*range.area);
    // The count is widened before multiplying. For example, 1000 DM words need 2000 bytes of room,
    // or the whole read is refused and nothing is copied.
    if (!reply.Fits(size_t{range.count} * size)) {
        return END_RESPONSE_TOO_LONG;
    }
    // Word areas are a plain run of the region: copied without a lookup a word.
    if (range.area->kind == AreaKind::WORD) {
        const uint16_t *words = node.Region(range.area->region).data() + range.first;
        for (uint32_t i = 0; i < range.count; ++i) {
            reply.Word(words[i]);
        }
        return END_NORMAL;
    }
    for (uint32_t i = 0; i < range.count; ++i) {
        const uint16_t value = ReadElement(node, *range.area, range.first + i);
        size == 2 ? reply.Word(value) : reply.Byte(static_cast<uint8_t>(value));
    }
    return END_NORMAL;
}

uint16_t MemoryAreaWrite(NodeMemory &node, const uint8_t *params, size_t length, Reply &) {
    if (length < AREA_PARAMS) {
        return END_TOO_SHORT;
    }
    AreaRange range;
    if (const uint16_t code = ParseRange(node, params, &range)) {
        return code;
    }
    const size_t size = ElementBytes(*range.area);
    const uint8_t *data = params + AREA_PARAMS;
    // The data must match the count exactly: 3 words need 6 bytes after the 6 parameter bytes, a
    // total length of 12. Both shorter and longer data give END_DATA_MISMATCH.
    if (length - AREA_PARAMS != size_t{range.count} * size) {
        return END_DATA_MISMATCH;
    }
    // Every byte is checked before any write, so a write holding one value of 2 changes nothing.
    if (size == 1 && std::any_of(data, data + range.count, [](uint8_t b) { return b > 1; })) {
        return END_PARAMETER;
    }
    for (uint32_t i = 0; i < range.count; ++i) {
        const uint16_t value = size == 2 ? GetU16(data + 2 * i) : data[i];
        WriteElement(node, *range.area, range.first + i, value);
    }
    return END_NORMAL;
}

// Fill works on word areas only; flags and bit views have no word to repeat.
uint16_t MemoryAreaFill(NodeMemory &node, const uint8_t *params, size_t length, Reply &) {
    if (length != FILL_PARAMS) {
        return length < FILL_PARAMS ? END_TOO_SHORT : END_TOO_LONG;
    }
    AreaRange range;
    const uint16_t code = ParseRange(node, params, &range);
    // The kind is tested before the range's end code, so a flag or bit area reports
    // END_NO_SUCH_AREA even when its address is also out of range. An unknown code leaves area
    // null and falls through to the code check.
    if (range.area != nullptr && range.area->kind != AreaKind::WORD) {
        return END_NO_SUCH_AREA;
    }
    if (code != END_NORMAL) {
        return code;
    }
    const uint16_t value = GetU16(params + AREA_PARAMS);
    // Nothing is appended, so a fill answers with the end code only.
    for (uint32_t i = 0; i < range.count; ++i) {
        WriteElement(node, *range.area, range.first + i, value);
    }
    return END_NORMAL;
}

uint16_t MultipleMemoryAreaRead(NodeMemory &node, const uint8_t *params, size_t length, Reply &reply) {
    // Lengths that are not a whole number of 4-byte items, e.g. 5 bytes, are reported as too
    // short.
    if (length == 0 || length % MULTIPLE_ITEM != 0) {
        return END_TOO_SHORT;
    }
    // At most 167 items, which is 668 parameter bytes.
    if (length / MULTIPLE_ITEM > MAX_MULTIPLE_ITEMS) {
        return END_TOO_LONG;
    }
    for (const uint8_t *item = params; item < params + length; item += MULTIPLE_ITEM) {
        const AreaInfo *area = FindArea(node.Layout(), item[0]);
        if (area == nullptr) {
            return END_NO_SUCH_AREA;
        }
        uint32_t first = 0;
        // Each item is located as a run of one element.
        if (const uint16_t code = Locate(*area, GetU16(item + 1), item[3], 1, &first)) {
            return code;
        }
        const size_t size = ElementBytes(*area);
        // Each item answers with its area code and then one or two bytes, so a DM word takes 3
        // bytes. An item that fails ends the command with its code, and ExecuteCommand then drops
        // the earlier items from the length.
        if (!reply.Fits(1 + size)) {
            return END_RESPONSE_TOO_LONG;
        }
        reply.Byte(area->code);
        const uint16_t value = ReadElement(node, *area, first);
        size == 2 ? reply.Word(value) : reply.Byte(static_cast<uint8_t>(value));
    }
    return END_NORMAL;
}

void PutUnitNames(const NodeMemory &node, Reply &reply) {
    reply.Text(node.Layout().model, NAME_BYTES);
    reply.Text(node.Layout().version, NAME_BYTES);
    reply.Zeros(SYSTEM_BYTES);
}

// Writes exactly AREA_DATA_BYTES: 2+1+2+1+1+1+2+2 = 12.
void PutAreaData(const NodeMemory &node, Reply &reply) {
    reply.Word(250);   // program area, K steps
    reply.Byte(23);    // I/O memory, KB
    reply.Word(32768); // DM words
    reply.Byte(8);     // timer/counter area, KB
    reply.Byte(node.Layout().emBanks);
    reply.Byte(0); // no memory card
    reply.Word(0); // memory card size
    reply.Zeros(2);
}

// No parameter: everything; 00: the unit's names; 01: the area and unit data.
uint16_t ControllerDataRead(NodeMemory &node, const uint8_t *params, size_t length, Reply &reply) {
    if (length > 1) {
        return END_TOO_LONG;
    }
    if (length == 1 && params[0] > 1) {
        return END_PARAMETER;
    }
    // Room for the full answer, 20+20+40+12+64+2 = 158 bytes, is required even when a parameter
    // asks for only part of it.
    if (!reply.Fits(NAME_BYTES * 2 + SYSTEM_BYTES + AREA_DATA_BYTES + BUS_UNIT_BYTES + UNIT_INFO_BYTES)) {
        return END_RESPONSE_TOO_LONG;
    }
    // Parameter 0 gives the 80 name bytes, parameter 1 the 78 area and unit bytes, and no
    // parameter gives both in that order.
    if (length == 0 || params[0] == 0) {
        PutUnitNames(node, reply);
    }
    if (length == 0 || params[0] == 1) {
        PutAreaData(node, reply);
        reply.Zeros(BUS_UNIT_BYTES + UNIT_INFO_BYTES);
    }
    return END_NORMAL;
}

uint8_t ModeCode(Mode mode) {
    switch (mode) {
    case Mode::PROGRAM:
        return 0x00;
    case Mode::MONITOR:
        return 0x02;
    case Mode::RUN:
        return 0x04;
    }
    // Reached only for a value outside the three modes.
    return 0x00;
}

// A controller runs its program in run and monitor mode unless a fatal
// error stopped it; no messages, no FAL/FALS number.
uint16_t ControllerStatusRead(NodeMemory &node, const uint8_t *, size_t length, Reply &reply) {
    if (length != 0) {
        return END_TOO_LONG;
    }
    // STATUS_BYTES is 1+1+2+2+4+16 = 26, exactly what the lines below append.
    if (!reply.Fits(STATUS_BYTES)) {
        return END_RESPONSE_TOO_LONG;
    }
    const ControllerState &state = node.state;
    // For example, monitor mode with fatal data 0x0040 answers 0x00 and then mode 0x02.
    const bool running = state.mode != Mode::PROGRAM && state.fatalErrors == 0;
    reply.Byte(running ? 0x01 : 0x00);
    reply.Byte(ModeCode(state.mode));
    reply.Word(state.fatalErrors);
    reply.Word(state.nonFatalErrors);
    reply.Zeros(4); // message flags, FAL/FALS number
    reply.Text("", 16);
    return END_NORMAL;
}

using Handler = uint16_t (*)(NodeMemory &, const uint8_t *, size_t, Reply &);

struct CommandEntry {
    uint8_t mrc;
    uint8_t src;
    Handler handler;
};

// Looked up by MRC and SRC; any other pair gives END_UNDEFINED_COMMAND.
constexpr CommandEntry COMMANDS[] = {
    {0x01, 0x01, MemoryAreaRead},         {0x01, 0x02, MemoryAreaWrite},    {0x01, 0x03, MemoryAreaFill},
    {0x01, 0x04, MultipleMemoryAreaRead}, {0x05, 0x01, ControllerDataRead}, {0x06, 0x01, ControllerStatusRead},
};

Handler FindHandler(uint8_t mrc, uint8_t src) {
    for (const CommandEntry &entry : COMMANDS) {
        if (entry.mrc == mrc && entry.src == src) {
            return entry.handler;
        }
    }
    return nullptr;
}

uint16_t Execute(NodeMemory &node, const uint8_t *frame, size_t length, Reply &reply) {
    // The handler is looked up before the length check, so an unknown command longer than
    // MAX_FRAME still reports END_UNDEFINED_COMMAND.
    const Handler handler = FindHandler(frame[COMMAND_OFFSET], frame[COMMAND_OFFSET + 1]);
    if (handler == nullptr) {
        return END_UNDEFINED_COMMAND;
    }
    if (length > MAX_FRAME) {
        return END_TOO_LONG;
    }
    // The handler gets the bytes after the command code. Classify has ensured length is at least
    // PARAMS_OFFSET, so the subtraction cannot wrap.
    return handler(node, frame + PARAMS_OFFSET, length - PARAMS_OFFSET, reply);
}

} // namespace

Verdict Classify(NodeSet &nodes, const uint8_t *frame, size_t length, NodeMemory **target) {
    // A frame with the response bit set is never executed.
    if (length < PARAMS_OFFSET || (frame[ICF] & ICF_RESPONSE) != 0) {
        return Verdict::UNUSABLE;
    }
    *target = frame[DA2] == 0 ? nodes.Route(frame[DNA], frame[DA1]) : nullptr;
    if (*target == nullptr) {
        return Verdict::NOT_FOR_US;
    }
    return (frame[ICF] & ICF_NO_RESPONSE) != 0 ? Verdict::SILENT : Verdict::ANSWER;
}

size_t ExecuteCommand(NodeMemory &node, const uint8_t *frame, size_t length, uint8_t *answer, size_t capacity) {
    // Returning zero here means not even a header with an end code fits.
    if (capacity < ANSWER_DATA_OFFSET) {
        return 0;
    }
    // Room is capped at MAX_FRAME, so answer data never exceeds a frame even in a larger buffer.
    Reply reply{answer + ANSWER_DATA_OFFSET, std::min(capacity, MAX_FRAME) - ANSWER_DATA_OFFSET};
    const uint16_t code = Execute(node, frame, length, reply);
    // The header and end code are written after the handler, into the bytes before
    // ANSWER_DATA_OFFSET.
    BeginAnswer(frame, code, answer, capacity);
    // On an error end code the data already appended stays in the buffer but falls outside the
    // returned length.
    return ANSWER_DATA_OFFSET + (code == END_NORMAL ? reply.length : 0);
}

size_t HandleFrame(NodeSet &nodes, const uint8_t *frame, size_t length, uint8_t *answer, size_t capacity) {
    NodeMemory *node = nullptr;
    const Verdict verdict = Classify(nodes, frame, length, &node);
    if (verdict != Verdict::ANSWER && verdict != Verdict::SILENT) {
        return 0;
    }
    // SILENT frames are still executed under the lock, so their writes take effect; only the
    // answer is withheld.
    std::lock_guard<std::mutex> lock(nodes.Mutex());
    const size_t written = ExecuteCommand(*node, frame, length, answer, capacity);
    return verdict == Verdict::ANSWER ? written : 0;
}

} // namespace finsim
