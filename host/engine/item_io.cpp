/*
 * Checks tags through the driver and moves their values through a fixed value area. CheckTag asks
 * the driver to parse the text and keeps the parsed address. ReadTag and WriteTag copy that
 * address into each request and encode or decode values in the area. ExplainFailure builds
 * sentences from what the instance kept of the last call. A tag must pass CheckTag first: its size
 * test there is what keeps every later transfer inside the area.
 */
#include "host/engine/item_io.h"

#include <chrono>

#include "host/engine/result_text.h"
#include "host/engine/tag_diagnosis.h"
#include "host/engine/tag_form.h"

namespace kelomr {

namespace {

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The driver's answer must describe a value that fits the host's area;
// a driver that claims otherwise is not trusted with the buffer.
bool FitsValueArea(const Tag &tag) {
    // Blocks are sized by kind and item count. Single items are sized by kind and, for text, by
    // the length the address gives. A text block is refused whatever its size.
    size_t bytes = tag.block ? BlockBytes(tag.kind, tag.count) : SingleItemBytes(tag.kind, tag.TextLength());
    return bytes <= ValueArea::SIZE && (!tag.block || tag.kind != Kind::TEXT);
}

Transfer Exchange(Instance &instance, const Tag &tag, int32_t function, ValueArea &area) {
    IoRequest request{};
    request.tagText = tag.text.c_str();
    request.tag = tag.address;
    request.count = tag.block ? tag.count : 1;
    request.values = area.bytes;
    LogContext context;
    context.station = tag.address.station;
    // A block is named in the TAG:N form that ParseWantedTag accepts: a block of 10 items at tag T
    // is logged as T:10.
    context.tag = tag.block ? tag.text + ":" + std::to_string(tag.count) : tag.text;
    // Latency spans the whole driver call and is measured on the steady clock, so steps of the
    // wall clock do not skew it.
    auto start = std::chrono::steady_clock::now();
    Transfer transfer;
    transfer.result = instance.Call(function, &request, &context);
    transfer.latencyMs = MillisecondsSince(start);
    return transfer;
}

bool AllDecimalDigits(uint32_t number) {
    // Tests all eight nibbles: 0x00001234 passes, while 0x0000123A fails on its lowest nibble.
    for (int shift = 0; shift < 32; shift += 4) {
        if ((number >> shift & 0xF) > 9) {
            return false;
        }
    }
    return true;
}

// The driver turns BCD words into a number and stops at a digit above 9;
// the response it read still holds the words, so the host can say so.
void MarkNonDecimalBcd(const Instance &instance, std::vector<Value> &values) {
    std::vector<uint8_t> data = instance.LastResponseData(0, 4 * values.size());
    // Stops when the response holds fewer than four bytes per value; the values past that point
    // stay unmarked.
    for (size_t i = 0; i < values.size() && 4 * i + 4 <= data.size(); ++i) {
        const uint8_t *item = &data[4 * i];
        // Each value takes four response bytes, read as two big-endian 16-bit words with the first
        // word as the low half: bytes 12 34 56 78 give 0x56781234.
        uint32_t raw = static_cast<uint32_t>(item[0] << 8 | item[1]) | static_cast<uint32_t>(item[2] << 8 | item[3])
                                                                           << 16;
        if (!AllDecimalDigits(raw)) {
            values[i].bcdRaw = raw;
        }
    }
}

} // namespace

int Tag::TextLength() const {
    return kind == Kind::TEXT ? kelomr::TextLength(address) : 0;
}

std::string Tag::ItemText(int index) const {
    return block ? ItemTagText(text, kind, index) : text;
}

int CheckTag(Instance &instance, const TagRequest &request, Tag *tag, std::string *reason) {
    *tag = Tag{};
    tag->text = request.text;
    tag->block = request.count > 0;
    tag->count = tag->block ? request.count : 1;
    // An explicit value type in the request wins over the type derived from the text.
    tag->valueType = request.valueType.value_or(ValueTypeForText(request.text));

    TagDefinition definition{};
    definition.addressText = tag->text.c_str();
    definition.valueType = tag->valueType;
    definition.count = request.count;
    // The driver fills definition.tag with the parsed address; it is read only once the check has
    // returned RC_OK.
    int32_t result = instance.Call(tag->block ? FN_CHECK_BLOCK : FN_CHECK_TAG, &definition);
    if (result != RC_OK) {
        RefusalContext context;
        context.valueType = tag->valueType;
        context.block = tag->block;
        context.count = request.count;
        // The lambdas capture the instance by reference and are only valid during the
        // ExplainRefusal call.
        context.stationConfigured = [&instance](int station) { return instance.StationConfigured(station); };
        context.stationFile = instance.StationFileName();
        context.notConfiguredCause = [&instance](int station) { return instance.UnconfiguredCauseOf(station); };
        *reason = ExplainRefusal(request.text, context);
        return result;
    }
    // The driver passes over what its positions do not examine; a text it
    // would read otherwise than written is not sent on.
    std::string otherwise = NonCanonicalReason(request.text, definition.tag);
    if (!otherwise.empty()) {
        *reason = otherwise;
        return RC_ITEM_ERROR;
    }
    tag->address = definition.tag;
    tag->kind = KindOf(tag->address);
    // The request's range flag is kept only for word blocks; for single items and other kinds it
    // is dropped.
    tag->wordRange = tag->block && request.wordRange && tag->kind == Kind::WORD;
    if (!FitsValueArea(*tag)) {
        *reason = "the driver accepted an item larger than any tag may be";
        return RC_ITEM_ERROR;
    }
    return RC_OK;
}

Transfer ReadTag(Instance &instance, const Tag &tag) {
    ValueArea area;
    Transfer transfer = Exchange(instance, tag, tag.block ? FN_READ_BLOCK : FN_READ_TAG, area);
    // Values are decoded only on RC_OK, so a failed read carries no values.
    if (transfer.result == RC_OK) {
        if (tag.block) {
            transfer.values = DecodeBlock(tag.kind, area, tag.count);
        } else {
            transfer.values.push_back(DecodeSingle(tag.kind, area, tag.TextLength()));
        }
        // BCD words are checked only after a successful decode, because the driver's number alone
        // cannot show a digit above 9.
        if (tag.kind == Kind::BCD) {
            MarkNonDecimalBcd(instance, transfer.values);
        }
    }
    return transfer;
}

Transfer WriteTag(Instance &instance, const Tag &tag, const std::vector<Value> &values) {
    ValueArea area;
    if (tag.block) {
        EncodeBlock(values, area);
    } else if (!values.empty()) {
        EncodeSingle(values.front(), area, tag.TextLength());
    }
    return Exchange(instance, tag, tag.block ? FN_WRITE_BLOCK : FN_WRITE_TAG, area);
}

std::vector<std::string> ExplainFailure(Instance &instance, const Tag &tag, int result) {
    std::vector<std::string> lines;
    uint16_t endCode = instance.LastEndCode();
    if (endCode != 0) {
        lines.push_back("controller: end code " + EndCodeInWords(endCode));
    }
    int station = tag.address.station;
    // A configured station with a zero unit handle counts as never opened. An unconfigured station
    // never does, whatever its handle.
    bool notOpened = instance.UnitHandle(station) == 0 && instance.StationConfigured(station);
    if (result == RC_LINK_ERROR && notOpened) {
        std::string reason = instance.OpenFailure(station);
        lines.push_back("gateway: the unit for station " + std::to_string(station) + " (" +
                        instance.StationAddress(station) + ") could not be opened at start" +
                        (reason.empty() ? "" : ": " + reason));
    }
    // With no unit the gateway's last text says only that, not why.
    if (result == RC_LINK_ERROR && endCode == 0 && !notOpened) {
        std::string text = instance.Driver().GatewayErrorText();
        if (!text.empty()) {
            lines.push_back("gateway: " + text);
        }
    }
    // Only the LOG_DRIVER texts of the last request are added, with repeats folded: three equal
    // lines become one line ending "(3 times)".
    if (instance.ExplainsWithDriverTexts()) {
        std::vector<std::string> texts;
        for (const LogText &text : instance.RequestTexts()) {
            if (text.level == LOG_DRIVER) {
                texts.push_back("driver: " + text.text);
            }
        }
        for (const std::string &text : FoldRepeats(texts)) {
            lines.push_back(text);
        }
    }
    return lines;
}

} // namespace kelomr
