/*
 * Reads a CSV tag file into tag rows and findings. ParseTagFile runs a Parser: ReadCsv splits the
 * text into records, and Header maps each header field to a Column, requiring name and address.
 * Row then maps each record's fields by position and runs every column check, so one reading
 * reports every mistake, and keeps only rows with no problem. Header fills the column order and
 * header line that each Row relies on, so Header must run first. ReadTagFile adds a size-bounded
 * read. CheckTypeColumns is also called by address resolution for rows whose type is left to the
 * address.
 */
#include "host/engine/tag_file.h"

#include <algorithm>
#include <array>
#include <map>

#include "host/engine/ascii_case.h"
#include "host/engine/csv_reader.h"
#include "host/engine/nearest_name.h"
#include "host/engine/tag_name.h"
#include "host/engine/text_file.h"
#include "host/engine/typed_value.h"

namespace kelomr {

namespace {

// The enumerator order must match COLUMN_NAMES, because Header turns a name's index into a Column
// and NameOf indexes by a Column.
enum class Column {
    NAME,
    ADDRESS,
    TYPE,
    ORDER,
    SCALE,
    OFFSET,
    UNIT,
    DESCRIPTION,
    INTERVAL,
    DEADBAND,
    WRITABLE,
    DEVICE,
};

constexpr size_t COLUMN_COUNT = 12;
constexpr std::array<const char *, COLUMN_COUNT> COLUMN_NAMES = {
    "name", "address",     "type",     "order",    "scale",    "offset",
    "unit", "description", "interval", "deadband", "writable", "device",
};
// The largest edit distance at which an unknown type still gets a suggestion.
constexpr size_t TYPE_HINT_EDITS = 2;

const char *NameOf(Column column) {
    return COLUMN_NAMES[static_cast<size_t>(column)];
}

// Strips only blanks and tabs. A field made only of these becomes empty.
std::string Trimmed(const std::string &text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string Quoted(const std::string &text) {
    return "\"" + ShownText(text) + "\"";
}

// Flags bytes below 0x20 and DEL. Bytes from 0x80 up pass, so UTF-8 text such as °C is accepted.
bool HasControlCharacter(const std::string &text) {
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> Names(const char *const *names, size_t count) {
    return std::vector<std::string>(names, names + count);
}

// Returns an empty string when no known name lies within `edits`. Otherwise the suggestion ends
// with a space, so it can be placed in front of the list of names.
std::string DidYouMean(const std::string &wrong, const std::vector<std::string> &known, size_t edits) {
    std::string nearest = NearestName(LowerAscii(wrong), known, edits);
    return nearest.empty() ? "" : "did you mean " + nearest + "? ";
}

// One row's values by column, empty where the file has no such column.
using RowValues = std::array<std::string, COLUMN_COUNT>;

class Parser {
  public:
    explicit Parser(TagFile &out) : out_(out) {}

    void Parse(std::string_view text);

  private:
    void Problem(int line, const std::string &what, const std::string &fix);
    bool Header(const CsvRecord &header);
    void Row(const CsvRecord &record);
    bool Identity(int line, const RowValues &values, TagRow &row);
    bool Type(int line, const RowValues &values, TagRow &row);
    bool Scaling(int line, const RowValues &values, TagRow &row);
    bool Texts(int line, const RowValues &values, TagRow &row);
    bool Publishing(int line, const RowValues &values, TagRow &row);
    bool Number(int line, Column column, const std::string &value, double *number, const std::string &fix);

    TagFile &out_;
    int headerLine_ = 0;
    // Counts non-blank rows, whether or not they were kept, so a file of refused rows still counts
    // as having tags.
    size_t rowsSeen_ = 0;         // rows that are not blank
    std::vector<Column> columns_; // by field
    // Maps each accepted tag name to the line that first used it.
    std::map<std::string, int> names_;
};

void Parser::Problem(int line, const std::string &what, const std::string &fix) {
    ConfigFinding finding;
    finding.file = out_.file;
    finding.line = line;
    finding.what = what;
    finding.fix = fix;
    out_.findings.push_back(finding);
}

void Parser::Parse(std::string_view text) {
    std::vector<CsvRecord> records;
    CsvError error;
    if (!ReadCsv(text, &records, &error)) {
        Problem(error.line, error.what, error.fix);
        return;
    }
    if (records.empty()) {
        Problem(0, "the tag file holds no header row",
                "start it with a row naming the columns, like name,address,type,unit");
        return;
    }
    if (!Header(records[0])) {
        return;
    }
    for (size_t i = 1; i < records.size(); ++i) {
        Row(records[i]);
    }
    // A header followed only by blank rows is reported on the header's line.
    if (rowsSeen_ == 0) {
        Problem(headerLine_, "no tag follows the header", "add a row for each tag, like oven/temperature,01DM00100");
    }
}

bool Parser::Header(const CsvRecord &header) {
    headerLine_ = header.line;
    // Spreadsheets set to many European regions separate fields with ';'.
    if (header.fields.size() == 1 && header.fields[0].find_first_of(";\t") != std::string::npos) {
        Problem(header.line,
                "the header " + Quoted(header.fields[0]) + " is one column: its fields are separated by " +
                    (header.fields[0].find(';') != std::string::npos ? "semicolons" : "tabs"),
                "separate fields with commas; spreadsheets write them when saving as \"CSV UTF-8 (comma delimited)\"");
        return false;
    }
    std::vector<std::string> known = Names(COLUMN_NAMES.data(), COLUMN_COUNT);
    std::string all = "the columns are " + TagFileColumns();
    std::map<Column, size_t> seen;
    bool good = true;
    // An empty or unknown name is not added to columns_. The header then fails, so no row is ever
    // mapped with the shortened list.
    for (size_t i = 0; i < header.fields.size(); ++i) {
        std::string name = LowerAscii(Trimmed(header.fields[i]));
        auto found = std::find(known.begin(), known.end(), name);
        std::string place = "column " + std::to_string(i + 1) + " of the header";
        if (name.empty()) {
            Problem(header.line, place + " has no name", "name every column; " + all);
            good = false;
        } else if (found == known.end()) {
            Problem(header.line, "unknown column " + Quoted(header.fields[i]),
                    DidYouMean(name, known, HintDistance(name)) + all);
            good = false;
        } else {
            auto column = static_cast<Column>(found - known.begin());
            if (seen.count(column) != 0) {
                Problem(header.line,
                        "the column " + name + " comes twice, as columns " + std::to_string(seen[column] + 1) +
                            " and " + std::to_string(i + 1),
                        "keep one of them");
                good = false;
            }
            // On a duplicate, seen keeps the latest position, so a third copy is reported against
            // the second one.
            seen[column] = i;
            columns_.push_back(column);
        }
    }
    // Missing required columns are reported only when the header has no other problem, so the same
    // fault is not reported twice.
    for (Column required : {Column::NAME, Column::ADDRESS}) {
        if (good && seen.count(required) == 0) {
            Problem(header.line, std::string("the header has no ") + NameOf(required) + " column",
                    "every tag file has the columns name and address; " + all);
            good = false;
        }
    }
    return good;
}

void Parser::Row(const CsvRecord &record) {
    bool blank = true;
    for (const std::string &field : record.fields) {
        blank = blank && Trimmed(field).empty();
    }
    if (blank) {
        return; // spreadsheets write empty rows as a line of commas
    }
    ++rowsSeen_;
    // Too many fields are refused, but fewer fields than columns are allowed.
    if (record.fields.size() > columns_.size()) {
        Problem(record.line,
                std::to_string(record.fields.size()) + " fields where the header names " +
                    std::to_string(columns_.size()) + " columns",
                "a field that holds a comma goes in quotes: \"Oven 1, top\"");
        return;
    }
    RowValues values; // fields left out at the end are empty, as hand-written files leave them
    for (size_t i = 0; i < record.fields.size(); ++i) {
        // Values are stored by column rather than by field position, so the columns may appear in
        // the header in any order.
        values[static_cast<size_t>(columns_[i])] = Trimmed(record.fields[i]);
    }
    TagRow row;
    row.line = record.line;
    // Every column is checked, so that one reading of the file names every mistake.
    bool good = Identity(record.line, values, row);
    // The check is written first, so it still runs after an earlier check has failed.
    good = Type(record.line, values, row) && good;
    good = Scaling(record.line, values, row) && good;
    good = Texts(record.line, values, row) && good;
    good = Publishing(record.line, values, row) && good;
    // Checks the other columns against a given type only when everything else passed. A defaulted
    // type is checked later, during address resolution.
    if (good && row.type) {
        size_t before = out_.findings.size();
        CheckTypeColumns(row, *row.type, out_.file, &out_.findings);
        good = out_.findings.size() == before;
    }
    if (good) {
        out_.rows.push_back(row);
    }
}

bool Parser::Identity(int line, const RowValues &values, TagRow &row) {
    row.name = values[static_cast<size_t>(Column::NAME)];
    row.address = values[static_cast<size_t>(Column::ADDRESS)];
    bool good = true;
    std::string what;
    std::string fix;
    if (!CheckTagName(row.name, &what, &fix)) {
        Problem(line, what, fix);
        good = false;
    } else if (auto earlier = names_.find(row.name); earlier != names_.end()) {
        Problem(line, "the name " + Quoted(row.name) + " is taken by line " + std::to_string(earlier->second),
                "give every tag a name of its own");
        good = false;
    } else {
        names_[row.name] = line;
    }
    if (row.address.empty()) {
        Problem(line, "the row has no address", "write the tag's address, like 01DM00100");
        good = false;
    }
    return good;
}

bool Parser::Type(int line, const RowValues &values, TagRow &row) {
    const std::string &type = values[static_cast<size_t>(Column::TYPE)];
    const std::string &order = values[static_cast<size_t>(Column::ORDER)];
    bool good = true;
    if (!type.empty()) {
        row.type = ParseDataType(type);
        if (!row.type) {
            std::vector<std::string> known;
            // Offers every DataType from 0 up to STRING as a suggestion.
            for (int t = 0; t <= static_cast<int>(DataType::STRING); ++t) {
                known.emplace_back(DataTypeName(static_cast<DataType>(t)));
            }
            Problem(line, "unknown type " + Quoted(type),
                    DidYouMean(type, known, TYPE_HINT_EDITS) + "the types are " + DataTypeNames() +
                        "; empty: the address's own");
            good = false;
        }
    }
    if (!order.empty()) {
        std::optional<WordOrder> parsed = ParseWordOrder(order);
        // orderGiven is set even for an unknown order, which is then reported here. This keeps
        // CheckTypeColumns from running a second check on it.
        row.order = parsed.value_or(WordOrder::LOW_FIRST);
        row.orderGiven = true;
        if (!parsed) {
            Problem(line, "unknown order " + Quoted(order), "write low-first (empty means that too) or high-first");
            good = false;
        }
    }
    return good;
}

bool Parser::Number(int line, Column column, const std::string &value, double *number, const std::string &fix) {
    TypedValue parsed;
    std::string why;
    // Uses the FLOAT64 value parser, so scale, offset and deadband accept the same number texts as
    // float values.
    if (!ParseValueText(DataType::FLOAT64, value, &parsed, &why)) {
        Problem(line, std::string("the ") + NameOf(column) + " " + Quoted(value) + " is not a number", fix);
        return false;
    }
    *number = AsReal(parsed).value_or(0);
    return true;
}

bool Parser::Scaling(int line, const RowValues &values, TagRow &row) {
    const std::string &scale = values[static_cast<size_t>(Column::SCALE)];
    const std::string &offset = values[static_cast<size_t>(Column::OFFSET)];
    bool good = true;
    std::string scaleFix = "write the factor raw values are multiplied by, like 0.1 (a point as decimal "
                           "sign); empty: 1";
    if (!scale.empty()) {
        good = Number(line, Column::SCALE, scale, &row.scaling.scale, scaleFix);
        // A scale of 0, including "0.0", is refused, since reads would all be 0 and writes could
        // not be inverted.
        if (good && row.scaling.scale == 0) {
            Problem(line, "the scale is 0: every value would read 0 and no write could be inverted", scaleFix);
            good = false;
        }
    }
    if (!offset.empty()) {
        good = Number(line, Column::OFFSET, offset, &row.scaling.offset,
                      "write what is added after scaling, like -273.15 (a point as decimal sign); empty: 0") &&
               good;
    }
    return good;
}

bool Parser::Texts(int line, const RowValues &values, TagRow &row) {
    row.unit = values[static_cast<size_t>(Column::UNIT)];
    row.description = values[static_cast<size_t>(Column::DESCRIPTION)];
    bool good = true;
    if (HasControlCharacter(row.unit) || row.unit.find('\\') != std::string::npos) {
        Problem(line, "the unit " + Quoted(row.unit) + " holds a line break, a tab or a backslash",
                "write the unit as it is printed, like degC, °C, m/s or %");
        good = false;
    } else if (row.unit.size() > LONGEST_UNIT) {
        Problem(line, "the unit " + Quoted(row.unit) + " is longer than " + std::to_string(LONGEST_UNIT) + " bytes",
                "write the unit alone; the description column takes more words");
        good = false;
    }
    if (HasControlCharacter(row.description)) {
        Problem(line, "the description holds a line break or a tab",
                "keep the description on one line: every output shows a tag on one line");
        good = false;
    }
    return good;
}

bool Parser::Publishing(int line, const RowValues &values, TagRow &row) {
    const std::string &interval = values[static_cast<size_t>(Column::INTERVAL)];
    const std::string &deadband = values[static_cast<size_t>(Column::DEADBAND)];
    const std::string writable = LowerAscii(values[static_cast<size_t>(Column::WRITABLE)]);
    bool good = true;
    if (!interval.empty()) {
        // Allows at most nine digits, so std::stoi cannot overflow. Any other text, such as "1.5",
        // becomes 0 and is reported by the range check.
        bool digits = interval.size() <= 9 && interval.find_first_not_of("0123456789") == std::string::npos;
        row.intervalMs = digits ? std::stoi(interval) : 0;
        if (row.intervalMs < 1 || row.intervalMs > LONGEST_INTERVAL_MS) {
            Problem(line,
                    "the interval " + Quoted(interval) + " is not a whole number of milliseconds from 1 to " +
                        std::to_string(LONGEST_INTERVAL_MS) + " (a day)",
                    "write milliseconds, like 1000 for a second; empty: the command's --interval");
            good = false;
        }
    }
    if (!deadband.empty()) {
        std::string fix = "write how far the value must move to be published again, like 0.5; empty: every change";
        if (!Number(line, Column::DEADBAND, deadband, &row.deadband, fix)) {
            good = false;
        } else if (row.deadband < 0) {
            Problem(line, "the deadband " + Quoted(deadband) + " is below 0", fix);
            good = false;
        }
    }
    // Compared in lower case, so "YES" is accepted. The message quotes the field as written.
    if (writable == "yes" || writable == "no" || writable.empty()) {
        row.writable = writable == "yes";
    } else {
        Problem(line, "writable is " + Quoted(values[static_cast<size_t>(Column::WRITABLE)]),
                "write yes or no; empty: no");
        good = false;
    }
    row.device = values[static_cast<size_t>(Column::DEVICE)];
    std::string what;
    std::string fix;
    // Runs even for an empty device field, leaving CheckDeviceName to decide whether empty is
    // allowed.
    if (!CheckDeviceName(row.device, &what, &fix)) {
        Problem(line, what, fix);
        good = false;
    }
    return good;
}

} // namespace

TagFile ParseTagFile(const std::string &file, std::string_view text) {
    TagFile out;
    out.file = file;
    Parser(out).Parse(text);
    return out;
}

TagFile ReadTagFile(const std::string &path) {
    std::string text;
    std::string why;
    if (!ReadBoundedFile(path, LARGEST_TAG_FILE, &text, &why)) {
        TagFile out;
        out.file = path;
        out.findings.push_back(ConfigFinding{Severity::PROBLEM, path, 0, why, "give the path of a tag file (CSV)", 0});
        return out;
    }
    return ParseTagFile(path, text);
}

// Runs three independent checks, and each one may add a finding. Callers detect a failure by the
// growth of `findings`.
void CheckTypeColumns(const TagRow &row, DataType type, const std::string &file, std::vector<ConfigFinding> *findings) {
    auto problem = [&](const std::string &what, const std::string &fix) {
        findings->push_back(ConfigFinding{Severity::PROBLEM, file, row.line, what, fix, 0});
    };
    std::string a = ATypeName(type);
    if (row.orderGiven && !IsMultiWord(type)) {
        problem("order is given, but " + a + " is not two or four words", "leave order empty");
    }
    if (!IsNumeric(type) && !row.scaling.IsIdentity()) {
        problem("scale and offset apply to numbers, not to " + a, "leave scale and offset empty");
    }
    if (!IsNumeric(type) && row.deadband != 0) {
        problem("a deadband applies to numbers; " + a + " is published at every change", "leave deadband empty");
    }
}

// Joins the column names in enum order, separated by ", ".
std::string TagFileColumns() {
    std::string names;
    for (const char *name : COLUMN_NAMES) {
        names += names.empty() ? name : std::string(", ") + name;
    }
    return names;
}

} // namespace kelomr
