#include "host/cli/output/poll_output.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include <nlohmann/json.hpp>

#include "host/cli/output/influx_line.h"
#include "host/cli/output/screen_text.h"
#include "host/cli/poll_loop.h"
#include "host/cli/stop_signal.h"
#include "host/engine/result_text.h"
#include "host/engine/station_health.h"
#include "host/engine/value_format.h"

namespace kelomr {

namespace {

std::string LatencyMs(const PollEntry &entry) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", entry.last.latencyMs);
    return text;
}

std::string SingleOrBlock(const PollEntry &entry, bool human) {
    if (entry.typedShown) {
        return human ? HumanText(*entry.typedShown) : PlainText(*entry.typedShown);
    }
    if (entry.shown.size() == 1 && !entry.tag.block) {
        return human ? FormatHuman(entry.shown.front()) : FormatPlain(entry.shown.front());
    }
    return human ? FormatHuman(entry.shown) : FormatPlain(entry.shown);
}

// Whether the entries are rows of a tag file: the outputs then carry each
// row's name and unit beside its address.
bool Named(const std::vector<PollEntry> &entries) {
    return std::any_of(entries.begin(), entries.end(), [](const PollEntry &entry) { return entry.typed.has_value(); });
}

// The columns of a tag file's rows come last, so that a reader of the six
// columns before goes on reading them where it did.
class CsvOutput : public PollOutput {
  public:
    CsvOutput(std::FILE *out, bool named) : out_(out), named_(named) {
        std::fprintf(out_, named_ ? "time,tag,value,result,latency_ms,error,name,unit\n"
                                  : "time,tag,value,result,latency_ms,error\n");
        std::fflush(out_);
    }
    void BeginRound(int, WallTime) override {}
    void Row(const PollEntry &entry, WallTime time) override {
        std::string value = ReadNow(entry) ? SingleOrBlock(entry, false) : "";
        std::string latency = TransferredNow(entry) ? LatencyMs(entry) : "";
        // Written whole: a text's value may hold a NUL byte, which a %s would end it at.
        std::string line = IsoTime(time) + "," + CsvField(entry.Address()) + "," + CsvField(value) + "," +
                           ResultWord(entry) + "," + latency + "," + CsvField(ProblemText(entry));
        if (named_) {
            line += "," + CsvField(entry.typed ? entry.name : "") + "," + CsvField(entry.Unit());
        }
        line += "\n";
        std::fwrite(line.data(), 1, line.size(), out_);
    }
    void EndRound() override { std::fflush(out_); }
    void Tick() override { std::fflush(out_); }

  private:
    std::FILE *out_;
    bool named_;
};

class JsonOutput : public PollOutput {
  public:
    explicit JsonOutput(std::FILE *out) : out_(out) {}
    void BeginRound(int, WallTime) override {}
    void Row(const PollEntry &entry, WallTime time) override {
        nlohmann::ordered_json line = {{"time", IsoTime(time)}, {"round", entry.round}};
        if (entry.typed) {
            line["name"] = entry.name;
        }
        line["tag"] = entry.Address();
        line["value"] = nullptr;
        if (ReadNow(entry) && entry.typedShown) {
            line["value"] = ValueJson(*entry.typedShown);
        } else if (ReadNow(entry)) {
            line["value"] = entry.tag.block ? JsonValue(entry.shown) : JsonValue(entry.shown.front());
        }
        if (entry.typed) {
            line["unit"] = entry.Unit();
        }
        if (ReadNow(entry) && entry.tag.kind == Kind::TEXT && !entry.shown.empty()) {
            line["value_hex"] = HexBytes(entry.shown.front().text);
        }
        line["result"] = ResultWord(entry);
        if (TransferredNow(entry)) {
            line["latency_ms"] = entry.last.latencyMs;
        }
        std::string problem = ProblemText(entry);
        if (!problem.empty()) {
            line["error"] = problem;
        }
        std::fprintf(out_, "%s\n", JsonLine(line).c_str());
    }
    void EndRound() override { std::fflush(out_); }
    void Tick() override { std::fflush(out_); }

  private:
    std::FILE *out_;
};

// One line of InfluxDB line protocol a reading (a line an item of a block),
// flushed each round, as Telegraf's execd input reads them.
class InfluxOutput : public PollOutput {
  public:
    explicit InfluxOutput(std::FILE *out) : out_(out) {}
    void BeginRound(int, WallTime) override {}
    void Row(const PollEntry &entry, WallTime time) override {
        std::string lines;
        for (const InfluxReading &reading : InfluxReadings(entry, time)) {
            lines += InfluxLine(reading) + "\n";
        }
        std::fwrite(lines.data(), 1, lines.size(), out_);
    }
    void EndRound() override { std::fflush(out_); }
    void Tick() override { std::fflush(out_); }

  private:
    std::FILE *out_;
};

constexpr const char *CLEAR_LINE = "\x1b[2K";
constexpr const char *RESET = "\x1b[0m";
constexpr const char *BOLD = "\x1b[1m";
constexpr const char *DIM = "\x1b[2m";
constexpr const char *CHANGED = "\x1b[1;33m";
constexpr const char *GOOD = "\x1b[32m";
constexpr const char *BAD = "\x1b[31m";
constexpr const char *SHOW_CURSOR = "\x1b[?25h";
constexpr std::chrono::milliseconds REDRAW_GAP{40};
constexpr std::chrono::seconds AGE_REDRAW{1};

// Output from the stop watch's thread. A stream another thread holds is not
// waited for, nor a descriptor that cannot take more now (a terminal on
// hold, a reader that stopped), so that nothing can hold up a quit. The
// text goes straight to the descriptor when `anyway`, else it is dropped
// (the table shows the same on its next redraw).
void WriteAside(std::FILE *out, const std::string &text, bool anyway) {
    pollfd ready{fileno(out), POLLOUT, 0};
    if (poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0) {
        return;
    }
    if (ftrylockfile(out) == 0) {
        fwrite_unlocked(text.data(), 1, text.size(), out);
        fflush_unlocked(out);
        funlockfile(out);
    } else if (anyway) {
        [[maybe_unused]] ssize_t written = write(fileno(out), text.data(), text.size());
    }
}

enum Column : size_t { TAG, VALUE, RESULT, LATENCY, CHANGES, WHAT, COLUMNS };

constexpr std::array<const char *, COLUMNS> HEADS = {"TAG", "VALUE", "RESULT", "LATENCY", "CHANGES", "WHAT"};
constexpr size_t GAP = 2;

// How a table too wide for the terminal gives up room, step by step: the
// description first, then the value down to a few columns, then the counts,
// the latency, and last the tag names. A column left narrower than
// `dropBelow` goes altogether.
struct Shrink {
    Column column;
    size_t floor;
    size_t dropBelow;
};

constexpr Shrink SHRINKS[] = {{WHAT, 0, 10},   {VALUE, 8, 0}, {CHANGES, 0, 7},
                              {LATENCY, 0, 8}, {TAG, 6, 0},   {RESULT, 7, 0}};

using Widths = std::array<size_t, COLUMNS>;

size_t TotalWidth(const Widths &widths) {
    size_t total = 0;
    size_t present = 0;
    for (size_t width : widths) {
        total += width;
        present += width > 0 ? 1 : 0;
    }
    return total + (present > 0 ? GAP * (present - 1) : 0);
}

// The widths that fill exactly `columns` when the wanted ones do not: the
// value takes what is left over.
Widths FitWidths(Widths widths, size_t columns) {
    for (const Shrink &shrink : SHRINKS) {
        size_t total = TotalWidth(widths);
        size_t &width = widths[shrink.column];
        if (total <= columns || width <= shrink.floor) {
            continue;
        }
        width -= std::min(total - columns, width - shrink.floor);
        if (width < shrink.dropBelow) {
            width = 0;
        }
    }
    size_t total = TotalWidth(widths);
    if (total < columns) {
        widths[VALUE] += columns - total;
    }
    return widths;
}

struct Cell {
    std::string text;
    const char *style = "";
};

// Title, blank and column heads above the rows.
constexpr size_t LINES_ABOVE_ROWS = 3;

class TableOutput : public PollOutput {
  public:
    TableOutput(std::FILE *out, const LogView &log, std::string title, const std::vector<PollEntry> &entries)
        : out_(out), log_(log), title_(std::move(title)), entries_(entries), named_(Named(entries)) {
        wanted_ = {3, 8, 13, 8, 7, 0};
        for (const PollEntry &entry : entries_) {
            wanted_[TAG] = std::max(wanted_[TAG], DisplayWidth(entry.name));
            wanted_[WHAT] = std::max(wanted_[WHAT], DisplayWidth(entry.note));
        }
        std::fprintf(out_, "\x1b[2J\x1b[?25l");
    }
    void BeginRound(int round, WallTime time) override {
        round_ = round;
        time_ = time;
        Redraw();
    }
    // Readings of many workers come close together: the screen is drawn
    // at most every REDRAW_GAP, and what came meanwhile at the next tick.
    void Row(const PollEntry &, WallTime time) override {
        time_ = time;
        dirty_ = true;
        RedrawSoon();
    }
    void EndRound() override { RedrawSoon(); }
    void Tick() override {
        time_ = std::chrono::system_clock::now();
        if (dirty_ || std::chrono::steady_clock::now() - drawnAt_ >= AGE_REDRAW) {
            Redraw();
        }
    }
    void Finish() override {
        Redraw();
        std::fprintf(out_, "%s\r\n", SHOW_CURSOR);
        std::fflush(out_);
    }
    // The stop is shown on the title line at once, without waiting for the
    // item in hand; one write, so it never lands inside a redraw.
    void StopHeard(int signals) override {
        std::string notice = std::string("\x1b[s\x1b[H") + CLEAR_LINE + BOLD +
                             FitColumns(StopHeardText(signals), TerminalSizeOf(out_).columns) + RESET + "\x1b[u";
        WriteAside(out_, notice, false);
    }
    void QuitNow() override {
        WriteAside(out_, std::string(RESET) + SHOW_CURSOR + "\x1b[999;1H\r\n", true);
        PollOutput::QuitNow();
    }

  private:
    std::vector<std::vector<Cell>> Rows(size_t room) {
        std::vector<std::vector<Cell>> rows;
        size_t shown = entries_.size() <= room ? entries_.size() : room - 1;
        for (size_t i = 0; i < shown; ++i) {
            rows.push_back(RowCells(entries_[i]));
            wanted_[VALUE] = std::max(wanted_[VALUE], DisplayWidth(rows.back()[VALUE].text));
        }
        return rows;
    }

    std::string Line(const std::vector<Cell> &cells, const Widths &widths) const {
        std::string line;
        for (size_t column = 0; column < COLUMNS; ++column) {
            if (widths[column] == 0) {
                continue;
            }
            line += (line.empty() ? "" : "  ") + std::string(cells[column].style) +
                    FitColumns(cells[column].text, widths[column]) + RESET;
        }
        return line;
    }

    // The newest texts, wrapped to the width, in at most `count` lines.
    std::vector<std::string> TextLines(size_t columns, size_t count) const {
        std::vector<std::string> lines;
        const std::deque<std::string> &recent = log_.Recent();
        for (auto text = recent.rbegin(); text != recent.rend() && lines.size() < count; ++text) {
            std::vector<std::string> wrapped = WrapColumns(*text, columns);
            lines.insert(lines.begin(), wrapped.begin(), wrapped.end());
        }
        if (lines.size() > count) {
            lines.erase(lines.begin(), lines.begin() + static_cast<long>(lines.size() - count));
        }
        return lines;
    }

    std::string Title() const {
        std::string round = "round " + std::to_string(round_) + "   " + TimeOfDay(time_);
        // A stop is told first, where a narrow terminal does not cut it.
        if (StopRequested()) {
            return StopHeardText(StopSignals()) + "   " + round;
        }
        return title_ + "   " + round + "   Ctrl-C stops";
    }

    void RedrawSoon() {
        if (std::chrono::steady_clock::now() - drawnAt_ >= REDRAW_GAP) {
            Redraw();
        }
    }

    // Lines for rows and texts below them within the terminal's height: the
    // rows first, the texts get a third of the room when rows compete.
    void Redraw() {
        dirty_ = false;
        drawnAt_ = std::chrono::steady_clock::now();
        TerminalSize terminal = TerminalSizeOf(out_);
        size_t room = terminal.rows > LINES_ABOVE_ROWS + 1 ? terminal.rows - LINES_ABOVE_ROWS : 1;
        // A blank line, then the texts.
        size_t textLines = TextLines(terminal.columns, room).size();
        textLines = textLines == 0                            ? 0
                    : entries_.size() + textLines + 1 <= room ? textLines + 1
                                                              : std::min(textLines + 1, room / 3);
        size_t rowRoom = std::max<size_t>(room - textLines, 1);
        std::vector<std::vector<Cell>> rows = Rows(rowRoom);
        Widths widths = FitWidths(wanted_, terminal.columns);

        std::vector<std::string> lines;
        lines.push_back(FitColumns(Title(), terminal.columns));
        lines.push_back("");
        std::vector<Cell> heads;
        for (const char *head : HEADS) {
            heads.push_back({head, BOLD});
        }
        if (named_) {
            heads[TAG].text = "NAME";
        }
        lines.push_back(Line(heads, widths));
        for (const std::vector<Cell> &row : rows) {
            lines.push_back(Line(row, widths));
        }
        if (rows.size() < entries_.size()) {
            lines.push_back(std::string(DIM) +
                            FitColumns(std::to_string(entries_.size() - rows.size()) +
                                           " more tags off screen: a taller window shows them, or --format csv",
                                       terminal.columns) +
                            RESET);
        }
        if (textLines > 0) {
            lines.push_back("");
            std::vector<std::string> texts = TextLines(terminal.columns, textLines - 1);
            for (const std::string &text : texts) {
                lines.push_back(std::string(DIM) + FitColumns(text, terminal.columns) + RESET);
            }
        }
        std::string screen = "\x1b[H";
        for (size_t i = 0; i < lines.size() && i < terminal.rows; ++i) {
            screen += (i > 0 ? "\r\n" : "") + std::string(CLEAR_LINE) + lines[i];
        }
        // Lines fill the width, so the cursor may rest on the last column,
        // where clearing would take that column too: clear from the next line.
        if (lines.size() < terminal.rows) {
            screen += "\r\n\x1b[J";
        }
        std::fwrite(screen.data(), 1, screen.size(), out_);
        std::fflush(out_);
    }

    std::vector<Cell> RowCells(const PollEntry &entry) const {
        std::vector<Cell> cells(COLUMNS);
        cells[TAG].text = entry.name;
        cells[VALUE].text = !entry.Usable() ? "refused" : entry.hasShown ? SingleOrBlock(entry, true) : "-";
        if (entry.Usable() && entry.hasShown && !entry.Unit().empty()) {
            cells[VALUE].text += " " + entry.Unit();
        }
        std::string age = AgeText(entry, time_);
        if (!age.empty()) {
            cells[VALUE].text += "  (" + age + ")";
        }
        if (entry.setAside) {
            auto untilNextTry = std::chrono::duration_cast<Duration>(entry.nextTry - time_);
            cells[VALUE].text += "  " + StationDownText(entry.Station(), entry.downSince, untilNextTry);
        }
        cells[VALUE].style = !ReadNow(entry) || !age.empty() ? DIM : (entry.changed ? CHANGED : "");
        cells[RESULT].text = ResultWord(entry);
        bool good = entry.Usable() && entry.state == RowState::DONE && entry.last.result == RC_OK;
        cells[RESULT].style = entry.Usable() && entry.state == RowState::PENDING ? DIM : good ? GOOD : BAD;
        cells[LATENCY].text = TransferredNow(entry) ? DurationText(entry.last.latencyMs) : "";
        cells[CHANGES].text = std::to_string(entry.changes);
        cells[WHAT].text = entry.note;
        return cells;
    }

    std::FILE *out_;
    const LogView &log_;
    std::string title_;
    const std::vector<PollEntry> &entries_;
    bool named_;
    Widths wanted_{};
    int round_ = 0;
    WallTime time_{};
    bool dirty_ = false;
    std::chrono::steady_clock::time_point drawnAt_{};
};

} // namespace

bool ReadNow(const PollEntry &entry) {
    return entry.Usable() && entry.state == RowState::DONE && entry.last.result == RC_OK;
}

bool TransferredNow(const PollEntry &entry) {
    return entry.Usable() && entry.state == RowState::DONE && entry.transferredNow;
}

// The result of the last reading: a result code's name, or "pending".
std::string ResultWord(const PollEntry &entry) {
    if (!entry.Usable()) {
        return ResultName(entry.checkResult);
    }
    return entry.state == RowState::PENDING ? "pending" : ResultName(entry.last.result);
}

std::string AgeText(const PollEntry &entry, WallTime now) {
    if (!entry.hasShown || now - entry.shownAt <= 2 * entry.interval) {
        return {};
    }
    return WaitText(std::chrono::duration_cast<Duration>(now - entry.shownAt)) + " old";
}

// Why the item failed, or what is odd about a value that was read.
std::string ProblemText(const PollEntry &entry) {
    if (!entry.problem.empty() || !ReadNow(entry)) {
        return entry.problem;
    }
    return ValueWarnings(entry.shown, entry.tag.block);
}

std::string HumanText(const TypedValue &value) {
    if (const auto *text = std::get_if<std::string>(&value.data)) {
        return "\"" + EscapeText(*text) + "\"";
    }
    return PlainText(value);
}

// A tag's item as a typed value, the way a tag file's row takes the same
// item by default: a word as uint16, bits and flags as bools, F as float32,
// B as its number, a text without its padding. A BCD number with a digit
// above 9 has none.
std::optional<TypedValue> PlainTypedValue(const Value &value) {
    switch (value.kind) {
    case Kind::BIT:
    case Kind::TS_STATUS:
        return TypedValue::Bool(value.bits != 0);
    case Kind::FLOAT: {
        float single = 0;
        std::memcpy(&single, &value.bits, sizeof single);
        return TypedValue::Real(single, RealPrecision::SINGLE);
    }
    case Kind::BCD:
        if (value.bcdRaw) {
            return std::nullopt;
        }
        return TypedValue::Signed(value.bits);
    case Kind::TEXT:
        return TypedValue::Text(WithoutPadding(value.text));
    default:
        return TypedValue::Signed(value.bits);
    }
}

std::vector<InfluxReading> InfluxReadings(const PollEntry &entry, WallTime time) {
    InfluxReading base;
    base.name = entry.name;
    base.station = entry.Station();
    base.unit = entry.Unit();
    base.timeNs = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    if (!ReadNow(entry)) {
        base.error = entry.problem.empty() ? ResultWord(entry) : entry.problem;
        return {base};
    }
    if (entry.typedShown) {
        base.value = entry.typedShown;
        return {base};
    }
    std::vector<InfluxReading> readings;
    for (size_t i = 0; i < entry.shown.size(); ++i) {
        InfluxReading item = base;
        if (entry.tag.block) {
            item.name = entry.tag.ItemText(static_cast<int>(i));
        }
        item.value = PlainTypedValue(entry.shown[i]);
        if (!item.value) {
            item.error = BcdWarning(entry.shown[i]);
        }
        readings.push_back(item);
    }
    return readings;
}

std::string StopHeardText(int signals) {
    if (signals >= 2) {
        return "quitting now: within one time-out, even if the driver is still waiting";
    }
    return StopSignalName() == "SIGTERM" ? "SIGTERM: stopping after this item"
                                         : "stopping after this item; Ctrl-C again to quit now";
}

void PollOutput::StopHeard(int signals) {
    WriteAside(stderr, "kelomr: " + StopHeardText(signals) + "\n", true);
}

void PollOutput::QuitNow() {
    WriteAside(stdout, "", false);
    WriteAside(stderr,
               "kelomr: quit at the second Ctrl-C while the driver was still busy with a transfer; the instance "
               "was not stopped (a controller notices the closed connection)\n",
               true);
}

Format ResolveFormat(Format requested, std::FILE *out) {
    if (requested != Format::AUTO) {
        return requested;
    }
    return isatty(fileno(out)) ? Format::TABLE : Format::CSV;
}

std::unique_ptr<PollOutput> MakePollOutput(Format format, std::FILE *out, const LogView &log, const std::string &title,
                                           const std::vector<PollEntry> &entries) {
    switch (ResolveFormat(format, out)) {
    case Format::TABLE:
        return std::make_unique<TableOutput>(out, log, title, entries);
    case Format::JSON:
        return std::make_unique<JsonOutput>(out);
    case Format::INFLUX:
        return std::make_unique<InfluxOutput>(out);
    default:
        return std::make_unique<CsvOutput>(out, Named(entries));
    }
}

} // namespace kelomr
