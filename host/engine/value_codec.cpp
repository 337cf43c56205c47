/*
 * Lays values into and out of the host's value area, which is a flat run of 16-bit little-endian
 * cells. A single item sits in four bytes: 16-bit kinds in the second cell, and FLOAT and BCD in
 * both cells with the low half first. Blocks pack items from offset 0, each item taking
 * BlockItemBytes of its kind. Text is copied byte for byte up to the tag's length. Every read and
 * write stays inside ValueArea::SIZE: block loops stop early instead of running past it, and text
 * lengths are clamped to it.
 */
#include "host/engine/value_codec.h"

#include <algorithm>

namespace kelomr {

namespace {

constexpr size_t CELL = 2;

// Little-endian: the byte at `offset` is the low half. For bytes 0x34, 0x12 this gives 0x1234.
uint16_t Cell(const ValueArea &area, size_t offset) {
    return static_cast<uint16_t>(area.bytes[offset] | area.bytes[offset + 1] << 8);
}

void PutCell(ValueArea &area, size_t offset, uint16_t cell) {
    area.bytes[offset] = static_cast<uint8_t>(cell & 0xFF);
    area.bytes[offset + 1] = static_cast<uint8_t>(cell >> 8);
}

// FLOAT and BCD are the 32-bit kinds that take two cells; every other non-text kind takes one.
bool IsWide(Kind kind) {
    return kind == Kind::FLOAT || kind == Kind::BCD;
}

// One item at `offset`; 32-bit items take two cells, the rest one.
uint32_t DecodeBits(Kind kind, const ValueArea &area, size_t offset) {
    // For a float of 1.0 (bits 0x3F800000), cell 0 holds 0x0000 and cell 1 holds 0x3F80; they join
    // back into 0x3F800000.
    if (IsWide(kind)) {
        return static_cast<uint32_t>(Cell(area, offset)) | static_cast<uint32_t>(Cell(area, offset + CELL)) << 16;
    }
    uint16_t cell = Cell(area, offset);
    switch (kind) {
    case Kind::BIT:
        return cell & 1u;
    case Kind::TS_STATUS:
        return cell & 0xFFu;
    default:
        return cell;
    }
}

// The low 16 bits always go to `offset`. For 16-bit kinds, anything above bit 15 in `bits` is
// dropped.
void EncodeBits(const Value &value, ValueArea &area, size_t offset) {
    PutCell(area, offset, static_cast<uint16_t>(value.bits & 0xFFFF));
    if (IsWide(value.kind)) {
        PutCell(area, offset + CELL, static_cast<uint16_t>(value.bits >> 16));
    }
}

// Negative lengths become 0, and lengths above the area's size become SIZE, so text copies never
// leave the area.
size_t TextBytes(int textLength) {
    return static_cast<size_t>(std::clamp(textLength, 0, static_cast<int>(ValueArea::SIZE)));
}

} // namespace

size_t SingleItemBytes(Kind kind, int textLength) {
    if (kind == Kind::TEXT) {
        return TextBytes(textLength);
    }
    return 2 * CELL; // the first cell stays the host's for 16-bit items
}

size_t BlockBytes(Kind kind, int count) {
    return count <= 0 ? 0 : static_cast<size_t>(count) * BlockItemBytes(kind);
}

Value DecodeSingle(Kind kind, const ValueArea &area, int textLength) {
    Value value;
    value.kind = kind;
    if (kind == Kind::TEXT) {
        value.text.assign(reinterpret_cast<const char *>(area.bytes), TextBytes(textLength));
    } else {
        // A 16-bit item is read from the second cell and a wide item from the first, matching
        // SingleItemBytes.
        value.bits = DecodeBits(kind, area, IsWide(kind) ? 0 : CELL);
    }
    return value;
}

void EncodeSingle(const Value &value, ValueArea &area, int textLength) {
    if (value.kind == Kind::TEXT) {
        size_t length = TextBytes(textLength);
        // The whole text length is zeroed first, so a shorter text leaves NUL padding behind it. A
        // longer one is cut at the length.
        std::fill(area.bytes, area.bytes + length, uint8_t{0});
        std::copy_n(value.text.begin(), std::min(length, value.text.size()), area.bytes);
        return;
    }
    EncodeBits(value, area, IsWide(value.kind) ? 0 : CELL);
}

std::vector<Value> DecodeBlock(Kind kind, const ValueArea &area, int count) {
    std::vector<Value> values;
    size_t step = BlockItemBytes(kind);
    // Decoding stops at whichever comes first: `count` items or the end of the area. A count of 0
    // or less gives an empty vector.
    for (size_t offset = 0; offset < BlockBytes(kind, count) && offset + step <= ValueArea::SIZE; offset += step) {
        Value value;
        value.kind = kind;
        value.bits = DecodeBits(kind, area, offset);
        values.push_back(value);
    }
    return values;
}

void EncodeBlock(const std::vector<Value> &values, ValueArea &area) {
    size_t offset = 0;
    for (const Value &value : values) {
        size_t step = BlockItemBytes(value.kind);
        // Each value's own kind sets its step. Writing stops at the first value that would not
        // fit; the values before it are already written.
        if (offset + step > ValueArea::SIZE) {
            return;
        }
        EncodeBits(value, area, offset);
        offset += step;
    }
}

} // namespace kelomr
