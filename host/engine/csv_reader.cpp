/*
 * Reads CSV text into records for the tag files. ReadCsv first checks the encoding over the whole
 * text, then hands it to a Reader. The Reader walks the text once with a cursor and a line count.
 * It goes from records to fields, then to quoted or unquoted field bodies, and ends each field
 * with EndOfField. The first problem stops reading and fills CsvError through Refuse, and
 * CsvLimits bound the record count, the fields per record and the bytes per field.
 */
#include "host/engine/csv_reader.h"

#include <cstdio>

#include "host/engine/utf8.h"

namespace kelomr {

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr const char *SAVE_AS_UTF8 = "save the file as CSV in UTF-8 (spreadsheets call it \"CSV UTF-8\")";

// Always returns false, so callers can write return Refuse(...).
bool Refuse(CsvError *error, int line, const std::string &what, const std::string &fix) {
    *error = CsvError{line, what, fix};
    return false;
}

// 1-based line of an offset, counting the line feeds before it.
int LineAt(std::string_view text, size_t offset) {
    int line = 1;
    for (size_t i = 0; i < offset; ++i) {
        line += text[i] == '\n' ? 1 : 0;
    }
    return line;
}

size_t ColumnAt(std::string_view text, size_t offset) {
    // 1-based column. For "ab\ncd" at offset 4, the previous '\n' is at 2, giving column 2. With
    // no earlier '\n' the column is offset + 1.
    size_t start = text.rfind('\n', offset == 0 ? 0 : offset - 1);
    return start == std::string_view::npos || offset == 0 ? offset + 1 : offset - start;
}

// Text files only: a NUL byte or bytes that are not UTF-8 mean a binary file
// or another encoding, and would reach names and outputs otherwise.
bool CheckEncoding(std::string_view text, CsvError *error) {
    // A UTF-16 byte order mark in either byte order is refused before the byte scan, which would
    // otherwise only report an odd byte.
    if (text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 2) == "\xFE\xFF") {
        return Refuse(error, 1, "the file is in UTF-16, not UTF-8", SAVE_AS_UTF8);
    }
    size_t nul = text.find('\0');
    size_t bad = FirstNonUtf8(text);
    // When both faults exist, the earlier one is reported, and a NUL wins a tie.
    if (nul != std::string_view::npos && nul <= bad) {
        return Refuse(error, LineAt(text, nul),
                      "a NUL byte at column " + std::to_string(ColumnAt(text, nul)) + ": this is not a text file",
                      "give a CSV text file");
    }
    if (bad != std::string_view::npos) {
        char byte[8];
        // The buffer holds "0xFF" plus its terminator.
        std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(text[bad]));
        return Refuse(error, LineAt(text, bad),
                      std::string("the byte ") + byte + " at column " + std::to_string(ColumnAt(text, bad)) +
                          " is not UTF-8",
                      SAVE_AS_UTF8);
    }
    return true;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

class Reader {
  public:
    Reader(std::string_view text, const CsvLimits &limits, CsvError *error)
        : text_(text), limits_(limits), error_(error) {}

    bool Records(std::vector<CsvRecord> *records);

  private:
    bool AtEnd() const { return at_ >= text_.size(); }
    char Next() const { return text_[at_]; }
    void SkipLine();
    bool LineIsBlank() const;
    bool LineIsComment() const;
    bool Record(CsvRecord *record);
    bool Field(std::string *field, bool *lastOfRecord);
    bool QuotedField(std::string *field);
    bool UnquotedField(std::string *field);
    bool EndOfField(bool *lastOfRecord);
    bool Append(std::string *field, char c);

    std::string_view text_;
    const CsvLimits &limits_;
    CsvError *error_;
    size_t at_ = 0;
    int line_ = 1;
};

void Reader::SkipLine() {
    size_t end = text_.find('\n', at_);
    at_ = end == std::string_view::npos ? text_.size() : end + 1;
    ++line_;
}

bool Reader::LineIsBlank() const {
    for (size_t i = at_; i < text_.size() && text_[i] != '\n'; ++i) {
        // Only blanks count, and a CR counts only directly before LF. A lone CR makes the line
        // non-blank, so Record reaches it and EndOfField refuses it.
        if (!IsBlank(text_[i]) && !(text_[i] == '\r' && i + 1 < text_.size() && text_[i + 1] == '\n')) {
            return false;
        }
    }
    return true;
}

// A # after leading blanks too: no field of a tag file starts with one.
bool Reader::LineIsComment() const {
    size_t first = at_;
    while (first < text_.size() && IsBlank(text_[first])) {
        ++first;
    }
    return first < text_.size() && text_[first] == '#';
}

bool Reader::Records(std::vector<CsvRecord> *records) {
    // The BOM is skipped once, at the very start only.
    if (text_.substr(0, BYTE_ORDER_MARK.size()) == BYTE_ORDER_MARK) {
        at_ = BYTE_ORDER_MARK.size();
    }
    while (!AtEnd()) {
        if (LineIsComment() || LineIsBlank()) {
            SkipLine();
            continue;
        }
        // Checked before reading the next record, so exactly `records` records pass.
        if (records->size() == limits_.records) {
            return Refuse(error_, line_, "more than " + std::to_string(limits_.records) + " records",
                          "split the list into several files");
        }
        CsvRecord record;
        if (!Record(&record)) {
            return false;
        }
        records->push_back(std::move(record));
    }
    return true;
}

bool Reader::Record(CsvRecord *record) {
    // The start line is kept, because a quoted line break moves line_ on before the record ends.
    record->line = line_;
    bool last = false;
    while (!last) {
        // Checked before each field, so a record holds at most fieldsPerRecord fields.
        if (record->fields.size() == limits_.fieldsPerRecord) {
            return Refuse(error_, record->line,
                          "more than " + std::to_string(limits_.fieldsPerRecord) + " fields in one record",
                          "is this the right file? A tag file has a dozen columns at most");
        }
        std::string field;
        if (!Field(&field, &last)) {
            return false;
        }
        record->fields.push_back(std::move(field));
    }
    return true;
}

bool Reader::Field(std::string *field, bool *lastOfRecord) {
    size_t start = at_;
    // Blanks are skipped only to see whether a quote follows. Otherwise the cursor goes back, so
    // the blanks stay part of an unquoted field.
    while (!AtEnd() && IsBlank(Next())) {
        ++at_;
    }
    if (!AtEnd() && Next() == '"') {
        return QuotedField(field) && EndOfField(lastOfRecord);
    }
    at_ = start;
    return UnquotedField(field) && EndOfField(lastOfRecord);
}

bool Reader::Append(std::string *field, char c) {
    // A field may reach fieldBytes bytes exactly; the next byte is refused. The line reported is
    // the current one, which may lie below where a long quoted field opened.
    if (field->size() == limits_.fieldBytes) {
        return Refuse(error_, line_, "a field longer than " + std::to_string(limits_.fieldBytes) + " bytes",
                      "is this the right file? Is a quote left open above this line?");
    }
    *field += c;
    return true;
}

bool Reader::QuotedField(std::string *field) {
    // Kept for the unclosed-quote message, since line_ moves on with each line break inside.
    int opened = line_;
    ++at_;
    while (!AtEnd()) {
        char c = Next();
        ++at_;
        if (c == '"') {
            // A doubled quote skips its second quote and appends a single quote; any other quote
            // closes the field.
            if (AtEnd() || Next() != '"') {
                return true;
            }
            ++at_;
        } else if (c == '\n') {
            ++line_;
        }
        if (!Append(field, c)) {
            return false;
        }
    }
    return Refuse(error_, opened, "a quoted field that starts on this line is never closed",
                  "close it with \"; a quote inside a quoted field is written twice (\"\")");
}

bool Reader::UnquotedField(std::string *field) {
    // Stops at a comma, a line end or a CR; trailing blanks before a comma remain in the field.
    while (!AtEnd() && Next() != ',' && Next() != '\n' && Next() != '\r') {
        if (Next() == '"') {
            return Refuse(error_, line_, "a quote inside a field that does not start with one",
                          "put the whole field in quotes and write the quote twice: \"5\"\" pipe\"");
        }
        if (!Append(field, Next())) {
            return false;
        }
        ++at_;
    }
    return true;
}

// After a field: a comma, the end of the line or the end of the text.
bool Reader::EndOfField(bool *lastOfRecord) {
    // These blanks can only follow a closing quote, since unquoted fields take their own blanks.
    while (!AtEnd() && IsBlank(Next())) {
        ++at_;
    }
    *lastOfRecord = true;
    // The end of the text ends the record just as a line end does, so a last line without a line
    // feed is fine.
    if (AtEnd()) {
        return true;
    }
    char c = Next();
    if (c == ',') {
        ++at_;
        *lastOfRecord = false;
        return true;
    }
    // CRLF is treated as LF; a CR followed by anything else is refused below.
    if (c == '\r' && at_ + 1 < text_.size() && text_[at_ + 1] == '\n') {
        ++at_;
        c = '\n';
    }
    if (c == '\n') {
        ++at_;
        ++line_;
        return true;
    }
    if (c == '\r') {
        return Refuse(error_, line_, "a carriage return without a line feed",
                      "save the file with Windows (CRLF) or Unix (LF) line ends");
    }
    return Refuse(error_, line_, "text after the closing quote of a field",
                  "put the whole field in quotes and write each quote inside it twice");
}

} // namespace

bool ReadCsv(std::string_view text, std::vector<CsvRecord> *records, CsvError *error, const CsvLimits &limits) {
    // records is emptied even when reading fails, so a caller never sees a partial list.
    records->clear();
    if (!CheckEncoding(text, error)) {
        return false;
    }
    return Reader(text, limits, error).Records(records);
}

} // namespace kelomr
