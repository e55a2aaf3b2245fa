// Reading the observer's log through the records; the rules every run keeps are in shape.cpp.
#include "trace.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace harness
{

namespace
{

// A format, piece by piece: literal text, or one conversion and the kind of field it writes.
struct format_piece {
    bool conversion = false;
    std::string text; // the literal, or the conversion as printf takes it ("%.17g")
    field::kind type = field::kind::integer;
};

// Splits a printf format into alternating literals and conversions, so that the same format serves
// both to read a line and to write one. The format "gl%s", for example, becomes the literal "gl"
// and a word conversion "%s".
std::vector<format_piece> pieces_of(const char *format)
{
    std::vector<format_piece> taken;
    for (const char *c = format; *c != '\0';) {
        if (*c != '%') {
            // Neighbouring plain characters gather in one literal. read_fields ends a word where
            // the whole literal after it begins, so a literal split in two would end words too
            // early.
            if (taken.empty() || taken.back().conversion) {
                taken.emplace_back();
            }
            taken.back().text += *c++;
            continue;
        }
        format_piece piece{true, "", field::kind::integer};
        // A conversion runs from its percent sign to the first d, u, g or s, which takes in flags,
        // precision and length: "%.17g" stays one piece. d and u both leave the kind at integer.
        while (*c != '\0' && std::string("dugs").find(*c) == std::string::npos) {
            piece.text += *c++;
        }
        piece.text += *c;
        piece.type = *c == 'g' ? field::kind::real : *c == 's' ? field::kind::word : piece.type;
        taken.push_back(piece);
        // Steps past the conversion's letter, but stays put on the terminator when the format
        // ended inside a conversion, so the outer loop stops there.
        c += *c != '\0';
    }
    return taken;
}

// Every record's format in pieces, in the order of record_id, taken apart once.
const std::vector<format_piece> &pieces(record_id record)
{
    // The list is filled in the order of the records table and indexed by record_id, so each row
    // of that table has to stand at the index equal to its id.
    static const std::vector<std::vector<format_piece>> all = [] {
        std::vector<std::vector<format_piece>> taken_apart;
        for (const record_type &type : records) {
            taken_apart.push_back(pieces_of(type.format));
        }
        return taken_apart;
    }();
    return all[record];
}

// The records a line may be, found by its first word. A format whose first word is plain
// text can only write lines that start with that word. One whose first word holds a field
// (as "gl%s") is open: it may write lines of any first word that starts as it does, and is
// tried for each of them in its place in the table.
struct record_index {
    // The keys are views into the formats of the records table, not copies, so those strings must
    // outlive the index.
    std::unordered_map<std::string_view, std::vector<record_id>> by_first_word;
    std::vector<record_id> open; // tried alone for a first word that no format starts with
};

std::string_view first_word(std::string_view text)
{
    // Without a space, find gives npos and substr returns the whole text, so a record of a single
    // word is its own first word.
    return text.substr(0, text.find(' '));
}

const record_index &index_of_records()
{
    static const record_index index = [] {
        record_index made;
        for (const record_type &type : records) {
            const std::string_view format = type.format;
            // Whichever comes first, a space or a percent sign, decides: a percent sign means that
            // the first word holds a field and the record is open. With neither, end is npos and
            // the whole format is the key.
            const std::size_t end = format.find_first_of(" %");
            if (end != std::string_view::npos && format[end] == '%') {
                made.open.push_back(type.id);
            } else {
                made.by_first_word[format.substr(0, end)].push_back(type.id);
            }
        }
        for (auto &[word, candidates] : made.by_first_word) {
            for (const record_id open : made.open) {
                const std::string_view start = records[open].format;
                // Compares the fixed start of the open format with as many characters of the word.
                // For "gl%s" that start is "gl", so the record joins the candidates of every key
                // that begins with "gl".
                if (word.substr(0, start.find('%')) == start.substr(0, start.find('%'))) {
                    candidates.push_back(open);
                }
            }
            // The open records were appended last; sorting by id puts them back in table order,
            // which is the order read_call tries them in.
            std::sort(candidates.begin(), candidates.end());
        }
        return made;
    }();
    return index;
}

// The observer's quoted text at `at` back as it was, whether it was cut, and `at` past its
// closing quote. The cut mark stands only just before the closing quote.
std::optional<field> read_quoted(const std::string &line, std::size_t &at)
{
    static const std::string mark = std::string(cut_mark) + '"';
    field text;
    text.type = field::kind::text;
    // `at` stands on the opening quote and moves only on success; a text with no closing quote
    // gives nullopt and leaves it where it was.
    for (std::size_t i = at + 1; i < line.size(); ++i) {
        // An escaped quote does not end the text, because the backslash branch below consumes both
        // of its characters before this test could see the second.
        if (line[i] == '"' || line.compare(i, mark.size(), mark) == 0) {
            text.cut = line[i] != '"';
            at = i + (text.cut ? mark.size() : 1);
            return text;
        }
        // The mark together with its closing quote was tested above, so a mark found here has
        // something else behind it, and the text is refused.
        if (line.compare(i, mark.size() - 1, cut_mark) == 0) {
            return std::nullopt;
        }
        if (line[i] == '\\' && i + 1 < line.size()) {
            ++i;
            // Undoes the escapes: a backslash and n become a newline, and a backslash before
            // another character gives that character itself.
            text.text += line[i] == 'n' ? '\n' : line[i];
        } else {
            text.text += line[i];
        }
    }
    return std::nullopt;
}

// The record's fields as `line` writes them, if it is that record and nothing more.
std::optional<std::vector<field>> read_fields(const std::vector<format_piece> &pieces,
                                              const std::string &line)
{
    std::vector<field> fields;
    std::size_t at = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const format_piece &piece = pieces[i];
        if (!piece.conversion) {
            // A line that ends within the literal compares unequal too, so a shortened line is
            // refused here.
            if (line.compare(at, piece.text.size(), piece.text) != 0) {
                return std::nullopt;
            }
            at += piece.text.size();
            continue;
        }
        field value;
        value.type = piece.type;
        const char *begin = line.c_str() + at;
        char *end = nullptr;
        if (piece.type == field::kind::integer) {
            value.integer = std::strtoll(begin, &end, 10);
        } else if (piece.type == field::kind::real) {
            value.real = std::strtod(begin, &end);
        }
        if (piece.type == field::kind::integer || piece.type == field::kind::real) {
            // strtoll and strtod skip leading blanks and accept a plus sign. Requiring a minus or
            // a digit first keeps such text from passing as a number.
            if (end == begin || (*begin != '-' && (*begin < '0' || *begin > '9'))) {
                return std::nullopt;
            }
            at += static_cast<std::size_t>(end - begin);
        } else if (at < line.size() && line[at] == '"') {
            const auto text = read_quoted(line, at);
            if (!text) {
                return std::nullopt;
            }
            // Replaces the whole field, kind included: a %s conversion yields a text when the line
            // has it quoted and a word otherwise. write_fields relies on that kind to decide
            // whether to quote.
            value = *text;
        } else {
            // A word runs up to the literal that follows it, or to the end.
            const std::size_t stop =
                i + 1 < pieces.size() ? line.find(pieces[i + 1].text, at) : line.size();
            if (stop == std::string::npos) {
                return std::nullopt;
            }
            value.text = line.substr(at, stop - at);
            at = stop;
        }
        fields.push_back(value);
    }
    // Leftover characters mean that another record wrote the line. Without this test a record
    // whose format is the beginning of a longer one would claim the longer one's lines.
    if (at != line.size()) {
        return std::nullopt;
    }
    return fields;
}

// The reverse of read_fields: copies the literals and puts the next field in place of each
// conversion. Fields beyond the last conversion are not written.
std::string write_fields(const record_type &type, const std::vector<field> &fields)
{
    std::string text;
    std::size_t next = 0;
    for (const format_piece &piece : pieces(type.id)) {
        if (!piece.conversion) {
            text += piece.text;
            continue;
        }
        if (next >= fields.size()) {
            throw std::logic_error(std::string(type.name) + " has fields \"" + type.fields +
                                   "\"; fewer were given");
        }
        const field &value = fields[next++];
        // The field's own kind, not the conversion's, chooses how it is written, so the caller
        // must give fields of the kinds the record expects.
        if (value.type == field::kind::integer) {
            text += std::to_string(value.integer);
        } else if (value.type == field::kind::real) {
            char number[64];
            // 17 significant digits are enough for a double to read back as the same value, which
            // the exact comparison in field::operator== needs; -0.75 still comes out as "-0.75".
            std::snprintf(number, sizeof number, "%.17g", value.real);
            text += number;
        } else if (value.type == field::kind::text) {
            // Room for two bytes per character, as every one may need a backslash, plus two quotes
            // and the terminator: a text of 3 characters gets 9 bytes.
            std::vector<char> quoted(value.text.size() * 2 + 3);
            quote_text(value.text.c_str(), quoted.data(), quoted.size());
            const std::string whole = quoted.data();
            // Takes off the closing quote, then adds the cut mark and the quote again, since
            // read_quoted accepts the mark only directly before the closing quote.
            text += value.cut ? whole.substr(0, whole.size() - 1) + cut_mark + '"' : whole;
        } else {
            text += value.text;
        }
    }
    return text;
}

} // namespace

// A type without a case here still gets a readable name with its number, so messages can be built
// for whatever type the log holds.
std::string event_name(int type)
{
    switch (type) {
    case sdl_active_event:
        return "SDL_ACTIVEEVENT";
    case sdl_key_down:
        return "SDL_KEYDOWN";
    case sdl_key_up:
        return "SDL_KEYUP";
    case sdl_mouse_motion:
        return "SDL_MOUSEMOTION";
    case sdl_mouse_button_down:
        return "SDL_MOUSEBUTTONDOWN";
    case sdl_mouse_button_up:
        return "SDL_MOUSEBUTTONUP";
    case sdl_quit:
        return "SDL_QUIT";
    case sdl_video_resize:
        return "SDL_VIDEORESIZE";
    case sdl_video_expose:
        return "SDL_VIDEOEXPOSE";
    default:
        return "event type " + std::to_string(type);
    }
}

// Members that a kind does not use are compared as well, so they must keep their defaults. Reals
// are compared exactly, and a cut text differs from a whole one with the same characters.
bool field::operator==(const field &other) const
{
    return type == other.type && integer == other.integer && real == other.real &&
           text == other.text && cut == other.cut;
}

// Sets no kind and so depends on integer being the default kind of a field; the other makers set
// theirs.
field integer_field(long long value)
{
    field result;
    result.integer = value;
    return result;
}

field real_field(double value)
{
    field result;
    result.type = field::kind::real;
    result.real = value;
    return result;
}

field word_field(std::string text)
{
    field result;
    result.type = field::kind::word;
    result.text = std::move(text);
    return result;
}

field text_field(std::string text)
{
    field result = word_field(std::move(text));
    result.type = field::kind::text;
    return result;
}

// Builds a call from its fields and derives the text from them, where read_call goes the other
// way. Throws std::logic_error when the record needs more fields than were given.
call make_call(record_id record, std::vector<field> fields, std::int64_t nanoseconds)
{
    call made{nanoseconds, record, std::move(fields), ""};
    // Must read made.fields: the parameter was moved from on the line before.
    made.text = write_fields(records[record], made.fields);
    return made;
}

// Tries the candidates for the first word in table order and takes the first whose format fits the
// whole text. Where two formats could both fit, the earlier row of the table wins. Gives nullopt
// when none fits.
std::optional<call> read_call(const std::string &text, std::int64_t nanoseconds)
{
    const record_index &index = index_of_records();
    const auto found = index.by_first_word.find(first_word(text));
    for (const record_id candidate :
         found == index.by_first_word.end() ? index.open : found->second) {
        if (auto fields = read_fields(pieces(candidate), text)) {
            return call{nanoseconds, candidate, std::move(*fields), text};
        }
    }
    return std::nullopt;
}

// Builds the call anew from its stored text on each use, so the result is a copy and each access
// costs a parse. `at` must be below the number of kept calls, as it is not checked.
call call_list::operator[](std::size_t at) const
{
    const kept_call &kept = kept_[at];
    call whole{kept.nanoseconds,
               static_cast<record_id>(kept.record),
               {},
               std::string(blocks_[kept.block].get() + kept.offset, kept.length)};
    auto fields = read_fields(pieces(whole.record), whole.text);
    if (!fields) {
        throw std::logic_error("a kept call no longer reads as its record: " + whole.text);
    }
    whole.fields = std::move(*fields);
    return whole;
}

// Stores the text in large shared blocks and only its place, time and record beside it; the fields
// are dropped and read again on access. The text must therefore read as its own record, or
// operator[] throws.
void call_list::push_back(const call &logged)
{
    const std::size_t length = logged.text.size();
    // A text is not split over two blocks. One that does not fit in the rest of the block starts a
    // new one, and one longer than block_size gets a block of exactly its own length, after which
    // the next non-empty text starts another.
    if (used_ + length > block_size || length > block_size) {
        blocks_.push_back(std::make_unique<char[]>(std::max(length, block_size)));
        used_ = 0;
    }
    std::copy(logged.text.begin(), logged.text.end(), blocks_.back().get() + used_);
    // used_ is still the offset where this text begins, so it is advanced only afterwards. The
    // length is kept because the texts lie end to end without terminators.
    kept_.push_back({logged.nanoseconds, static_cast<std::uint32_t>(blocks_.size() - 1),
                     static_cast<std::uint32_t>(used_), static_cast<std::uint32_t>(length),
                     static_cast<std::uint32_t>(logged.record)});
    used_ += length;
}

std::string input_event::describe() const
{
    // Means something for keys and buttons alone; a motion or another event ignores it.
    const std::string action = state == 1 ? "the press of " : "the release of ";
    switch (type) {
    case sdl_key_down:
    case sdl_key_up:
        return action + "the key of symbol " + std::to_string(sym) + " and scancode " +
               std::to_string(scancode) + " (modifiers " + std::to_string(modifiers) + ")";
    case sdl_mouse_button_down:
    case sdl_mouse_button_up:
        return action + "button " + std::to_string(button) + " at " + std::to_string(x) + "," +
               std::to_string(y);
    case sdl_mouse_motion:
        return "a motion to " + std::to_string(x) + "," + std::to_string(y) +
               (buttons != 0 ? " with the buttons of mask " + std::to_string(buttons) + " held"
                             : "");
    default:
        return "an event of type " + event_name(type);
    }
}

// Field 1 of the record holds the event's type. Both the trace and run_shape use the empty result
// to tell that a call delivered nothing.
std::optional<int> call::delivered_event() const
{
    if (!is(sdl_wait_event_delivered_record)) {
        return std::nullopt;
    }
    return static_cast<int>(fields[1].integer);
}

// Field 0 is the event's type. Field 1, the call's result, is not looked at here, so a failed push
// gives its type too.
std::optional<int> call::pushed_event() const
{
    if (!is(sdl_push_event_record)) {
        return std::nullopt;
    }
    return static_cast<int>(fields[0].integer);
}

std::string call::readable() const
{
    if (const auto type = delivered_event()) {
        // Replaces what follows the last space, so the type has to be the last word of this
        // record's text.
        return text.substr(0, text.rfind(' ') + 1) + event_name(*type);
    }
    if (const auto type = pushed_event()) {
        // Keeps the result by copying from the last " = " onwards; the record's text must contain
        // it, or substr throws.
        return "SDL_PushEvent type " + event_name(*type) + text.substr(text.rfind(" = "));
    }
    return text;
}

// Gives what was written only when the stream, field 0, is stderr; run_shape recognises the
// failure line by this.
std::optional<std::string> call::stderr_text() const
{
    if (!is(fprintf_record) || fields[0].text != "stderr") {
        return std::nullopt;
    }
    return fields[1].text;
}

bool call::cut() const
{
    return std::any_of(fields.begin(), fields.end(), [](const field &value) { return value.cut; });
}

std::optional<std::string> call::sdl_error() const
{
    if (!is(sdl_get_error_record)) {
        return std::nullopt;
    }
    return fields[0].text;
}

// Continues from read_up_to_, the offset just past the last whole line taken in, so repeated calls
// do not add a line twice. A log that cannot be opened adds nothing, and the next call tries
// again.
void trace::refresh()
{
    std::ifstream file(path_, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(read_up_to_));
    // The log is read a piece at a time, so that a long one is never held whole beside its
    // calls. The observer writes whole lines; a line still being written waits for the next
    // refresh.
    std::vector<char> piece(std::size_t{64} * 1024);
    std::string started; // a line that the last piece cut
    // The last read usually comes up short and sets the stream's fail state, yet has delivered
    // bytes; gcount lets the loop handle them. The read after it delivers none and ends the loop.
    while (file.read(piece.data(), static_cast<std::streamsize>(piece.size())) ||
           file.gcount() > 0) {
        const char *const begin = piece.data();
        const char *const end = begin + file.gcount();
        for (const char *at = begin; at != end;) {
            const char *const newline = std::find(at, end, '\n');
            started.append(at, newline);
            // The unfinished line stays in `started` for the next piece. If the file ends here it
            // is dropped, but read_up_to_ has not passed it, so the next refresh reads it from its
            // beginning.
            if (newline == end) {
                break;
            }
            // The extra 1 is the newline, which is not in `started`: "5 SDL_Quit" has 10
            // characters and moves the offset by 11.
            read_up_to_ += started.size() + 1;
            add_line(started);
            started.clear();
            at = newline + 1;
        }
    }
}

void trace::add_line(const std::string &line)
{
    // A line is the time in nanoseconds, a space and the record's text. Without a space it cannot
    // be a record and is handled like one that does not read.
    const auto space = line.find(' ');
    auto logged = space == std::string::npos
                      ? std::nullopt
                      : read_call(line.substr(space + 1), std::strtoll(line.c_str(), nullptr, 10));
    if (logged) {
        // Set before add, which may leave the call out, so that quiet_for also counts lines logged
        // after a break.
        last_logged_ = logged->nanoseconds;
        add(std::move(*logged));
    } else if (!broken()) {
        problem_ = check::harness_failed(
            "the observer logged a line that is no record of records.h: \"" + line + "\"");
    } else {
        ++left_out_;
    }
}

// Sorts one record into its place. Notes are taken first and return or go to notes_; what remains
// are calls, which update the events, the queue and the frames, are judged by shape_ and are then
// kept.
void trace::add(call logged)
{
    // After the first break, only what the end of the run is still checked by: the
    // libraries the process mapped.
    if (broken()) {
        if (logged.is(loaded_note_record)) {
            libraries_.insert(logged.fields[0].text);
        } else {
            ++left_out_;
        }
        return;
    }
    if (logged.is(key_note_record) || logged.is(button_note_record) ||
        logged.is(motion_note_record)) {
        // 0 stands for no event so far and is no input event's type in SDL, so a note before the
        // first event does not fit.
        const int last = events_.empty() ? 0 : events_.back();
        const bool fits = logged.is(key_note_record) ? last == sdl_key_down || last == sdl_key_up
                          : logged.is(button_note_record)
                              ? last == sdl_mouse_button_down || last == sdl_mouse_button_up
                              : last == sdl_mouse_motion;
        // Refuses a second note for the same event as well. Because !fits is tested first, events_
        // is not empty when size() - 1 is computed, here and below.
        if (!fits || (!inputs_.empty() && inputs_.back().event == events_.size() - 1)) {
            if (problem_.ok()) {
                problem_ = check::harness_failed(
                    "an input note that follows no event of its kind: \"" + logged.text + "\"");
            }
            return;
        }
        const auto value = [&](std::size_t i) {
            return static_cast<int>(logged.fields[i].integer);
        };
        input_event noted;
        // Counts from zero: the note after the first delivered event gets 0.
        noted.event = events_.size() - 1;
        noted.type = events_.back();
        if (logged.is(key_note_record)) {
            noted.state = value(0);
            noted.sym = value(1);
            noted.scancode = value(2);
            noted.modifiers = value(3);
        } else if (logged.is(button_note_record)) {
            noted.state = value(0);
            noted.button = value(1);
            noted.x = value(2);
            noted.y = value(3);
        } else {
            noted.x = value(0);
            noted.y = value(1);
            noted.buttons = value(2);
        }
        inputs_.push_back(noted);
        return;
    }
    if (logged.is(pending_note_record)) {
        // Only a note logged while exactly one event has been delivered sets the count: that event
        // plus those still pending. A note of 2 then gives 3 start-up events; later notes change
        // nothing.
        if (events_.size() == 1) {
            start_up_events_ = 1 + static_cast<std::size_t>(logged.fields[0].integer);
        }
        return;
    }
    if (logged.is(loaded_note_record)) {
        libraries_.insert(logged.fields[0].text);
        return;
    }
    if (logged.is(error_note_record)) {
        failure_error_ = logged.fields[0].text;
        return;
    }
    if (logged.is(trace_cap_note_record) && problem_.ok()) {
        std::string last;
        // Quotes at most the last three calls: of 5 kept calls, those at 2, 3 and 4. The test on
        // the size keeps the subtraction from wrapping below zero.
        for (std::size_t i = calls_.size() > 3 ? calls_.size() - 3 : 0; i < calls_.size(); ++i) {
            last += (last.empty() ? "\"" : ", \"") + calls_[i].readable() + "\"";
        }
        problem_ = "trace too long: the observer stopped writing it at its cap of " +
                   std::to_string(logged.fields[0].integer) + " bytes, after " +
                   (last.empty() ? "no call" : last);
    }
    if (logged.is(cut_note_record) && problem_.ok()) {
        problem_ = check::harness_failed(
            "the observer cut a line that did not fit, outside its texts: \"" +
            logged.fields[0].text + "\"");
    }
    // Notes stay out of calls_ and shape_, so they can come between two calls without breaking the
    // run's shape or changing what waiting() sees as the last call.
    if (records[logged.record].note) {
        notes_.push_back(logged);
        return;
    }
    // Deliveries are matched with pushes by type alone, and a count already at zero is left there.
    if (const auto type = logged.delivered_event()) {
        events_.push_back(*type);
        // An event it queued for itself has come back to it.
        if (const auto pushed = queued_.find(*type); pushed != queued_.end() && pushed->second) {
            --pushed->second;
        }
    }
    // SDL_PushEvent gives 0 on success; a push that failed queued nothing and would otherwise keep
    // idle() false.
    if (const auto type = logged.pushed_event(); type && logged.fields[1].integer == 0) {
        ++queued_[*type];
    }
    frames_ += logged.is_frame();
    shape_.take(logged);
    // Comes after the judgement but does not depend on it, so the call that breaks the shape is
    // itself kept and tail() can show it.
    calls_.push_back(logged);
}

// The trace's own problem goes before one of the shape, whichever came first.
const check &trace::problem() const
{
    return problem_.ok() ? shape_.problem() : problem_;
}

std::size_t trace::queued_by_itself() const
{
    std::size_t pending = 0;
    for (const auto &[type, count] : queued_) {
        pending += count;
    }
    return pending;
}

// The program has nothing left to do: it waits, every delivered event has had its frame, and no
// event it pushed is outstanding. With 3 events and 2 frames it is not idle.
bool trace::idle() const
{
    return problem().ok() && waiting() && frames_ == static_cast<int>(events_.size()) &&
           queued_by_itself() == 0;
}

bool trace::waiting() const
{
    // The test for emptiness must come first, since size() - 1 would wrap on an empty list.
    return !calls_.empty() && calls_.record(calls_.size() - 1) == sdl_wait_event_entered_record;
}

// Compares the newest logged time with the present, so the log's times must come from
// CLOCK_MONOTONIC too. It knows only lines already taken in; refresh first for a current answer.
bool trace::quiet_for(std::chrono::milliseconds quiet) const
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t now_ns = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    return now_ns - last_logged_ >= std::chrono::nanoseconds(quiet).count();
}

std::string trace::tail(std::size_t count) const
{
    if (calls_.empty()) {
        return "  (no call logged)\n";
    }
    // Index of the first call shown, which is also the number of earlier ones: with 10 calls and a
    // count of 4 it is 6, and the calls at 6 to 9 follow.
    const std::size_t first = calls_.size() > count ? calls_.size() - count : 0;
    std::string text = first > 0 ? "  ... " + std::to_string(first) + " earlier\n" : "";
    for (std::size_t i = first; i < calls_.size(); ++i) {
        text += "  " + calls_[i].readable() + "\n";
    }
    if (left_out_ > 0) {
        text += "  ... " + std::to_string(left_out_) + " more after the first break, not kept\n";
    }
    return text;
}

} // namespace harness
