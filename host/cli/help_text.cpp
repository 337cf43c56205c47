/*
 * Holds the usage text of every command as pieces and joins them per command in HelpText: the
 * command's own text, its option lists, the common options with or without --dir, and closing
 * sections on tag addresses, tag files and exit codes. The pieces are put back to back, so each
 * ends with its own newline, and the blank lines between sections come from trailing newlines or
 * the "\n" HelpText puts between pieces. Only the switch in HelpText decides which pieces a
 * command gets; a new constant shows nowhere until a case there adds it.
 */
#include "host/cli/help_text.h"

namespace kelomr {

namespace {

// Each piece is a raw string with the default delimiter: its text runs from just after R"( to the
// first )" pair, so quotes, backslashes and $ need no escapes but that pair must never occur
// inside. Options are laid out as two spaces, the option, then the description after 17
// characters, with continuation lines indented 17 spaces; an option too long for that, such as
// --password-file F, puts its description on the next line. Keeping that column lets the lists
// from different pieces line up. This piece holds only the heading and --instance, as Common()
// puts DIR_OPTION or COMMON right behind it.
const char *const COMMON_HEAD = R"(Common options:
  --instance N   instance number: the station file is kelOMRnn.int (default 1)
)";

// Inserted only by Common(true); the demo calls Common(false), as it writes its files into a
// temporary folder of its own.
const char *const DIR_OPTION = R"(  --dir D        folder the instance starts in: kelOMRnn.int and finsgw.conf
                 are read there (default: the current folder)
)";

// The rest of the common options, in every command's text except info's, which lists only
// --driver. The time-out is in the driver's 10 ms units: the default 100 is 100 × 10 ms = 1 s.
const char *const COMMON = R"(  --timeout T    receive time-out in units of 10 ms (default 100 = 1 s; below
                 10 the driver waits 1 s); a transfer makes up to six attempts
  --driver PATH  the driver library (default: $KELOMR_DRIVER, else
                 libkelomr.so in the lib folder beside kelomr's bin folder)
  -v, --verbose  also show the driver's per-transfer trace texts
  -q, --quiet    show the driver's texts only where they explain a failure
  -h, --help     this text
)";

// The general exit code list, closing read, write, poll, mqtt, demo, info and the main text;
// sparkplug and check end with lists of their own instead. Its numbers are those of ExitCode in
// exit_codes.h, and 130 is told in POLL's text, not here.
const char *const EXIT_CODES = R"(Exit codes:
  0   every item RC_OK
  1   some item RC_ITEM_ERROR: the address or the controller refused it
      (a tag address the driver's check refused included)
  2   some item RC_LINK_ERROR: no answer, or a network error
  64  usage error: unknown command or option, bad option value; a name or
      pattern that chooses no row of the tag file
  65  a value to write does not fit its tag, or its row is not writable;
      nothing was sent
  69  the driver (or, for demo, finsim) could not be loaded or started;
      mqtt, sparkplug: a run that ended by itself never reached its broker
  70  the driver answered in a way no host can work with, or the demo
      could not prepare its folder
  73  poll: the --stats file, sparkplug: the state file cannot be written
  78  a problem in the tag file of --tags; nothing was done
)";

// Appended after the common options for read, write, poll, mqtt and the main text. One address
// form runs through the examples: two-digit station, area letters, five-digit word address, then
// an optional two-digit bit, F, B or S with a length, so 01DM0010005 is station 01, DM word 100,
// bit 05.
const char *const TAGS = R"(Tag addresses (station, area, 5-digit word address, suffix):
  01DM00100      DM word 100 of station 01 (IR LR HR AR IO TS TV EM E0-EF too)
  01DM0010005    bit 5 of that word (bit numbers 00 to 15)
  01DM00100F     32-bit float in DM 100-101 (even address, DM only)
  01DM00100B     8-digit BCD number in DM 100-101 (even address, DM only)
  01DM00200S20   text of 20 characters from DM 200 (even length 2 to 80)
  01TS00007      completion flag of timer 7; 01TV00007 its present value
Letters in any case; nothing behind the suffix, and a text length without a
leading zero (S4): a text the driver would read otherwise is refused.
)";

// Follows TAGS in the same commands. The scale rule value = raw × scale + offset means a raw 215
// with scale 0.1 shows as 21.5, the demo's setpoint at DM 101; the demo's tag file uses the same
// header form with the columns in another order.
const char *const TAG_FILE = R"(Tag files (--tags FILE): CSV (UTF-8, as spreadsheets save "CSV UTF-8"), a
header row naming the columns in any order, # at the start of a line a comment:
  name,address,type,unit,scale,description,writable
  line1/oven/temperature,01DM00100,int16,degC,0.1,"Oven 1, top zone",no
  line1/press/strokes,01DM00300,uint32,,,Total strokes,
Columns: name (required: letters, digits, _ - . in levels separated by /),
address (required: a tag address, or a word address that a wider type reads
as two or four words), type (bool int16 uint16 int32 uint32 int64 uint64
float32 float64 bcd16 bcd32 string; default: uint16 for a word, bool for a bit
or TS flag, float32 for F, bcd32 for B, string for S), order (low-first, the
default, or high-first), scale and offset (value = raw x scale + offset),
unit, description, interval (milliseconds; empty: --interval), deadband
(mqtt, sparkplug), writable (yes or no, the default), device (sparkplug: the
device of the row's station). Names and shell patterns of names take the
place of tags: 'line1/oven/*' (* crosses /); none: every row.
kelomr check --tags FILE names every mistake by file and line.
)";

// Given for any Command value the switch does not name, followed by every common section. Each
// command listed here but help has a Run function in commands.h. sparkplug is too long for the
// command column, so its description starts on the next line at the description's indent.
const char *const MAIN = R"(kelomr: a command-line host for the KelOMR driver (libkelomr.so)

Usage: kelomr COMMAND [OPTIONS] [ARGUMENTS]

Commands:
  info    the driver information record and its banner
  read    read tags once: kelomr read 01DM00100 01DM00102F, or by name
          from a tag file: kelomr read --tags tags.csv 'line1/oven/*'
  write   write a tag: kelomr write 01DM00100 1234
  poll    read tags every interval as a live table, CSV, JSON or InfluxDB
          lines
  demo    run a FINS simulator on loopback and poll live values from it
  check   whether the folder's files and controllers will work, and why not
  mqtt    publish tags to an MQTT broker and take guarded writes from it
  sparkplug
          a Sparkplug B edge node: a tag file's rows as metrics on a broker
  help    kelomr help COMMAND is kelomr COMMAND --help

kelomr loads the driver like any supervisory host: it asks for the driver
information, allocates the instance area, starts the instance in --dir
(which reads kelOMRnn.int, station numbers to FINS addresses, and the
gateway's finsgw.conf, FINS nodes to UDP or TCP peers), checks each tag,
transfers it and stops the instance. The driver's texts go to standard
error with time and level; values go to standard output.

)";

// Used with only a one-line Options section built in HelpText and EXIT_CODES: info takes just
// --driver and --raw and sends nothing, so neither the common options nor the tag sections apply.
const char *const INFO = R"(Usage: kelomr info [--raw] [--driver PATH]

Loads the driver and shows its information record: the driver id, the
description, the size of the instance area, the two host values and the
banner, drawn with its box characters (the banner is code page 437; --raw
writes its bytes unchanged). Sends nothing to any controller.

)";

// READ, WRITE and POLL end in a blank line and break out of the switch, so the shared tail of
// HelpText adds the common options, TAGS, TAG_FILE and EXIT_CODES behind them. The --count limit
// for floats and BCD is half of the 500 because each takes two words: 250 floats from DM 100 cover
// DM 100-599.
const char *const READ = R"(Usage: kelomr read [OPTIONS] TAG [TAG...]
       kelomr read --tags FILE [OPTIONS] [NAME|PATTERN...]

Reads each tag once, the stations of the tags side by side (a worker for
each controller), and prints one line per item in the order the tags were
named: the tag and its value,
decoded by kind: words as decimal and hexadecimal, bits as 0 or 1, floats,
BCD numbers as decimal, texts quoted with escapes, timer status as a number.
The value type handed to the driver follows from the tag (F float, B long,
S text, a bit number bit, else a plain item); --type overrides it.
With --tags, each row chosen (every row when none is named) as its name,
its value as its type makes it and its unit: line1/oven/temperature  21.5 degC.

Options:
  --tags FILE    take names and patterns from the tag file FILE
  --format F     table (the default) or influx (InfluxDB line protocol, as
                 Telegraf's exec input reads it)
  --count N      read N items from each tag as one block (function code 6):
                 words, timer status, floats or BCD numbers; at most 500
                 items, 250 for floats and BCD; no bits or texts
  --type T       value type: float, long, bit, text, word or a type number
  --max-gap W    tags of one station, area and kind at most W words apart
                 (default 16) are read as one block, each taking its value
                 from the block; the words between are read and ignored.
                 A block the controller refuses is read tag by tag in that
                 round, then planned again without the tags it refuses.
                 -v prints the plan: which tags share which block
  --tag-by-tag   one exchange a tag, no blocks
  --workers N    at most N workers; 1 reads every station in turn

)";

// The word range -32768 to 65535 covers both the int16 and the uint16 range of one 16-bit word.
// With --tags the scaling runs backwards: 21.5 written to a row with scale 0.1 and no offset gives
// the raw value 21.5 / 0.1 = 215.
const char *const WRITE = R"(Usage: kelomr write [OPTIONS] TAG VALUE [VALUE...]
       kelomr write --tags FILE [OPTIONS] NAME|PATTERN VALUE

Writes one value as a single item (function code 7; a bit is written as a
read of its word and a write of the merged word), or several values as a
block from the tag on (function code 10). Values are parsed by the tag's
kind, and a value that does not fit is refused before anything is sent:
  word   -32768 to 65535, or 0x0000 to 0xFFFF
  bit    0 or 1 (off/on, false/true)
  float  a finite number, such as 3.25 or -1e-3
  BCD    0 to 99999999
  text   at most the tag's length in bytes; shorter texts are padded with
         NUL bytes
  timer status 0 to 255
A negative value needs no quoting: kelomr write 01DM00100 -5.
With --tags, the value is taken as the row's type, the scale and offset
inverted and rounded to the nearest raw value, refused when that is outside
the type's range; every word of a two- or four-word type goes in one
request. Only rows marked writable=yes are written; a pattern writes every
row it chooses, and is refused whole when one of them is not writable.

Options:
  --tags FILE    take the name (or pattern) from the tag file FILE
  --type T       value type: float, long, bit, text, word or a type number

)";

// With --interval 1000, a station set aside is tried again after 1, 2, 4, 8 and 16 s, then every
// 30 s, since the doubling stops at 30 s. CSV has six columns, eight with --tags.
const char *const POLL = R"(Usage: kelomr poll [OPTIONS] [TAG[:N]...] [--file F]
       kelomr poll --tags FILE [OPTIONS] [NAME|PATTERN...]

Reads a list of tags every interval until Ctrl-C (or --count rounds of
every station). TAG:N reads N items from TAG as one block. Each controller
has a worker of its own, so a silent one holds up no other. On a terminal
the output is a live table with value, result, latency and the number of
changes, changed values highlighted, rows not read yet marked pending, a
value's age when it is older than two intervals; otherwise CSV lines
(time,tag,value,result,latency_ms,error) with a header, or JSON lines, in
the order the values are read, each with its own time, or InfluxDB line
protocol (--format influx), a line a reading, flushed every round, as
Telegraf's execd input reads it:
  kelomr,name=oven/temp,station=01,unit=degC value=21.5 1718000000000000000
With --tags, the table shows each row's name, its value with its unit and
its description; CSV gains the columns name and unit after the six above,
JSON lines the keys name and unit (tag stays the address); each row is read
every interval of its own (its interval column; one read plan a interval).
When a transfer of a station fails with RC_LINK_ERROR, the station is set
aside: its tags say RC_LINK_ERROR, since when it is down and when it is
tried next, without a transfer, until a back-off ends (the interval,
doubling up to 30 s); then one read tries it, and a station that answers is
back at once. Ctrl-C stops after the transfers in hand, stops the instances
and ends with exit code 0; a second Ctrl-C quits within one time-out (exit
code 130). After --count rounds the exit code is that of the worst result
seen. At the end a summary goes to standard error (not with -q): reads,
results and latency per tag; per station the gateway's counters, its round
times and the time it was set aside.

Options:
  --tags FILE    take names and patterns from the tag file FILE
  --file F       read the tag list from F: one tag (or TAG:N) a line, blank
                 lines and lines starting with # skipped; with --tags, one
                 name or pattern a line
  --interval MS  time from the start of one round to the next (default 1000)
  --count N      stop after N rounds of every station
  --format F     table, csv, json or influx (default: table on a terminal,
                 else csv)
  --stats FILE   also write the summary to FILE as JSON
  --type T       value type for every tag (see kelomr read --help)
  --max-gap W    tags of one station, area and kind at most W words apart
                 (default 16) are read as one block, each taking its value
                 from the block; the words between are read and ignored.
                 A block the controller refuses is read tag by tag in that
                 round, then planned again without the tags it refuses.
                 -v prints the plan: which tags share which block
  --tag-by-tag   one exchange a tag, no blocks
  --workers N    at most N workers, the controllers dealt among them
                 (default 0: one for each); 1 reads every station in turn

)";

// Shown with Common(false), so --dir is not offered, and with EXIT_CODES but no tag sections, as
// the demo writes its own tags.csv. The finsim search order told here is the one LocateFinsim
// follows.
const char *const DEMO = R"(Usage: kelomr demo [OPTIONS]

Starts finsim, a FINS controller simulator, on a free loopback port, writes
kelOMR01.int, finsgw.conf and a tag file tags.csv into a fresh temporary
folder, presets memory of every kind, keeps some values changing (a counter,
a timer, and a float32, an int32, a bit and a timer flag the demo writes by
name) and polls the tag file's rows by name, with their types, scales and
units, then stops the simulator and removes the folder. finsim is taken
from $KELOMR_FINSIM, else beside kelomr, else from PATH.

Options:
  --seconds N    stop after N seconds (default 0: until Ctrl-C)
  --interval MS  time between rounds (default 500)
  --format F     table, csv, json or influx (default: table on a terminal,
                 else csv)
  --tcp          reach the simulator over FINS/TCP instead of FINS/UDP
  --workers N    see kelomr poll --help

)";

// The broker's options, the same for kelomr mqtt and kelomr sparkplug.
const char *const BROKER_OPTIONS = R"(  --broker URL   mqtt://HOST[:PORT] (default mqtt://localhost, port 1883) or
                 mqtts://HOST[:PORT] (TLS, port 8883)
  --cafile F     mqtts: the CA certificates (default: the system's)
  --username U   the broker's user name
  --password-file F
                 the password, first line of F (never on the command line)
)";

// Ends with the Options heading and no blank line, because HelpText appends BROKER_OPTIONS and
// MQTT_OPTIONS right after it and the broker options open the list. The reconnect wait runs 1, 2,
// 4, 8, 16 s, then 30 s each time.
const char *const MQTT = R"(Usage: kelomr mqtt [OPTIONS] [TAG[:N]...] [--file F]
       kelomr mqtt --tags FILE [OPTIONS] [NAME|PATTERN...]

Polls the tags every interval as poll does and publishes them to an MQTT
broker under a prefix P, retained, QoS 1, until Ctrl-C or SIGTERM:
  P/TAG            {"value": ..., "result": "RC_OK", "time": "...Z",
                   "latency_ms": ...}; the value is a number, a boolean for
                   bits and timer flags, a string for texts, an array for
                   TAG:N; a failure has value null, its result and "reason".
                   Sent when the value or result changes, and at least every
                   --republish seconds
  P/NAME           with --tags: a row by its name (its levels as topic
                   levels), the value as the row's type and scaling with
                   "unit"; a change within the row's deadband is not sent
  P/status         online (online; N set results lost, once results were
                   lost); offline when kelomr stops (the broker's last
                   will says offline when it dies)
  P/station/NN     ok, or down: REASON
A message on P/TAG/set writes TAG, only when every word the write changes
matches a --writable pattern: a value as kelomr write takes it
(blank-separated for a block) or a JSON number, boolean, string or array.
With --tags, P/NAME/set writes only rows the file marks writable=yes (and,
with --writable, only those a pattern allows by name or by every word), a
value as the row's type, scaled back to raw. Each message gets one result
on P/TAG/set/result, not retained: {"result": "RC_OK"}, or a result such as
"not writable", "bad value", "refused" or the driver's with a "reason". Results wait for the broker in a
queue of 4096; one that finds no room is counted on P/status and in the log.
A write starts as soon as its station's transfer in hand ends, never behind
another station's time-outs; writes to one station go in the order they
arrive, at most 64 waiting for it. While the broker is away polling goes on,
kelomr reconnects (1 s, then twice as long up to 30 s) and then publishes
every tag's latest message; nothing else is kept meanwhile. At the end the
results and latest messages go out (within 3 s), then offline.

Options:
)";

// Continues the option list that BROKER_OPTIONS begins and ends in a blank line before the common
// options of the shared tail.
const char *const MQTT_OPTIONS = R"(  --prefix P     topic prefix (default kelomr), such as plant/line1
  --writable PAT words that P/TAG/set may write, a shell pattern over their
                 addresses such as '01DM002*' for DM 200-299 (letters in
                 any case; a bit also by its own address, 01DM0020003); a
                 text, float, BCD number or block only when every word it
                 changes matches. Repeat for more. Without it nothing is
                 written, but with --tags the rows marked writable=yes
                 are; with both, a pattern must match such a row's name
                 or every word it changes
  --republish S  publish unchanged values again every S seconds (default 60)
  --file F       the tag list: one tag (or TAG:N) a line, # comments
  --tags FILE    the tag file whose rows it publishes by name (see
                 kelomr --help); names and patterns choose rows, none: all
  --interval MS  time from the start of one round to the next (default 1000)
  --count N      stop after N rounds
  --type T       value type for every tag (see kelomr read --help)
  --max-gap W    see kelomr poll --help
  --tag-by-tag   one exchange a tag, no blocks
  --workers N    see kelomr poll --help

)";

// Its option list already holds --tags through --state-file, and HelpText continues it with
// BROKER_OPTIONS and SPARKPLUG_OPTIONS, then Common(true) and SPARKPLUG_EXIT_CODES, with neither
// the tag sections nor EXIT_CODES. seq takes 256 values, so the 257th message of a connection has
// seq 0 again. For group plant and node edge1 the client id is kelomr-plant-edge1 and the state
// file kelomr-sparkplug-plant-edge1.bdseq.
const char *const SPARKPLUG = R"(Usage: kelomr sparkplug --tags FILE --group G --node N [OPTIONS]
                        [NAME|PATTERN...]

A Sparkplug B edge node: polls the rows of the tag file FILE (every row, or
those named; 'line1/*' takes every row under line1) and publishes them to an
MQTT broker as edge node N of group G, in topics spBv1.0/G/TYPE/N[/DEVICE]
with Sparkplug B payloads, until Ctrl-C or SIGTERM:
  NBIRTH   first on every connection: bdSeq and Node Control/Rebirth. The
           broker's will is NDEATH with the same bdSeq
  DBIRTH   a device for each station: its rows' device column names it
           (else station01, station02, ...); each row is a metric with its
           name, data type, value and the time it was read, its unit and
           description as properties. A device is born once its rows are
           read, and again when its station answers after being set aside
  DDATA    the metrics that changed (by more than the row's deadband), each
           with the time it was read; a failed item is null, with its
           Quality (0) as a property
  DDEATH   a station set aside: no value of it is shown as live meanwhile
The rows' types as data types: bool Boolean, int16 Int16, uint16 UInt16,
int32 Int32, uint32 UInt32, int64 Int64, uint64 UInt64, float32 Float,
float64 Double, string String, bcd16 UInt16, bcd32 UInt32; a row with a
scale or offset is a Double. seq runs from 0 to 255 over every message of a
connection; bdSeq counts connections and is kept in the state file, so the
next run takes the next number.
An NCMD Node Control/Rebirth publishes the births again. A DCMD writes a
metric only when its row is writable, and, with --writable, every word the
write changes matches a pattern; writes go through the engine between reads.
A write refused or failed is logged and the metric's next DDATA shows the
value the controller holds. While the broker is away (or the primary host
offline) polling goes on and the readings are kept, up to --store-minutes;
after the next births they are sent as historical metrics, oldest first,
before live data. At the end NDEATH, then DISCONNECT.

Options:
  --tags FILE    the tag file (CSV with name, address, type, ... and device)
  --group G      the Sparkplug group id
  --node N       the edge node id (the MQTT client id is kelomr-G-N)
  --primary-host ID
                 wait for host application ID's STATE online before the
                 births; while it says offline, publish nothing (NDEATH,
                 then reconnect and wait)
  --store-minutes M
                 keep the readings no host sees for M minutes (default 10;
                 0 keeps none)
  --state-file F where the next bdSeq is kept (default
                 kelomr-sparkplug-G-N.bdseq in $STATE_DIRECTORY when systemd
                 sets it, else in the --dir folder)
)";

// Ends the sparkplug option list with a blank line. It has no --prefix, --file, --republish or
// --type, as sparkplug takes its rows only from the tag file.
const char *const SPARKPLUG_OPTIONS = R"(  --writable PAT as for kelomr mqtt: a writable row is written only when
                 every word the write changes matches a pattern such as
                 '01DM002*'. Without it, every writable row may be written
  --interval MS  time between rounds of rows without an interval of their
                 own (default 1000)
  --count N      stop after N rounds
  --max-gap W    see kelomr poll --help
  --tag-by-tag   one exchange a tag, no blocks
  --workers N    see kelomr poll --help

)";

// Replaces EXIT_CODES for sparkplug: a run stopped by a signal ends with 0, and 1 and 2 come only
// from --count runs.
const char *const SPARKPLUG_EXIT_CODES = R"(Exit codes:
  0   stopped by Ctrl-C or SIGTERM, or every item RC_OK in a --count run
  1   (--count) some item RC_ITEM_ERROR
  2   (--count) some item RC_LINK_ERROR
  64  usage error: unknown option, bad option value, an id that cannot be
      a Sparkplug id, a bad broker address or an unreadable password file
  69  the driver or the MQTT client could not be loaded or started; a
      --count run never reached the broker, so nothing was published
  73  the state file cannot be written
  78  a problem in the tag file: hosts could not tell two of its devices or
      metrics apart, or the file itself (kelomr check --tags tells all)
)";

// Shown with Common(true) and CHECK_EXIT_CODES only. The instance number names the station file in
// two digits: --instance 1 reads kelOMR01.int, the name the demo writes too.
const char *const CHECK = R"(Usage: kelomr check [--dir D] [--instance N] [--tags FILE] [--format json]

Tells whether an instance folder will work, and if not, why and what to
write. Reads the station file kelOMRnn.int by the driver's own rules and the
gateway's finsgw.conf (or $FINSGW_CONFIG) by the gateway's, and names every
problem by file and line with a fix: lines the driver ignores (a station
number that is not 01 to 99, a last line without its line feed, an address of
16 or more characters), addresses that are not NET.NODE.UNIT, stations
without a route, routes no station uses, a missing or bad local line, an
unknown keyword or transport, a bad port, a route host that does not
resolve, this host on a station's node. Every line a fix writes is one the
gateway takes where it stands. Then asks every configured station's
controller through the gateway library (the driver is not loaded):
CONTROLLER DATA READ (0501) for its model and version, CONTROLLER STATUS READ
(0601) for its mode (run, monitor, program) and fatal and non-fatal errors,
one attempt each within the time-out, and shows its FINS address, CS1 flag,
route, the round-trip time (the shorter exchange) and, over FINS/TCP, the
node the server gave this host and the server's own node, flagged when it is
not the route's node. A CS, CJ, CP or NJ/NX controller without NN=CS1, or a
CV or C one marked CS1, is warned of with the areas it will refuse. An
answer with an end code of the network classes (0101, 0205, ...) is no
answer, as read has it.
With --tags FILE, also the tag file, row by row, and each address by the
driver's own check against the station file: unknown columns, names that are
not names or come twice, unknown types, a type that does not fit its address,
an unknown station, a double word at an odd address (a warning), writable
rows that write the same word, bad scales, intervals and deadbands.

Options:
  --tags FILE    check the tag file FILE too (the driver is loaded for it)
  --format F     table (the default, fitted to the terminal) or json

)";

// Replaces EXIT_CODES for check: no 1 is listed, a controller that does not answer gives 2 and a
// problem in the files gives 78.
const char *const CHECK_EXIT_CODES = R"(Exit codes:
  0   the files hold no problem and every station's controller answers
  2   some station's controller does not answer
  64  usage error: unknown option, bad option value
  69  the gateway library could not be loaded
  78  a problem in kelOMRnn.int, finsgw.conf or the tag file (warnings do
      not count; a route host that does not resolve counts), or a FINS/TCP
      server whose node is not the route's
)";

// The text always ends in COMMON's newline; each caller adds one "\n" after it for the blank line
// before the next section.
std::string Common(bool withDir) {
    return std::string(COMMON_HEAD) + (withDir ? DIR_OPTION : "") + COMMON;
}

} // namespace

// info, demo, sparkplug, check and any value without a case return at once with their own
// sections; read, write, poll and mqtt only set text and break, so they share the tail at the end.
std::string HelpText(Command command) {
    // Stays empty for every case that returns from inside the switch.
    std::string text;
    switch (command) {
    case Command::INFO:
        // info's one option is written inline, with EXIT_CODES straight after it and no common
        // options or tag sections.
        return std::string(INFO) + "Options:\n  --driver PATH  the driver library\n" + EXIT_CODES;
    case Command::READ:
        text = READ;
        break;
    case Command::WRITE:
        text = WRITE;
        break;
    case Command::POLL:
        text = POLL;
        break;
    case Command::DEMO:
        return std::string(DEMO) + Common(false) + "\n" + EXIT_CODES;
    case Command::MQTT:
        // The broker options go between MQTT's closing Options heading and its own options; the
        // rest comes from the shared tail.
        text = std::string(MQTT) + BROKER_OPTIONS + MQTT_OPTIONS;
        break;
    case Command::SPARKPLUG:
        return std::string(SPARKPLUG) + BROKER_OPTIONS + SPARKPLUG_OPTIONS + Common(true) + "\n" + SPARKPLUG_EXIT_CODES;
    case Command::CHECK:
        return std::string(CHECK) + Common(true) + "\n" + CHECK_EXIT_CODES;
    default:
        // Any Command value not named above gets the main text with every common section.
        return std::string(MAIN) + Common(true) + "\n" + TAGS + "\n" + TAG_FILE + "\n" + EXIT_CODES;
    }
    // Shared tail for read, write, poll and mqtt: the common options with --dir, tag addresses,
    // tag files and the exit code list, a blank line between each.
    return text + Common(true) + "\n" + TAGS + "\n" + TAG_FILE + "\n" + EXIT_CODES;
}

} // namespace kelomr
