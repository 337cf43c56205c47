/*
 * Turns set messages from the broker into engine writes and turns their outcomes back into result
 * payloads. Take refuses retained messages and messages with no tag, then sends the message down
 * one of two paths. TakeRow handles a row of the tag file and TakeAddressed a tag given by its
 * address. Each path checks the guard, the tag and the payload in turn, and its first refusal
 * comes back at once as a JSON result. Queue submits the values to the engine and records the
 * ticket in pending_ for the tag's station. Done later matches the engine's WRITE_DONE to that
 * ticket and builds the result payload.
 */
#include "host/mqtt/mqtt_writes.h"

#include <cstdio>
#include <sstream>

#include <nlohmann/json.hpp>

#include "host/engine/refusal.h"
#include "host/engine/result_text.h"
#include "host/engine/typed_tag.h"
#include "host/engine/value_format.h"
#include "host/engine/value_parse.h"

namespace kelomr {

namespace {

using Json = nlohmann::json;

// Added to the refusals reached before anything is submitted, so the sender also learns that the
// controller was not touched.
const char *const NOTHING = "; nothing was written";

// A JSON scalar as kelomr write would have been given it.
bool InputText(const Json &item, std::string *text) {
    // true becomes "1" and false "0", and a number keeps its JSON text (2.5 gives "2.5"). null and
    // objects are refused.
    if (item.is_boolean()) {
        *text = item.get<bool>() ? "1" : "0";
    } else if (item.is_number()) {
        *text = item.dump();
    } else if (item.is_string()) {
        *text = item.get<std::string>();
    } else {
        return false;
    }
    return true;
}

bool JsonInputs(const Json &parsed, std::vector<std::string> *inputs, std::string *why) {
    const std::string kinds = "a JSON value here is a number, a boolean, a string or an array of them";
    std::string text;
    // A single scalar gives one input. An array gives one input per item, and any item that is not
    // a scalar (a nested array, an object, null) refuses the whole message.
    if (!parsed.is_array()) {
        if (!InputText(parsed, &text)) {
            return Refuse(why, kinds);
        }
        inputs->push_back(text);
        return true;
    }
    // An empty array gives no inputs; the caller's count check then answers it.
    for (const Json &item : parsed) {
        if (!InputText(item, &text)) {
            return Refuse(why, kinds);
        }
        inputs->push_back(text);
    }
    return true;
}

std::vector<std::string> Words(const std::string &text) {
    std::vector<std::string> words;
    std::istringstream stream(text);
    // Splits on any whitespace: "1 2\t3\n" gives three words, and blank text gives none.
    for (std::string word; stream >> word;) {
        words.push_back(word);
    }
    return words;
}

// What the message says, item by item. A text tag takes the message as it
// is (a line end aside) unless it is a JSON string.
bool Inputs(const Tag &tag, const std::string &payload, std::vector<std::string> *inputs, std::string *why) {
    // Parsing without exceptions marks bad JSON as discarded. For a text tag a payload such as 42
    // parses as a number and is still taken as raw text, while "hi" in JSON quotes becomes hi.
    Json parsed = Json::parse(payload, nullptr, false);
    if (!parsed.is_discarded() && (tag.kind != Kind::TEXT || parsed.is_string())) {
        return JsonInputs(parsed, inputs, why);
    }
    std::string text = payload;
    // Only trailing CR and LF are cut: "abc\r\n" becomes "abc", and spaces inside a text stay.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    if (tag.kind == Kind::TEXT) {
        inputs->push_back(text);
    } else {
        *inputs = Words(text);
    }
    return true;
}

std::string Plural(size_t count, const std::string &noun) {
    // Plural(1, "value") gives "1 value", and Plural(0, "value") gives "0 values".
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

} // namespace

std::string SetResultPayload(const std::string &result, const std::string &reason) {
    // ordered_json keeps "result" ahead of "reason", and an empty reason leaves the key out:
    // {"result":"refused","reason":"..."}.
    nlohmann::ordered_json payload = {{"result", result}};
    if (!reason.empty()) {
        payload["reason"] = reason;
    }
    return JsonLine(payload);
}

bool ParseSetValues(const Tag &tag, const std::string &payload, std::vector<Value> *values, std::string *why) {
    std::vector<std::string> inputs;
    if (!Inputs(tag, payload, &inputs, why)) {
        return false;
    }
    // A block tag takes exactly `count` values and any other tag takes one. A block of 4 sent "1 2
    // 3" is answered "... takes 4 values, the message holds 3 values".
    size_t expected = tag.block ? static_cast<size_t>(tag.count) : 1;
    if (inputs.size() != expected) {
        return Refuse(why, tag.text + (tag.block ? ":" + std::to_string(tag.count) : "") + " takes " +
                               Plural(expected, "value") + ", the message holds " + Plural(inputs.size(), "value"));
    }
    // Cleared only after the count matches. If a later item fails, *values keeps the items parsed
    // before it.
    values->clear();
    for (size_t i = 0; i < inputs.size(); ++i) {
        Value value;
        std::string reason;
        // Each item is parsed as the tag's kind and limited to its text length, and a failure
        // names the item through ItemText.
        if (!ParseValue(tag.kind, inputs[i], tag.TextLength(), &value, &reason)) {
            return Refuse(why, tag.ItemText(static_cast<int>(i)) + ": bad " + KindName(tag.kind) + " value '" +
                                   inputs[i] + "': " + reason);
        }
        values->push_back(value);
    }
    return true;
}

SetDesk::SetDesk(Engine &engine, WriteGuard guard, std::optional<int> valueType, Topics topics, std::string tagsFile)
    : engine_(engine), guard_(std::move(guard)), valueType_(valueType), topics_(std::move(topics)),
      tagsFile_(std::move(tagsFile)) {}

// A polled tag of the same name that passed its check is reused without asking the engine. Any
// other name is parsed with valueType_, as poll would, and then checked by the engine; a name that
// does not parse gives RC_ITEM_ERROR.
int SetDesk::Checked(const std::string &name, Tag *tag, std::string *why) {
    for (const PolledTag &polled : engine_.Tags()) {
        if (polled.wanted.name == name && polled.Usable()) {
            *tag = polled.tag;
            return RC_OK;
        }
    }
    WantedTag wanted;
    if (!ParseWantedTag(name, valueType_, &wanted, why)) {
        return RC_ITEM_ERROR;
    }
    return engine_.Check(wanted.request, tag, why);
}

std::optional<std::string> SetDesk::Take(const SetMessage &message) {
    // Tested before the tag, so even a retained message to a good tag writes nothing.
    if (message.retained) {
        return SetResultPayload("refused", "a retained set message may be old and would be written again at every "
                                           "reconnect; publish writes without the retain flag" +
                                               std::string(NOTHING));
    }
    // The example in the answer is a row name when a tag file is in use and an address otherwise.
    if (message.tag.empty()) {
        std::string example = tagsFile_.empty() ? "01DM00200" : "NAME";
        return SetResultPayload("refused", "the topic " + topics_.Set("") + " names no tag; publish to " +
                                               topics_.Set("TAG") + ", such as " + topics_.Set(example) + NOTHING);
    }
    return tagsFile_.empty() ? TakeAddressed(message) : TakeRow(message);
}

std::optional<std::string> SetDesk::TakeRow(const SetMessage &message) {
    // Only a row with typed data can match; the first such row of that name wins.
    const PolledTag *row = nullptr;
    for (const PolledTag &polled : engine_.Tags()) {
        if (polled.wanted.name == message.tag && polled.Typed() != nullptr) {
            row = &polled;
            break;
        }
    }
    if (row == nullptr) {
        return SetResultPayload("not writable", message.tag + " is no row of the tag file " + tagsFile_ + NOTHING);
    }
    // A row that failed its own check is answered with that check's result name and refusal.
    if (!row->Usable()) {
        return SetResultPayload(ResultName(row->checkResult), row->refusal + NOTHING);
    }
    // NotWritable gives an empty text when the row may be written.
    std::string why = NotWritable(*row->Typed(), tagsFile_);
    if (!why.empty()) {
        return SetResultPayload("not writable", why + NOTHING);
    }
    // The guard is asked only after the tag file itself allows the row.
    if (std::optional<std::string> refusal = guard_.RowRefusal(message.tag, row->tag)) {
        return SetResultPayload("not writable", *refusal + NOTHING);
    }
    if (message.payload.empty()) {
        return SetResultPayload("bad value", std::string("the message is empty; send a value") + NOTHING);
    }
    std::vector<std::string> inputs;
    // The row gets exactly one value, in its data type; TypedWriteValues may turn it into several
    // words.
    if (!Inputs(row->tag, message.payload, &inputs, &why)) {
        return SetResultPayload("bad value", why + NOTHING);
    }
    const DataType type = row->Typed()->conversion.type;
    if (inputs.size() != 1) {
        return SetResultPayload("bad value", message.tag + " takes one " + DataTypeName(type) +
                                                 " value, the message holds " + Plural(inputs.size(), "value") +
                                                 NOTHING);
    }
    std::vector<Value> values;
    if (!TypedWriteValues(*row->Typed(), inputs[0], &values, &why)) {
        return SetResultPayload("bad value", message.tag + ": bad " + DataTypeName(type) + " value '" + inputs[0] +
                                                 "': " + why + NOTHING);
    }
    return Queue(row->tag, std::move(values), message.tag);
}

std::optional<std::string> SetDesk::TakeAddressed(const SetMessage &message) {
    const std::string nothing = NOTHING;
    // The guard first judges the name alone (nullptr), so a refused name never reaches the
    // engine's check. It is asked again once the checked tag is known.
    if (std::optional<std::string> refusal = guard_.Refusal(message.tag, nullptr)) {
        return SetResultPayload("not writable", *refusal + nothing);
    }
    Tag tag;
    std::string why;
    // Any result other than RC_OK is answered under its own result name, with the reason the check
    // gave.
    int checked = Checked(message.tag, &tag, &why);
    if (checked != RC_OK) {
        return SetResultPayload(ResultName(checked), why + nothing);
    }
    if (std::optional<std::string> refusal = guard_.Refusal(message.tag, &tag)) {
        return SetResultPayload("not writable", *refusal + nothing);
    }
    if (message.payload.empty()) {
        // An empty payload is refused before parsing, with its own reason.
        return SetResultPayload("bad value", "the message is empty; send a value" + nothing);
    }
    std::vector<Value> values;
    if (!ParseSetValues(tag, message.payload, &values, &why)) {
        return SetResultPayload("bad value", why + nothing);
    }
    return Queue(tag, std::move(values), message.tag);
}

std::optional<std::string> SetDesk::Queue(const Tag &tag, std::vector<Value> values, const std::string &name) {
    int station = tag.address.station;
    // A station whose pending writes fill its room gets the refusal text from Full, and nothing is
    // submitted.
    if (std::optional<std::string> full = pending_.Full(station)) {
        return SetResultPayload("refused", *full);
    }
    // The ticket is kept before any event is taken again, so its result,
    // even one told at once, finds it.
    uint64_t ticket = engine_.SubmitWrite(tag, std::move(values), name);
    // pending_ maps the ticket to its station and name, and Done reads the name back from it.
    pending_.Add(ticket, station, name);
    return std::nullopt;
}

std::optional<SetResult> SetDesk::Done(const WriteDone &done) {
    // Only tickets this desk added give a tag; a ticket from someone else returns nothing.
    std::optional<std::string> tag = pending_.Done(done.ticket);
    if (!tag) {
        return std::nullopt;
    }
    // A failed write carries FailureText as its reason; a write that succeeded carries only
    // {"result": ...} with RC_OK's name.
    if (done.result != RC_OK) {
        return SetResult{*tag,
                         SetResultPayload(ResultName(done.result), FailureText(*tag, done.result, done.explanation))};
    }
    return SetResult{*tag, SetResultPayload(ResultName(RC_OK))};
}

} // namespace kelomr
