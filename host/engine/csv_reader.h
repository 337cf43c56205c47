// Records of a CSV text as RFC 4180 has them (quoted fields with commas,
// doubled quotes and line breaks, CRLF or LF line ends), UTF-8 with or
// without a byte order mark, each with the line it starts on. Lines whose
// first character other than a blank is # are comments; they and blank lines
// between records are skipped. Bounded, so that a huge or binary file gets a
// message instead of eating the machine.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelomr {

struct CsvRecord {
    int line = 0; // where the record starts; a quoted line break makes it span more
    std::vector<std::string> fields;
};

struct CsvLimits {
    size_t records = 100000;
    size_t fieldsPerRecord = 64;
    size_t fieldBytes = 4096;
};

// Where the text stops being CSV, and what to do about it.
struct CsvError {
    int line = 0;
    std::string what;
    std::string fix;
};

// All records of `text`, or false with the first error: records after a
// broken quote cannot be told apart, so reading stops there.
bool ReadCsv(std::string_view text, std::vector<CsvRecord> *records, CsvError *error,
             const CsvLimits &limits = CsvLimits{});

} // namespace kelomr
