/*
 * Runs the write command, which judges every value before anything is sent, then writes it and
 * echoes each value with "written". Without --tags, the first operand is a tag and the rest are
 * its values; several values make a block. With --tags, exactly one name or pattern and one value
 * are given, taken as the type of each chosen row. A refusal before sending returns with nothing
 * sent. Among named writes, a failed row is reported and the rest are still written, and the worst
 * exit code is returned.
 */
#include <cstdio>

#include "host/cli/commands.h"
#include "host/cli/exit_codes.h"
#include "host/cli/named_tags.h"
#include "host/cli/output/poll_output.h"
#include "host/cli/session.h"
#include "host/engine/value_format.h"
#include "host/engine/value_parse.h"

namespace kelomr {

namespace {

// Every value is judged before the first byte goes out.
bool ParseAll(const Tag &tag, const std::vector<std::string> &inputs, std::vector<Value> *values) {
    for (size_t i = 0; i < inputs.size(); ++i) {
        Value value;
        std::string why;
        // The tag's kind and text length decide how each input parses; the first bad input stops
        // everything and names its item.
        if (!ParseValue(tag.kind, inputs[i], tag.TextLength(), &value, &why)) {
            std::string item = tag.ItemText(static_cast<int>(i));
            Complain(item + ": bad " + KindName(tag.kind) + " value '" + inputs[i] + "': " + why +
                     "; nothing was sent");
            return false;
        }
        values->push_back(value);
    }
    return true;
}

// One prepared row write; row points into the vector held by WriteNamed, which must outlive the
// writes.
struct NamedWrite {
    const ResolvedTag *row;
    Tag tag;
    std::vector<Value> values;
};

// Every row the name or pattern chooses must be writable and take the value;
// all are judged before the first byte goes out.
bool PrepareNamedWrites(Engine &engine, const Options &options, const std::vector<ResolvedTag> &rows,
                        std::vector<NamedWrite> *writes, int *exitCode) {
    // RunWrite has ensured exactly two operands, so this is the value.
    const std::string &input = options.operands[1];
    for (const ResolvedTag &row : rows) {
        // An empty reason means the row is writable.
        std::string why = NotWritable(row, options.tagsFile);
        if (!why.empty()) {
            Complain(why + "; nothing was sent");
            *exitCode = EXIT_BAD_VALUE;
            return false;
        }
        NamedWrite write{&row, Tag{}, {}};
        if (!TypedWriteValues(row, input, &write.values, &why)) {
            Complain(row.row.name + ": bad " + DataTypeName(row.conversion.type) + " value '" + input + "': " + why +
                     "; nothing was sent");
            *exitCode = EXIT_BAD_VALUE;
            return false;
        }
        // The engine checks the row's typed request and fills write.tag, the tag that WriteAndWait
        // later sends to.
        int result = engine.Check(TypedRequest(row), &write.tag, &why);
        if (result != RC_OK) {
            ReportRefusal(row.row.name, result, why);
            *exitCode = ExitForResult(result);
            return false;
        }
        writes->push_back(std::move(write));
    }
    return true;
}

// write --tags FILE NAME VALUE: the value as the row's type, its words in
// one request; a pattern writes every row it chooses.
int WriteNamed(Session &session, const Options &options) {
    int exitCode = EXIT_ALL_GOOD;
    Engine &engine = session.GetEngine();
    std::vector<ResolvedTag> rows;
    if (!ChooseNamedTags(engine, session.Log(), options.tagsFile, {options.operands[0]}, false, &rows, &exitCode)) {
        return exitCode;
    }
    std::vector<NamedWrite> writes;
    if (!PrepareNamedWrites(engine, options, rows, &writes, &exitCode)) {
        return exitCode;
    }
    for (const NamedWrite &write : writes) {
        WriteDone done = engine.WriteAndWait(write.tag, write.values, write.row->row.name);
        if (done.result != RC_OK) {
            ReportFailure(write.row->row.name, done.result, done.explanation);
            // A failed row does not stop the others; the exit code keeps the worst result.
            exitCode = WorseExit(exitCode, ExitForResult(done.result));
            continue;
        }
        // What the words written make: a scaled value rounded to the nearest raw value.
        TypedValue value;
        std::string why;
        DecodeTypedReading(*write.row, write.values, &value, &why);
        std::string unit = write.row->row.unit.empty() ? "" : " " + write.row->row.unit;
        std::string line = write.row->row.name + "  " + HumanText(value) + unit + "  written\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    engine.Finish();
    // A failed flush turns any outcome into EXIT_SOFTWARE, as the lines may not have arrived.
    return std::fflush(stdout) == 0 ? exitCode : EXIT_SOFTWARE;
}

} // namespace

int RunWrite(const Options &options) {
    std::string error;
    if (!CheckNamedOptions(options, &error)) {
        Complain(error);
        return EXIT_USAGE;
    }
    bool named = !options.tagsFile.empty();
    // Named writes need exactly two operands, so the check below only tells plain writes anything.
    if (named && options.operands.size() != 2) {
        Complain("write: with --tags, name one tag (or a pattern) and one value, for example kelomr write --tags " +
                 options.tagsFile + " line1/oven/setpoint 21.5 (quote a text that holds blanks)");
        return EXIT_USAGE;
    }
    if (options.operands.size() < 2) {
        Complain("write: name a tag and at least one value, for example kelomr write 01DM00100 1234");
        return EXIT_USAGE;
    }
    int exitCode = EXIT_ALL_GOOD;
    std::unique_ptr<Session> session = Session::Open(options, std::nullopt, &exitCode);
    if (!session) {
        return exitCode;
    }
    if (named) {
        return WriteNamed(*session, options);
    }
    Engine &engine = session->GetEngine();
    const std::string &text = options.operands.front();
    std::vector<std::string> inputs(options.operands.begin() + 1, options.operands.end());
    // A single value gives blockCount 0, a plain write; write 01DM00100 1 2 3 gives blockCount 3.
    int blockCount = inputs.size() > 1 ? static_cast<int>(inputs.size()) : 0;
    // Texts are never blocks: several values for one are words of a text
    // the shell split.
    if (blockCount > 0 && options.valueType.value_or(ValueTypeForText(text)) == TYPE_TEXT) {
        Complain(text + ": a text tag takes one value (quote a text that holds blanks); nothing was sent");
        return EXIT_BAD_VALUE;
    }

    Tag tag;
    std::string reason;
    int result = engine.Check({text, blockCount, options.valueType}, &tag, &reason);
    if (result != RC_OK) {
        ReportRefusal(text, result, reason);
        return ExitForResult(result);
    }
    std::vector<Value> values;
    if (!ParseAll(tag, inputs, &values)) {
        return EXIT_BAD_VALUE;
    }
    // Finish runs before the result is checked, so the engine is finished on both paths.
    WriteDone done = engine.WriteAndWait(tag, values, text);
    engine.Finish();
    if (done.result != RC_OK) {
        ReportFailure(tag.text, done.result, done.explanation);
        return ExitForResult(done.result);
    }
    // The parsed values are echoed; nothing is read back from the station.
    for (size_t i = 0; i < values.size(); ++i) {
        std::string item = tag.ItemText(static_cast<int>(i));
        std::printf("%-12s  %s  written\n", item.c_str(), FormatHuman(values[i]).c_str());
    }
    return std::fflush(stdout) == 0 ? EXIT_ALL_GOOD : EXIT_SOFTWARE;
}

} // namespace kelomr
