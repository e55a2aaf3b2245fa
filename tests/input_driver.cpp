/*
 * Sends keys, buttons, pointer motions and window changes to the running program and checks that
 * it is given the events a model foretells. A probe comes first: it sends keys and buttons with
 * taps of a mark key between them and teaches the model what came, or takes the findings that an
 * earlier probe left in a file. Then act() sends an action and notes what it should bring, and
 * settle() ends the batch with a mark and judges it. Throughout, first_ is where the events not
 * yet judged begin in the trace. Sweeps and random runs are built on these two steps, and a random
 * run that fails is shrunk on new sessions that reuse the probe.
 */
#include "input_driver.h"

#include "environment.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace input_tests
{

namespace
{

// The keys of the main block's two middle rows, by keycode (an X keycode, or an xkb one on
// Wayland: the same physical keys), from which the mark keys come: on every layout each is a
// letter, which every runtime gives a press and a release of.
const int mark_codes[] = {38, 39, 40, 41, 42, 43, 44, 45, 46, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Keys whose name says that they lock: the probe presses them twice, to see them locked and
// unlocked.
bool is_lock_name(const std::string &name)
{
    // The word may stand anywhere in the name, so Caps_Lock and Num_Lock both count; case matters.
    return name.find("Lock") != std::string::npos;
}

// The modifiers, by their names.
const char *const modifier_names[] = {"Shift_L", "Control_L", "Alt_L", "Super_L",
                                      "ISO_Level3_Shift"};

// For messages: Shift_L and Alt_L held give "Shift_L+Alt_L", in the order given.
std::string names_of(const std::vector<keymap_key> &held)
{
    std::string names;
    for (const keymap_key &key : held) {
        names += (names.empty() ? "" : "+") + key.name;
    }
    return names.empty() ? "no modifier" : names;
}

// A replay given in TRIANGLE_INPUT_REPLAY: its words, or the name of a file that holds them.
std::optional<std::vector<input_action>> replay_asked()
{
    const char *given = harness::environment(harness::variable::input_replay);
    // A variable set to nothing counts as unset, so it does not ask for a replay of no actions.
    if (given == nullptr || *given == '\0') {
        return std::nullopt;
    }
    std::string text = given;
    // The value is first tried as a file name. When no such file opens, the words themselves stay
    // in text.
    if (std::ifstream file{text}) {
        text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    auto actions = harness::read_replay(text);
    // One unreadable word stops the test, since a replay with that word left out would be a
    // different run.
    if (!actions) {
        throw std::invalid_argument("TRIANGLE_INPUT_REPLAY holds a word that is no action: " +
                                    text);
    }
    return actions;
}

} // namespace

// The result follows the order of modifier_names, not the keymap's. A modifier the keymap lacks is
// left out, and of several keys with one name the first is taken.
std::vector<keymap_key> modifiers_of(const std::vector<keymap_key> &keys)
{
    std::vector<keymap_key> found;
    for (const char *name : modifier_names) {
        const auto key = std::find_if(keys.begin(), keys.end(),
                                      [&](const keymap_key &each) { return each.name == name; });
        if (key != keys.end()) {
            found.push_back(*key);
        }
    }
    return found;
}

bool is_letter_digit_or_function(const keymap_key &key)
{
    const std::string &name = key.name;
    // F1 to F12 pass and F13 does not; the length limit and the digit after the F keep out longer
    // names that begin with F. The letter F itself passes as a single letter below. The casts are
    // needed because isdigit and isalnum are undefined for negative values.
    const bool function_key = name.size() >= 2 && name.size() <= 3 && name[0] == 'F' &&
                              std::isdigit(static_cast<unsigned char>(name[1])) &&
                              std::atoi(name.c_str() + 1) <= 12;
    return (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0]))) || function_key;
}

// The model hears of the action before it is sent, and what it foretells is added to expected_
// until settle() compares it with the trace. The action has to be one the model knows and allows,
// which sweep() and send_all() check before they call.
void input_driver::act(const input_action &action)
{
    // Read before take(), which moves the model on, so that a crossing of the window's edge can be
    // seen.
    const bool was_inside = model_.pointer_inside();
    const std::vector<expected_input> brings = model_.take(action, keys_);
    // Once set, this holds until settle(). A crossing of the edge sets it, and so does each action
    // other than a key, a button or a motion: send_all() then settles at once instead of filling
    // the batch.
    ends_batch_ =
        ends_batch_ || model_.pointer_inside() != was_inside ||
        (action.what != input_action::kind::key && action.what != input_action::kind::button &&
         action.what != input_action::kind::motion);
    expected_.insert(expected_.end(), brings.begin(), brings.end());
    send(action);
    batch_.push_back(action);
}

harness::check input_driver::settle()
{
    // A key that is already held cannot be pressed again, so the first mark key that the model
    // allows now is taken. Several are kept so that one is likely to be free in the middle of a
    // random run.
    const auto mark = std::find_if(marks_.begin(), marks_.end(), [&](int code) {
        return model_.allows(input_action::key(code, true));
    });
    if (mark == marks_.end()) {
        // Nothing has been sent or cleared at this point, so the batch still stands.
        return "no mark key can be pressed now: all of them are held, or share a state with a "
               "held key";
    }
    // Sent after the whole batch: input is delivered in order, so once the mark's events have
    // come, nothing of the batch is still on its way.
    tap(*mark);
    harness::check waited =
        run_.wait_for_input(first_, expected_, harness::describe(batch_, keys_));
    // Cleared only after the wait, which needed both lists, and cleared after a failure too, so
    // that the next batch is not judged by this one's events.
    batch_.clear();
    expected_.clear();
    first_ = events_now();
    ends_batch_ = false;
    return waited;
}

// Without TRIANGLE_INPUT_PROBES, or when the lock cannot be had, this always probes afresh. With
// it, kept findings are used when they fit, and fresh ones are kept only when the probe succeeded.
harness::check input_driver::probe()
{
#ifdef TRIANGLE_INPUT_PROBES
    // One file of findings for each runtime, display and keymap, named by a hash of them,
    // and a lock beside it, so that a test that starts while another probes waits for its
    // findings rather than probing too.
    const std::string of = findings_of();
    // The hash only names the file. Should two keymaps share one, take_findings() still tells them
    // apart, because it compares the whole text.
    std::ostringstream name;
    name << std::hex << std::hash<std::string>{}(of);
    const std::filesystem::path folder = TRIANGLE_INPUT_PROBES;
    std::error_code error;
    // With an error code this does not throw. If the folder cannot be made, the open below fails
    // and the probe goes on without a file.
    std::filesystem::create_directories(folder, error);
    const std::string file = (folder / name.str()).string();
    // The lock is a file of its own because the findings are replaced by a rename: a lock on the
    // old file would not hold for the new one.
    const int lock = ::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // Blocks while another process holds the lock; closing the descriptor gives it up again, on
    // both ways out.
    if (lock >= 0 && ::flock(lock, LOCK_EX) == 0) {
        std::ifstream kept(file);
        const std::string text{std::istreambuf_iterator<char>(kept),
                               std::istreambuf_iterator<char>()};
        // A file that does not exist reads as an empty text, so the first test to come here goes
        // on to probe.
        if (!text.empty() && take_findings(text)) {
            ::close(lock);
            // Kept findings spare the sending, but the pointer must still stand where a fresh
            // probe puts it; events up to here are then passed over.
            run_.move_pointer(window_width_half, window_height_half);
            first_ = events_now();
            return "";
        }
        harness::check afresh = probe_afresh();
        if (afresh.ok()) {
            // Written beside the file and renamed over it, so that the findings are replaced
            // whole. The stream is a temporary and is closed before the rename. If the rename
            // fails, this probe still counts and a later test probes again.
            std::ofstream(file + ".new") << findings();
            std::filesystem::rename(file + ".new", file, error);
        }
        ::close(lock);
        return afresh;
    }
    if (lock >= 0) {
        ::close(lock);
    }
#endif
    return probe_afresh();
}

// The text that says whether kept findings fit this run. A key reads as "38:a " and a dead one as
// "34:dead_circumflex:dead ". Whatever else comes to change what a probe sees has to be added
// here, or old findings would be taken for it.
std::string input_driver::findings_of() const
{
    const harness::runtime &runtime = run_.program_runtime();
    std::string of = runtime.name + "\n" + runtime.program + "\n" + runtime.sdl_dir + "\n" +
                     runtime.display + "\n";
    for (const std::string &word : runtime.wrapper) {
        of += word + " ";
    }
    of += "\n";
    for (const keymap_key &key : keys_) {
        of += std::to_string(key.code) + ":" + key.name + (key.dead ? ":dead " : " ");
    }
    return of;
}

namespace
{

// The fields are bare numbers with no names, so read_event() must read them in exactly this order.
void write_event(std::ostream &out, const input_event &event)
{
    out << ' ' << event.event << ' ' << event.type << ' ' << event.state << ' ' << event.sym << ' '
        << event.scancode << ' ' << event.modifiers << ' ' << event.button << ' ' << event.x << ' '
        << event.y << ' ' << event.buttons;
}

// False as soon as one field is missing or is no number; the event may then be half filled.
bool read_event(std::istream &in, input_event &event)
{
    return static_cast<bool>(in >> event.event >> event.type >> event.state >> event.sym >>
                             event.scancode >> event.modifiers >> event.button >> event.x >>
                             event.y >> event.buttons);
}

// The count comes first, so that the reader knows where the set ends: {37, 105} becomes " 2 37
// 105", and an empty set " 0".
void write_codes(std::ostream &out, const std::set<int> &codes)
{
    out << ' ' << codes.size();
    for (const int code : codes) {
        out << ' ' << code;
    }
}

bool read_codes(std::istream &in, std::set<int> &codes)
{
    std::size_t count = 0;
    if (!(in >> count)) {
        return false;
    }
    // The count is tested before the read, so that the number after the set is left for the next
    // reader.
    for (int code = 0; count > 0 && in >> code; --count) {
        codes.insert(code);
    }
    // A text that ends early leaves count above 0, which makes a short set a failure.
    return count == 0 && static_cast<bool>(in);
}

} // namespace

// The text: what the findings are of, as findings_of() gives it, then a line of each thing
// learnt (its kind, its code, and the events of its four probes, each their count and their
// fields) and reserved, the marks, and what the display keeps to itself.
std::string input_driver::findings() const
{
    // take_findings() reads this back field by field, so a change to the order or the fields here
    // needs the same change there.
    std::ostringstream out;
    const std::string of = findings_of();
    // This text holds spaces and line breaks of its own, so its length goes before it and it is
    // read back by that length.
    out << of.size() << '\n' << of << '\n' << learnt_.size() << '\n';
    for (const learnt &each : learnt_) {
        out << static_cast<int>(each.what) << ' ' << each.code;
        // The four probes in order: first press, first release, second press, second release.
        for (const auto &events : each.seen) {
            out << ' ' << events.size();
            for (const input_event &event : events) {
                write_event(out, event);
            }
        }
        out << '\n';
    }
    out << reserved_.size() << '\n';
    for (const auto &[codes, groups] : reserved_) {
        write_codes(out, codes);
        out << ' ' << groups.size();
        for (const std::set<int> &group : groups) {
            write_codes(out, group);
        }
        out << '\n';
    }
    out << probe_mark_ << ' ' << marks_.size();
    for (const int mark : marks_) {
        out << ' ' << mark;
    }
    // Last and on a line of its own, because the names in it are parted by spaces and can only be
    // read back as a whole line.
    out << '\n' << server_keys_ << '\n';
    return out.str();
}

// Everything is read into locals and handed to the driver only at the end, so a false return
// leaves the driver as it was and probe() can go on to probe afresh.
bool input_driver::take_findings(const std::string &text)
{
    std::istringstream in(text);
    std::size_t size = 0;
    // Exactly one line break is taken here, since the counted text begins right after it.
    if (!(in >> size) || in.get() != '\n') {
        return false;
    }
    std::string of(size, '\0');
    // A text that is too short fails the read; one from another runtime, display or keymap fails
    // the comparison.
    if (!in.read(of.data(), static_cast<std::streamsize>(size)) || of != findings_of()) {
        return false;
    }
    harness::input_model taken;
    std::vector<learnt> learnt_now;
    std::size_t count = 0;
    in >> count;
    // The stream is tested in each round, so that a damaged count does not keep the loop going
    // past the end of the text.
    for (; count > 0 && in; --count) {
        int what = 0;
        learnt each{};
        in >> what >> each.code;
        each.what = static_cast<input_action::kind>(what);
        for (auto &events : each.seen) {
            std::size_t events_count = 0;
            in >> events_count;
            // With the count tested first, no number of the next probe is taken for the start of
            // one more event.
            for (input_event event; events_count > 0 && read_event(in, event); --events_count) {
                events.push_back(event);
            }
        }
        // The model is not stored itself: it is rebuilt by the same learn() and reserve() calls,
        // from the same events that a fresh probe would give it.
        taken.learn(each.what, each.code, each.seen);
        learnt_now.push_back(each);
    }
    decltype(reserved_) reserved_now;
    in >> count;
    for (; count > 0 && in; --count) {
        std::set<int> codes;
        std::vector<std::set<int>> groups;
        std::size_t groups_count = 0;
        if (!read_codes(in, codes) || !(in >> groups_count)) {
            return false;
        }
        for (; groups_count > 0; --groups_count) {
            std::set<int> group;
            if (!read_codes(in, group)) {
                return false;
            }
            groups.push_back(group);
        }
        taken.reserve(codes, groups);
        reserved_now.push_back({codes, groups});
    }
    int mark = 0;
    std::vector<int> marks;
    in >> mark >> count;
    for (int code = 0; count > 0 && in >> code; --count) {
        marks.push_back(code);
    }
    std::string server_keys;
    // Takes the line break after the marks; without this, getline would stop at it and give an
    // empty line.
    in.get();
    std::getline(in, server_keys);
    // Also guards what follows: the mark's events are looked up next, and a mark that was never
    // learnt has none.
    if (!in || !taken.knows(input_action::key(mark, true))) {
        return false;
    }
    const auto &of_the_mark = taken.learnt(input_action::kind::key, mark);
    model_ = taken;
    // Both models start out equal. model_ then follows the actions sent, while probed_ stays as
    // the probe left it.
    probed_ = taken;
    learnt_ = learnt_now;
    reserved_ = reserved_now;
    probe_mark_ = mark;
    marks_ = marks;
    // The first event of the mark's first press and of its first release, as probe_afresh() sets
    // them. batch_between_marks() recognises the mark by these two.
    mark_events_ = {expected_input::like(of_the_mark[0][0]),
                    expected_input::like(of_the_mark[1][0])};
    server_keys_ = server_keys;
    return true;
}

// Learns in steps that build on each other: the mark key by itself, then the other keys and the
// buttons between taps of that mark, then the keys that must not be sent freely, and last the
// combinations with Control and Alt. A failure in an early step ends the probe, because the later
// ones could not read their events.
harness::check input_driver::probe_afresh()
{
    run_.move_pointer(window_width_half, window_height_half);
    const int mark = find_mark();
    // 0 can mean "none" because X keycodes begin at 8.
    if (mark == 0) {
        return "the keymap has none of the letter keys that marks are made of";
    }
    // The mark's own events are not known yet, so they cannot end this first wait; the click after
    // the two taps does. Two taps fill the four probes that learn() takes.
    for (int i = 0; i < 2; ++i) {
        send(input_action::key(mark, true));
        send(input_action::key(mark, false));
    }
    send(input_action::button(1, true));
    send(input_action::button(1, false));
    const std::size_t first = first_;
    harness::check waited =
        run_.wait_for("the mark's taps and a click", [&](const harness::trace &log) {
            const auto came = harness::ordered_inputs_since(log.inputs(), first);
            // Only a button's release ends the wait, as the last thing sent. idle() is asked for
            // too, so that the program has finished with all of it.
            return std::count_if(came.begin(), came.end(),
                                 [](const input_event &event) {
                                     return event.type == harness::sdl_mouse_button_up;
                                 }) > 0 &&
                   log.idle();
        });
    if (!waited.ok()) {
        return waited;
    }
    const auto came = harness::ordered_inputs_since(run_.log().inputs(), first);
    // Six events are four of the mark and two of the click. The count is checked first, which
    // makes the indexing here and below valid.
    if (came.size() != 6 || came[0].type != harness::sdl_key_down ||
        came[1].type != harness::sdl_key_up) {
        return "the mark key " + std::to_string(mark) +
               ", tapped twice with a click after it, gave other than two presses, two "
               "releases and the click: " +
               describe_all(came);
    }
    learn(input_action::kind::key, mark, {{{came[0]}, {came[1]}, {came[2]}, {came[3]}}});
    probe_mark_ = mark;
    mark_events_ = {expected_input::like(came[0]), expected_input::like(came[1])};
    // The mark's events are used up, so the batches that follow start counting behind the click.
    first_ = events_now();

    // The other keys, a few at a time; a lock key pressed twice.
    std::vector<std::vector<input_action>> units;
    // The keys really sent. The loop that hands out the events walks keys_ again and needs this
    // list to skip the same ones.
    std::vector<int> codes;
    for (const keymap_key &key : keys_) {
        // Left out are the mark, codes already learnt, and dead keys on a platform that composes
        // them: such a key could take the mark's tap after it into its sequence.
        if (key.code == mark || model_.knows(input_action::key(key.code, true)) ||
            (composes() && key.name.rfind("dead_", 0) == 0)) {
            continue;
        }
        codes.push_back(key.code);
        // A lock key gets four units of one action each, because its second press may give other
        // events than its first. Another key gets one unit with its press and its release.
        if (is_lock_name(key.name)) {
            for (int i = 0; i < 2; ++i) {
                units.push_back({input_action::key(key.code, true)});
                units.push_back({input_action::key(key.code, false)});
            }
        } else {
            units.push_back(
                {input_action::key(key.code, true), input_action::key(key.code, false)});
        }
    }
    // Nine buttons, pressed twice each, make 36 units of one action, so that each press and each
    // release is seen apart.
    for (int button = 1; button <= 9; ++button) {
        for (int i = 0; i < 2; ++i) {
            units.push_back({input_action::button(button, true)});
            units.push_back({input_action::button(button, false)});
        }
    }
    std::vector<std::vector<input_event>> gave;
    harness::check gave_all = between_marks(units, gave);
    if (!gave_all.ok()) {
        return gave_all;
    }
    // Each unit's events, in the order sent: a key's press and release (its presses and
    // its releases), or one press or release of a lock key or a button.
    std::size_t at = 0;
    // The index moves on as the units were made: with the keys a, Caps_Lock and b, a has unit 0,
    // Caps_Lock units 1 to 4 and b unit 5. The buttons follow the last key.
    for (const keymap_key &key : keys_) {
        if (std::find(codes.begin(), codes.end(), key.code) == codes.end()) {
            continue;
        }
        if (is_lock_name(key.name)) {
            learn(input_action::kind::key, key.code,
                  {{gave[at], gave[at + 1], gave[at + 2], gave[at + 3]}});
            at += 4;
        } else {
            std::vector<input_event> presses, releases;
            // One unit holds both halves of the tap, so its events are parted by type; a key that
            // gives several presses keeps them all.
            for (const input_event &event : gave[at]) {
                (event.type == harness::sdl_key_down ? presses : releases).push_back(event);
            }
            // An ordinary key is tapped once only, and its second press and release are taken to
            // be like the first.
            learn(input_action::kind::key, key.code, {{presses, releases, presses, releases}});
            at += 1;
        }
    }
    for (int button = 1; button <= 9; ++button, at += 4) {
        learn(input_action::kind::button, button,
              {{gave[at], gave[at + 1], gave[at + 2], gave[at + 3]}});
    }
    for (const int code : mark_codes) {
        const auto key = std::find_if(keys_.begin(), keys_.end(),
                                      [&](const keymap_key &each) { return each.code == code; });
        // The order of the tests matters: learnt() is asked only of a known key, and the first
        // event of its press is read only when it gave one. A key whose symbol is 0 is not used as
        // a mark.
        if (key != keys_.end() && model_.knows(input_action::key(code, true)) &&
            gives_a_press_and_a_release(code) &&
            model_.learnt(input_action::kind::key, code)[0][0].sym != 0) {
            marks_.push_back(code);
        }
    }
    // Under Wine a lock key's state is Wine's and the X server's both, and they part: a lock
    // key then gives other than its probe did. So it is not sent after the probe there, and a
    // key is never typed with a lock on.
    if (run_.host().traits().keeps_its_own_locks) {
        std::set<int> locks;
        for (const keymap_key &key : keys_) {
            if (is_lock_name(key.name)) {
                locks.insert(key.code);
            }
        }
        // With no groups given, the keys are kept back whatever is held; probe_server_keys() names
        // the modifiers under which its keys are.
        reserve(locks, {});
    }
    // On Wayland SDL composes dead keys itself: a dead key that starts a sequence gives
    // nothing, one that ends it gives its press and release, and a modifier can make a key
    // dead. Under Wine, Windows composes them and takes the next key into the sequence, its
    // events and all. So a key that is dead at any level is sent alone only, in the probe, and
    // under Wine not even that when it is dead with no modifier.
    std::set<int> dead;
    // This takes every key marked dead in the keymap, which is more than the dead_ names skipped
    // above, since a key can be dead with a modifier only.
    for (const keymap_key &key : keys_) {
        if (key.dead && composes()) {
            dead.insert(key.code);
        }
    }
    if (!dead.empty()) {
        reserve(dead, {});
    }
    // Comes after the learning, because it compares each combination with what the key gave alone.
    harness::check switches = probe_server_keys();
    // Copied last, so that the copy holds the reservations as well. It is what reuse_probe() and
    // the random runs take.
    probed_ = model_;
    return switches;
}

// Takes the other driver's probed_ rather than its model_, which has followed the actions that
// driver sent and may have keys held. The new driver belongs to a new program, where nothing is
// pressed yet.
void input_driver::reuse_probe(const input_driver &other)
{
    model_ = other.probed_;
    probed_ = other.probed_;
    marks_ = other.marks_;
    mark_events_ = other.mark_events_;
    probe_mark_ = other.probe_mark_;
    send(input_action::motion(window_width_half, window_height_half));
}

// Taps each doubtful key with modifiers held and compares what came with the key's events alone. A
// key that gives anything else is reserved under those modifiers and named in server_keys_.
harness::check input_driver::probe_server_keys()
{
    const auto named = [&](std::initializer_list<const char *> names) {
        std::set<int> codes;
        for (const keymap_key &key : keys_) {
            if (std::find(names.begin(), names.end(), key.name) != names.end()) {
                codes.insert(key.code);
            }
        }
        return codes;
    };
    // Both sides are collected although only the left keys are held in the probe, so that what is
    // found holds for the right ones too.
    const std::set<int> controls = named({"Control_L", "Control_R"}),
                        alts = named({"Alt_L", "Alt_R", "Meta_L", "Meta_R"});
    const auto first_of = [&](const char *name) {
        const auto key = std::find_if(keys_.begin(), keys_.end(),
                                      [&](const keymap_key &each) { return each.name == name; });
        return key != keys_.end() ? key->code : 0;
    };
    const int control = first_of("Control_L"), alt = first_of("Alt_L");
    // Without a left Control or a left Alt in the keymap there is nothing to press, and this
    // counts as success.
    if (control == 0 || alt == 0) {
        return "";
    }
    // With Control and Alt: F1 to F12 switch virtual terminals, the keypad's keys change video
    // modes and break grabs, and BackSpace may end an X server. With Control alone, a PC's
    // Pause is Break, which Wine gives as another key.
    struct held_with {
        // Pressed in this order before the key and released in the reverse order after it.
        std::vector<int> held;
        // One set for each modifier, each naming the keys that count as that modifier when the
        // reservation is checked.
        std::vector<std::set<int>> groups;
        std::function<bool(const keymap_key &)> candidate;
    };
    const held_with cases[] = {
        {{control, alt},
         {controls, alts},
         [](const keymap_key &key) {
             // The letter F passes the first test too and is kept out by its length, which leaves
             // F1 to F12.
             return (is_letter_digit_or_function(key) && key.name[0] == 'F' &&
                     key.name.size() > 1) ||
                    key.name.rfind("KP_", 0) == 0 || key.name == "BackSpace";
         }},
        {{control}, {controls}, [](const keymap_key &key) { return key.name == "Pause"; }},
    };
    for (const held_with &with : cases) {
        std::vector<int> codes;
        std::vector<std::vector<input_action>> units;
        for (const keymap_key &key : keys_) {
            // Keys the probe did not send are passed over, as there is nothing to compare them
            // with.
            if (!with.candidate(key) || !model_.knows(input_action::key(key.code, true))) {
                continue;
            }
            codes.push_back(key.code);
            // For F1 the unit reads: Control down, Alt down, F1 down, F1 up, Alt up, Control up.
            // Each unit lets go of all it pressed, so the mark's tap after it is a plain one.
            std::vector<input_action> unit;
            for (const int code : with.held) {
                unit.push_back(input_action::key(code, true));
            }
            unit.push_back(input_action::key(key.code, true));
            unit.push_back(input_action::key(key.code, false));
            for (auto code = with.held.rbegin(); code != with.held.rend(); ++code) {
                unit.push_back(input_action::key(*code, false));
            }
            units.push_back(unit);
        }
        std::vector<std::vector<input_event>> gave;
        harness::check gave_all = between_marks(units, gave);
        if (!gave_all.ok()) {
            return gave_all;
        }
        // What the modifiers give by themselves, from all four of their probes, so that it can be
        // taken out of each unit's events and leave the key's own.
        std::vector<expected_input> of_the_modifiers;
        for (const int code : with.held) {
            for (const auto &events : model_.learnt(input_action::kind::key, code)) {
                for (const input_event &event : events) {
                    of_the_modifiers.push_back(expected_input::like(event));
                }
            }
        }
        std::set<int> kept;
        for (std::size_t i = 0; i < codes.size(); ++i) {
            std::vector<input_event> gave_with;
            for (const input_event &event : gave[i]) {
                if (std::none_of(
                        of_the_modifiers.begin(), of_the_modifiers.end(),
                        [&](const expected_input &known) { return known.matches(event); })) {
                    gave_with.push_back(event);
                }
            }
            const auto &alone = model_.learnt(input_action::kind::key, codes[i]);
            // The key alone, as one list: the events of its press, then those of its release.
            std::vector<input_event> tapped = alone[0];
            tapped.insert(tapped.end(), alone[1].begin(), alone[1].end());
            const bool same =
                std::equal(gave_with.begin(), gave_with.end(), tapped.begin(), tapped.end(),
                           [](const input_event &one, const input_event &other) {
                               return expected_input::like(one).matches(other);
                           });
            if (!same) {
                kept.insert(codes[i]);
                // The summary then reads " F1" for Control with Alt and " Pause(Control)" for
                // Control alone.
                server_keys_ +=
                    " " + key_name(codes[i]) + (with.held.size() == 1 ? "(Control)" : "");
            }
        }
        if (!kept.empty()) {
            reserve(kept, with.groups);
        }
    }
    return "";
}

// Counts, not events: a key that gave one press and no release reads " name:1/0", and a lock key
// adds the counts of its second press and release after a comma. It looks up all nine buttons, so
// the probe must have been made on this driver or taken from a file.
std::string input_driver::probe_summary()
{
    std::string silent, buttons, unsent;
    for (const keymap_key &key : keys_) {
        // Asked first, because the lines after it look up what was learnt of the key.
        if (!model_.knows(input_action::key(key.code, true))) {
            unsent += " " + key.name;
        } else if (!gives_a_press_and_a_release(key.code)) {
            const auto &seen = model_.learnt(input_action::kind::key, key.code);
            silent += " " + key.name + ":" + std::to_string(seen[0].size()) + "/" +
                      std::to_string(seen[1].size()) +
                      (model_.is_lock(key.code) ? "," + std::to_string(seen[2].size()) + "/" +
                                                      std::to_string(seen[3].size())
                                                : "");
        }
    }
    for (int button = 1; button <= 9; ++button) {
        const auto &seen = model_.learnt(input_action::kind::button, button);
        buttons += " " + std::to_string(button) + ":" + std::to_string(seen[0].size()) + "/" +
                   std::to_string(seen[1].size());
    }
    return "Keys that gave other than a press and a release (press/release events):" +
           (silent.empty() ? std::string(" none") : silent) +
           "\nKeys not sent, as dead keys that the platform composes with the next:" +
           (unsent.empty() ? std::string(" none") : unsent) +
           "\nKeys that give other events with Control and Alt, or (Control) with Control alone, "
           "held:" +
           (server_keys_.empty() ? std::string(" none") : server_keys_) +
           "\nButton events per press/release:" + buttons;
}

// Sends without asking the model and without expecting anything, which is what the probe needs
// while the model knows too little. act() is the way for actions that are to be judged.
void input_driver::send(const input_action &action)
{
    sent_.push_back(action);
    switch (action.what) {
    case input_action::kind::key:
        run_.key(action.code, action.down);
        break;
    case input_action::kind::button:
        run_.button(action.code, action.down);
        break;
    case input_action::kind::motion:
        run_.move_pointer(action.x, action.y);
        break;
    case input_action::kind::focus:
        run_.take_focus();
        break;
    case input_action::kind::cover:
        run_.cover_and_uncover();
        break;
    case input_action::kind::iconify:
        run_.iconify_and_restore();
        break;
    }
}

// The order is that of mark_codes, so keycode 38 is taken whenever the keymap has it; 0 when it
// has none of them.
int input_driver::find_mark() const
{
    for (const int code : mark_codes) {
        if (std::any_of(keys_.begin(), keys_.end(),
                        [&](const keymap_key &key) { return key.code == code; })) {
            return code;
        }
    }
    return 0;
}

// For messages that end in a colon: one event a line, or " nothing".
std::string input_driver::describe_all(const std::vector<input_event> &events)
{
    std::string text;
    for (const input_event &event : events) {
        text += "\n  " + event.describe();
    }
    return text.empty() ? " nothing" : text;
}

harness::check input_driver::between_marks(const std::vector<std::vector<input_action>> &units,
                                           std::vector<std::vector<input_event>> &gave)
{
    // As many units as make at most 64 actions with their marks, each of which brings at most
    // two events: far below SDL 1.2's 128.
    constexpr std::size_t actions_a_batch = 64;
    // A unit counts its own actions and two for its mark. A plain tap makes 4, so 16 of them fill
    // a batch; a tap with Control and Alt held makes 8, so 8 of them do.
    for (std::size_t begin = 0; begin < units.size();) {
        std::size_t end = begin, actions = 0;
        // The first unit is taken whatever its length. Otherwise one of more than 62 actions would
        // never fit, and the outer loop would not move on.
        while (end < units.size() &&
               (end == begin || actions + units[end].size() + 2 <= actions_a_batch)) {
            actions += units[end].size() + 2;
            ++end;
        }
        const std::vector<std::vector<input_action>> part(
            units.begin() + static_cast<std::ptrdiff_t>(begin),
            units.begin() + static_cast<std::ptrdiff_t>(end));
        // Each batch adds to the same list, so that entry i of gave belongs to unit i across all
        // batches.
        harness::check gave_all = batch_between_marks(part, gave);
        if (!gave_all.ok()) {
            return gave_all;
        }
        begin = end;
    }
    return "";
}

// Sends each unit with a tap of the mark after it, waits for as many marks as units, and cuts the
// events at the marks. The mark's own events must be known by now.
harness::check
input_driver::batch_between_marks(const std::vector<std::vector<input_action>> &units,
                                  std::vector<std::vector<input_event>> &gave)
{
    const int mark = probe_mark_;
    std::string listed;
    for (const auto &unit : units) {
        for (const input_action &action : unit) {
            send(action);
            listed += "  " + action.describe(keys_) + "\n";
        }
        // A unit may give no events at all; the tap after it still shows where it ended.
        send(input_action::key(mark, true));
        send(input_action::key(mark, false));
        listed += "  the mark's tap\n";
    }
    const std::size_t first = first_;
    // Marks are counted by their releases, since the release is the last event a tap brings.
    const auto marks_in = [&](const std::vector<input_event> &came) {
        return static_cast<std::size_t>(
            std::count_if(came.begin(), came.end(), [&](const input_event &event) {
                return mark_events_[1].matches(event);
            }));
    };
    harness::check waited = run_.wait_for(
        std::to_string(units.size()) + " taps of the mark", [&](const harness::trace &log) {
            // More marks than units also end the wait, so that a surplus is reported at once below
            // rather than after the full time.
            return marks_in(harness::ordered_inputs_since(log.inputs(), first)) >= units.size() &&
                   log.idle();
        });
    const auto came = harness::ordered_inputs_since(run_.log().inputs(), first);
    // Moved on before the result is looked at, so a failed batch is not counted into the next one.
    first_ = events_now();
    if (!waited.ok()) {
        return waited.worded(waited.problem() + "\nsent:\n" + listed +
                             "came:" + describe_all(came));
    }
    std::vector<input_event> unit;
    for (std::size_t i = 0; i < came.size(); ++i) {
        // A press and a release of the mark side by side close a unit. With a's press and release,
        // then two taps of the mark, the list gets {press, release} and {}: a silent unit keeps
        // its empty entry, and the later ones stay in step.
        if (mark_events_[0].matches(came[i]) && i + 1 < came.size() &&
            mark_events_[1].matches(came[i + 1])) {
            gave.push_back(unit);
            unit.clear();
            // Steps over the mark's release, which was looked at together with its press.
            ++i;
        } else {
            unit.push_back(came[i]);
        }
    }
    // Events left over after the last mark, or a wrong number of marks, mean that the parts cannot
    // be matched with the units.
    if (!unit.empty() || marks_in(came) != units.size()) {
        return "the probe's events do not part at the marks:\nsent:\n" + listed +
               "came:" + describe_all(came);
    }
    return "";
}

// All three are EXPECTs, so one failure does not hide the next. Closing comes last because the
// picture needs the window.
void expect_still_right(harness::session &run, const std::string &after)
{
    EXPECT_EQ(run.picture_problem(), "") << after;
    EXPECT_EQ(run.wait_for("every event's frame and the next wait",
                           [](const harness::trace &log) { return log.idle(); }),
              "")
        << after;
    EXPECT_EQ(run.close(), "") << after;
}

// Taps each key under one set of held modifiers. After a failure it returns with the modifiers
// still down, so the run is not to be used further.
harness::check sweep(input_driver &input, const std::vector<keymap_key> &held,
                     const std::vector<keymap_key> &keys)
{
    for (const keymap_key &modifier : held) {
        input.act(input_action::key(modifier.code, true));
    }
    for (const keymap_key &key : keys) {
        // A held modifier is down already and could not be pressed a second time.
        if (std::any_of(held.begin(), held.end(),
                        [&](const keymap_key &each) { return each.code == key.code; })) {
            continue;
        }
        if (!input.model().allows(input_action::key(key.code, true))) {
            continue; // the display's, with these modifiers (see input_model::reserve)
        }
        input.tap(key.code);
        // Settled in parts, so that the program's queue of events stays far from full and a
        // failure names a short batch.
        if (input.batch_size() >= 64) {
            harness::check settled = input.settle();
            if (!settled.ok()) {
                return settled.worded("with " + names_of(held) + " held: " + settled.problem());
            }
        }
    }
    for (const keymap_key &modifier : held) {
        input.act(input_action::key(modifier.code, false));
    }
    // Judges the keys since the last settle together with the release of the modifiers.
    harness::check settled = input.settle();
    return settled.ok() ? settled
                        : settled.worded("with " + names_of(held) + " held: " + settled.problem());
}

std::uint32_t seed_of_the_run(const std::string &salt)
{
    const char *chosen = harness::environment(harness::variable::input_seed);
    if (chosen != nullptr && *chosen != '\0') {
        // A chosen seed is used just as given: neither the label nor the salt changes it, so the
        // number a failure printed brings the same run back.
        return static_cast<std::uint32_t>(std::strtoul(chosen, nullptr, 10));
    }
    const char *label = harness::environment(harness::variable::label);
    const std::string name = label != nullptr ? label : "";
    const char *const labels[] = {"compat", "sdl3", "classic", "sanitized", "wayland", "windows"};
    std::uint32_t seed = 20261225;
    for (std::uint32_t i = 0; i < std::size(labels); ++i) {
        // The label's place in the list is added, so sdl3 runs on the base plus 1 and windows on
        // the base plus 5. An unknown label gets the base itself, as compat does.
        if (name == labels[i]) {
            seed += i;
        }
    }
    // The salt's letters, as a layout's name, move it on by their sum.
    for (const char c : salt) {
        // The salt "de" adds (100 + 101) * 7919 = 1591719. The cast keeps bytes above 127
        // positive, and unsigned arithmetic wraps round on overflow.
        seed += static_cast<unsigned char>(c) * 7919U;
    }
    return seed;
}

// The variable, when it holds anything, wins over the caller's usual length.
int length_of_the_run(int usual)
{
    const char *chosen = harness::environment(harness::variable::input_length);
    return chosen != nullptr && *chosen != '\0' ? std::atoi(chosen) : usual;
}

// The desktop's random run (harness::random_actions): every button, the five modifiers, and
// the window's surroundings, covering and iconifying only on X.
std::vector<input_action> random_actions(std::uint32_t seed, int length,
                                         const std::vector<keymap_key> &keys,
                                         const harness::input_model &rules, bool on_x)
{
    harness::random_run_rules desktop;
    // Only modifiers that the keymap has are offered to the generator, so it never asks for a key
    // that is not there.
    for (const keymap_key &modifier : modifiers_of(keys)) {
        desktop.modifiers.push_back(modifier.code);
    }
    desktop.covers = on_x;
    return harness::random_actions(seed, length, keys, rules, desktop);
}

harness::check send_all(input_driver &input, const std::vector<input_action> &actions,
                        std::uint32_t seed)
{
    // The batch lengths come from a generator of their own, seeded from the run's seed. A replay
    // or a shrunk candidate with the same seed therefore starts with the same lengths, whatever
    // its actions are.
    std::mt19937 random(seed ^ 0x5eedU);
    // Between 1 and 24 actions.
    std::size_t batch = 1 + random() % 24;
    for (const input_action &action : actions) {
        // Both tests come before act(), so an unfit replay ends with a message about the action
        // and that action is not sent.
        if (!input.model().knows(action)) {
            return "the probe learnt nothing of " + action.describe(input.keys());
        }
        if (!input.model().allows(action)) {
            return "the run is not one a user could give: " + action.describe(input.keys()) +
                   " cannot come now";
        }
        input.act(action);
        // A batch ends early when the last action left or entered the window or changed its
        // surroundings.
        if (input.batch_size() >= batch || input.ends_batch()) {
            harness::check settled = input.settle();
            if (!settled.ok()) {
                return settled;
            }
            batch = 1 + random() % 24;
        }
    }
    // Judges what is left after the last full batch.
    return input.settle();
}

// Runs the actions once and, when they fail, looks for a shorter list that fails too. The session
// is taken by reference because the search replaces it with a new one for each candidate.
void random_run(std::unique_ptr<harness::session> &run, input_driver &probed,
                const std::function<std::unique_ptr<harness::session>()> &new_session,
                std::uint32_t seed, int length, const std::string &what)
{
    const auto replay = replay_asked();
    // A replay is taken as it stands; the seed then only sets the batch lengths.
    const std::vector<input_action> actions =
        replay ? *replay
               : random_actions(seed, length, probed.keys(), probed.probed(), run->on_x());
    const std::string named = replay ? what + ", the replay of TRIANGLE_INPUT_REPLAY"
                                     : what + ", the random run of seed " + std::to_string(seed) +
                                           " (TRIANGLE_INPUT_SEED=" + std::to_string(seed) +
                                           " replays it)";
    std::cout << named << ": " << actions.size() << " actions\n";
    const std::size_t first = probed.events_now();
    harness::check failed = send_all(probed, actions, seed);
    if (failed.ok()) {
        std::cout << "The program was given " << probed.events_now() - first << " events\n";
        expect_still_right(*run, "after " + named);
        return;
    }
    ADD_FAILURE() << named << " failed: " << failed;
    // A replay is not shrunk: the failure reported above is all that is wanted of it.
    if (replay) {
        return;
    }
    // Shrunk: each candidate runs on a program of its own, with what this probe learnt.
    run->finish().ok(); // this run has failed already
    // As long as the test's time allows: a minute, or ten under emulation.
    const auto deadline =
        std::chrono::steady_clock::now() + run->host().patience(std::chrono::minutes(1));
    int tried = 0;
    // The function given here says whether a candidate still fails, and shrink() goes by that
    // answer to find a shorter list.
    const std::vector<input_action> shortest = harness::shrink(
        actions,
        [&](const std::vector<input_action> &candidate) {
            // Past the deadline each candidate counts as passing without being run, so the search
            // ends soon with the shortest failing list it has found.
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            ++tried;
            // This ends the session before it, the first time the one that failed. From here on
            // probed lends only its keys and its findings and sends nothing.
            run = new_session();
            if (!run->running()) {
                return false; // it tells nothing
            }
            input_driver again(*run, probed.keys());
            again.reuse_probe(probed);
            // Judged in this order and stopped at the first failure: the events, then the picture,
            // then the close, which ends the program.
            const bool fails = !send_all(again, candidate, seed).ok() ||
                               !run->picture_problem().ok() || !run->close().ok();
            run->finish().ok();
            return fails;
        },
        60, probed.probed());
    // The first failure was reported already; this one adds the shortened run in words and as text
    // for the variable that replays it.
    ADD_FAILURE() << named << " shrinks, in " << tried << " tries, to " << shortest.size()
                  << " actions:\n"
                  << harness::describe(shortest, probed.keys()) << "TRIANGLE_INPUT_REPLAY='"
                  << harness::replay_text(shortest) << "' replays them";
}

} // namespace input_tests
