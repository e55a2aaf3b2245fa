// The input tests' driver: it sends input to the program as single actions, in batches, and
// waits at the end of each batch until the key and button events that the batch must bring
// have come (harness/input.h), matched by what they hold. What each key and button gives is
// found out first by its probe. With it come the sweeps and the seeded random runs that the
// input tests on every label and layout share.
//
// A batch ends with a tap of a mark key, one of the letters that every runtime gives a press
// and a release of, so that the events of a key that gives nothing cannot be taken for the
// next batch's. No more than a batch is ever pending, far below the 128 events SDL 1.2 keeps.
#ifndef TRIANGLE_TESTS_INPUT_DRIVER_H
#define TRIANGLE_TESTS_INPUT_DRIVER_H

#include "session.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace input_tests
{

using harness::expected_input;
using harness::input_action;
using harness::input_event;
using harness::keymap_key;

// The modifiers, where the keymap has them, in this order: Shift_L, Control_L, Alt_L, Super_L
// and AltGr (ISO_Level3_Shift).
std::vector<keymap_key> modifiers_of(const std::vector<keymap_key> &keys);
// Letters, digits and F1 to F12, by their names in the keymap.
bool is_letter_digit_or_function(const keymap_key &key);

// Sends actions through the session in batches, and waits at the end of each batch for what
// the model says it brings.
class input_driver
{
  public:
    input_driver(harness::session &run, std::vector<keymap_key> keys)
        : run_(run), keys_(std::move(keys))
    {
        first_ = events_now();
    }

    const std::vector<keymap_key> &keys() const
    {
        return keys_;
    }
    harness::input_model &model()
    {
        return model_;
    }
    // Every action sent so far, the marks among them.
    const std::vector<input_action> &sent() const
    {
        return sent_;
    }
    std::size_t events_now()
    {
        return run_.log().events().size();
    }
    std::size_t batch_size() const
    {
        return batch_.size();
    }

    // Sends one action, which the user could do now, and adds what it must bring to the batch.
    void act(const input_action &action);
    void tap(int code)
    {
        act(input_action::key(code, true));
        act(input_action::key(code, false));
    }

    // Ends the batch with a tap of a mark key and waits until all the batch must bring has
    // come and the program is idle again.
    harness::check settle();

    // Whether the batch must end now, before any other action: after the pointer crossed the
    // window's edge, or the window's surroundings acted (the keyboard taken, the window
    // covered or iconified). When the pointer comes back in, the compatibility runtime on X
    // looks at the keys held then, and under load it was seen to give a held modifier's press
    // and release ahead of input sent before them; and when the window gets the keyboard
    // back, SDL2 drops a click that comes too soon after (see x_display::button). So the
    // program is let handle these before more keys and clicks come.
    bool ends_batch() const
    {
        return ends_batch_;
    }

    // The probe: what each key and button gives, pressed and released alone. First a mark
    // key, tapped twice with a click after it (keys and clicks keep their order); then every
    // other key and button, each press and release followed by a tap of the mark.
    //
    // What it finds depends on the runtime, the display and its keymap alone, so the tests of
    // one ctest run share it: the first test of a runtime, display and keymap probes and
    // keeps its findings in the build tree (TRIANGLE_INPUT_PROBES, which the judge's fixture
    // empties at the start of every run), and the others take them up. Only where the build
    // names no such folder does every test probe.
    harness::check probe();

    // The model as the probe left it: what each key and button gives, with nothing taken yet.
    const harness::input_model &probed() const
    {
        return probed_;
    }

    // What another driver's probe found, on a program of the same runtime and display that
    // starts as that one's did: with the pointer in the window's centre and nothing held.
    void reuse_probe(const input_driver &other);

    // The keys that X servers bind with Control and Alt held, pressed so: F1 to F12 switch
    // virtual terminals, the keypad's keys change video modes and break grabs, and BackSpace
    // may end the server. A server keeps some of them to itself, press and release alike.
    harness::check probe_server_keys();

    std::string key_name(int code) const
    {
        const auto key = std::find_if(keys_.begin(), keys_.end(),
                                      [&](const keymap_key &each) { return each.code == code; });
        return key != keys_.end() ? key->name : std::to_string(code);
    }

    // What the probe found, for the log: the keys that give other than a press and a release,
    // and what each button gives.
    std::string probe_summary();

    bool gives_a_press_and_a_release(int code) const
    {
        if (!model_.knows(input_action::key(code, true))) {
            return false;
        }
        const auto &seen = model_.learnt(input_action::kind::key, code);
        return !model_.is_lock(code) && seen[0].size() == 1 && seen[1].size() == 1 &&
               seen[0][0].type == harness::sdl_key_down && seen[1][0].type == harness::sdl_key_up;
    }

    // What the probe learnt, as text, and back; whether the text held findings of this
    // runtime, display and keymap.
    std::string findings() const;
    bool take_findings(const std::string &text);

  private:
    harness::check probe_afresh();
    // What the findings are of: the runtime, the display and the keymap.
    std::string findings_of() const;
    void learn(input_action::kind what, int code, const harness::input_model::probed &seen)
    {
        model_.learn(what, code, seen);
        learnt_.push_back({what, code, seen});
    }
    void reserve(const std::set<int> &keys, const std::vector<std::set<int>> &groups)
    {
        model_.reserve(keys, groups);
        reserved_.push_back({keys, groups});
    }

    // Whether the display or the platform composes dead keys with the next key: Wayland's SDL
    // and Windows do, X's SDL does not.
    bool composes() const
    {
        return !run_.on_x() || run_.host().traits().composes_dead_keys;
    }
    static constexpr int window_width_half = harness::window_width / 2;
    static constexpr int window_height_half = harness::window_height / 2;

    void send(const input_action &action);

    int find_mark() const;

    static std::string describe_all(const std::vector<input_event> &events);

    // Sends each unit's actions and a tap of the mark after it, a few units at a time, waits
    // for all the marks, and adds to `gave` what came before each mark.
    harness::check between_marks(const std::vector<std::vector<input_action>> &units,
                                 std::vector<std::vector<input_event>> &gave);

    harness::check batch_between_marks(const std::vector<std::vector<input_action>> &units,
                                       std::vector<std::vector<input_event>> &gave);

    harness::session &run_;
    std::vector<keymap_key> keys_;
    harness::input_model model_, probed_;
    std::vector<input_action> sent_, batch_;
    std::vector<expected_input> expected_, mark_events_;
    std::vector<int> marks_;
    int probe_mark_ = 0;
    bool ends_batch_ = false;
    std::string server_keys_;
    std::size_t first_ = 0;
    // What the probe learnt and reserved, in order, for findings().
    struct learnt {
        input_action::kind what;
        int code;
        harness::input_model::probed seen;
    };
    std::vector<learnt> learnt_;
    std::vector<std::pair<std::set<int>, std::vector<std::set<int>>>> reserved_;
};

// The checks after a long run of input: the right picture, idle (back in its wait, every
// event given its frame, nothing it queued for itself pending), and the close request
// ending it with its last frame and exit status 0. The picture can be right while the last
// events' frames are still being drawn, as under emulation, so idleness is waited for.

// The checks after a long run of input: the right picture, idle (back in its wait, every
// event given its frame, nothing it queued for itself pending), and the close request
// ending it with its last frame and exit status 0. The picture can be right while the last
// events' frames are still being drawn, as under emulation, so idleness is waited for.
void expect_still_right(harness::session &run, const std::string &after);

// Every key of `keys` tapped with `held` pressed first, in batches; then `held` released.
// A key that the model does not allow with them (see input_model::reserve) is left out.
harness::check sweep(input_driver &input, const std::vector<keymap_key> &held,
                     const std::vector<keymap_key> &keys);

// The random run's seed: TRIANGLE_INPUT_SEED's, to replay a run, or else a fixed one for each
// label and `salt`, so that CI's runs on the labels take different sequences, and the same ones
// each time.
std::uint32_t seed_of_the_run(const std::string &salt = "");
// How many single actions the random run takes: TRIANGLE_INPUT_LENGTH, or `usual`.
int length_of_the_run(int usual);

// A random run of single actions from `seed` on the desktop (harness::random_actions), as
// `rules` allows them.
std::vector<input_action> random_actions(std::uint32_t seed, int length,
                                         const std::vector<keymap_key> &keys,
                                         const harness::input_model &rules, bool on_x);

// Sends `actions` in batches of a random size from `seed`, each waited for; fine when all is
// well, else what went wrong.
harness::check send_all(input_driver &input, const std::vector<input_action> &actions,
                        std::uint32_t seed);

// The random run of `length` actions from `seed`, or the replay that TRIANGLE_INPUT_REPLAY
// gives (its words, or a file that holds them), on the program that `run` has started and
// `probed` has probed. A failure is reported with its seed and then shrunk: each candidate
// runs on a program of its own, in a session that `new_session` makes (started, as `run`
// was), and the shortest that still fails is reported as a replay. `what` names the run.
void random_run(std::unique_ptr<harness::session> &run, input_driver &probed,
                const std::function<std::unique_ptr<harness::session>()> &new_session,
                std::uint32_t seed, int length, const std::string &what);

} // namespace input_tests

#endif
