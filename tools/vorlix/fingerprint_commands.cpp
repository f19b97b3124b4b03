// Fingerprint subcommands: the guided enroll, search and match flows, the template store and
// template files.
#include <CLI/CLI.hpp>
#include <thread>

#include "flows.h"

namespace vorlix_cli {

// Builds the result for a step that got no usable reply. The explanation is given right here, and
// the explained flag stops print_flow and report from giving a second one. Call it when the
// failure is final, since the call itself produces output.
FlowResult link_failed(const std::string& step) {
    explain_link_failure(step + ": no valid reply");
    FlowResult r;
    r.exit = kLinkFailure;
    r.message = step + ": no valid reply from the module";
    r.explained = true;
    return r;
}

// Handles a reply with a status other than success. Some status values describe the link and not
// the module's decision, and these become link failures. Callers therefore test the exit code for
// kLinkFailure before they add fields.
FlowResult module_refused(const std::string& step, uint16_t status, ModuleKind kind) {
    if (is_link_status(status)) {
        return link_failed(step + ": " + status_name(status, kind));
    }
    FlowResult r;
    r.exit = kModuleStatus;
    r.status = status;
    r.message = step + ": module status " + status_text(status, kind);
    return r;
}

// For failures outside the module's replies, such as files. The explained flag is left unset, so
// the message is reported when the result is printed.
FlowResult failed(int exit, const std::string& message) {
    FlowResult r;
    r.exit = exit;
    r.message = message;
    return r;
}

// Fields are printed even when the flow failed, so a refusal can still show its status. The error
// message follows unless link_failed has already explained it.
int print_flow(Context& context, const std::string& title, const FlowResult& r) {
    Output out(context.link.json);
    if (!r.fields.empty()) out.section(title, r.fields);
    if (r.exit != kOk && !r.explained) fail(r.exit, r.message);
    return r.exit;
}

namespace {

// Watches the sensor until a finger is on it (want_finger) or off it.
FlowResult wait_for_sensor(bool want_finger, uint32_t wait_ms,
                           const std::function<void(uint16_t)>& on_sensor) {
    // The factor is widened to 64 bits before the multiplication. In 32 bits the product would
    // wrap for waits of 4294968 ms and more.
    const uint64_t deadline = now_us() + uint64_t{wait_ms} * 1000;
    for (;;) {
        uint16_t status = 0;
        // The sensor is polled before the deadline is tested, so even a wait of 0 ms looks once.
        if (!CmdDetectFinger(&status)) return link_failed("finger detection");
        if (on_sensor) on_sensor(status);
        // Status 0 means that a finger is on the sensor. A wait for lifting therefore ends at the
        // first status other than 0.
        if ((status == 0) == want_finger) return {};
        if (now_us() >= deadline) {
            // The last status seen goes into the timeout message. For a finger that never lifted,
            // that status is 0.
            FlowResult r = module_refused(want_finger ? "waiting for a finger"
                                                      : "waiting for the "
                                                        "finger to lift",
                                          status);
            return r;
        }
        // The pause between polls keeps the link from being flooded. A wait can overrun its limit
        // by about one pause and one reply.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

// A callback, when set, receives every text. Without one, the text is printed for a real sensor
// and dropped on a simulator, where nobody has to act on it.
void FingerGuide::say(const std::string& text) const {
    if (on_step) {
        on_step(text);
    } else if (!drives_sim()) {
        // The text goes in as an argument and not as the format, so a percent sign in it is
        // printed as it stands.
        note("%s", text.c_str());
    }
}

// On a simulator the finger is placed by command, otherwise the user is asked. Both ways then wait
// on the sensor itself, so the caller continues with a finger really detected.
FlowResult FingerGuide::place() {
    if (drives_sim()) {
        if (!session.sim_control("finger place " + std::to_string(finger))) {
            return module_refused("placing virtual finger " + std::to_string(finger), 0);
        }
    } else {
        say("Place a finger on the sensor...");
    }
    return wait_for_sensor(true, wait_ms, on_sensor);
}

FlowResult FingerGuide::lift() {
    if (drives_sim()) {
        if (!session.sim_control("finger lift")) return module_refused("lifting the finger", 0);
    } else {
        say("Lift the finger.");
    }
    return wait_for_sensor(false, wait_ms, on_sensor);
}

// Ends a press once the finger is no longer needed. On a simulator it lifts the virtual finger, so
// that the next flow starts with a free sensor, and on a real one it waits if that was asked for.
// A lift that fails becomes a note and does not spoil the result already obtained.
void FingerGuide::finish() {
    if (!drives_sim() && !wait_after) return;
    if (FlowResult r = lift(); r.exit != kOk) note("vorlix: note: %s", r.message.c_str());
}

// Every command must succeed before the next is sent, and the store command comes last, so an
// enrollment that breaks off earlier has not reached it.
FlowResult enroll_flow(FingerGuide& guide, uint16_t slot) {
    uint16_t status = 0;
    // Two presses into feature buffers 1 and 2, merged into one template and stored.
    for (uint32_t buffer = 1; buffer <= 2; ++buffer) {
        if (buffer == 2) guide.say("Once more:");
        if (FlowResult r = guide.place(); r.exit != kOk) return r;
        guide.step("feature extraction " + std::to_string(buffer) + " of 2");
        // Features come from the module's image buffer: a fresh image of this press, not the
        // one an earlier capture left there.
        if (!CmdGetRedressImage(0, &status)) return link_failed("image capture");
        if (status != 0) return module_refused("image capture", status);
        if (!CmdGenCharForEnroll(buffer, &status)) return link_failed("feature extraction");
        if (status != 0) return module_refused("feature extraction", status);
        // The finger must leave the sensor between the presses. Otherwise the second place() would
        // be satisfied at once by the first press.
        if (buffer == 1) {
            if (FlowResult r = guide.lift(); r.exit != kOk) return r;
        }
    }
    // Both feature buffers are filled by now, so the finger may go before the merge.
    guide.finish();
    guide.step("merging the two presses and storing the template");
    uint16_t score = 0;
    if (!CmdMergeChar(&score, &status)) return link_failed("merge");
    if (status != 0) return module_refused("merge", status);
    uint16_t first = 0, second = 0;
    // Stores the template made by the merge just before, so no other feature command may come
    // between the two.
    if (!CmdStoreChar(slot, &first, &second, &status)) return link_failed("store");
    if (status != 0) return module_refused("store", status);
    FlowResult r;
    r.message = "enrolled in slot " + std::to_string(slot);
    r.fields = {field("slot", int64_t{slot}), field("merge score", int64_t{score}),
                field_raw("status", status_text(status), std::to_string(status))};
    return r;
}

// The exit code is kModuleStatus when nothing is found, yet the result still has its message and
// fields. Callers can thus tell a search without a match from a broken link.
FlowResult search_flow(FingerGuide& guide) {
    if (FlowResult r = guide.place(); r.exit != kOk) return r;
    uint16_t slot = 0, score = 0, status = 0;
    guide.step("searching the store");
    if (!CmdSearchFinger(&slot, &score, &status)) return link_failed("search");
    // Called after the search has replied, because the finger has to stay on the sensor until
    // then.
    guide.finish();
    FlowResult r = status == 0 ? FlowResult{} : module_refused("search", status);
    if (r.exit == kLinkFailure) return r;
    const bool found = status == 0;
    // The demo searches this text for "slot N," to check the result, so the comma after the number
    // has to stay.
    r.message = found ? "found in slot " + std::to_string(slot) + ", score " + std::to_string(score)
                      : "not found (status " + status_text(status) + ")";
    r.fields = {field_raw("found", found ? "yes" : "no", found ? "true" : "false"),
                field_raw("status", status_text(status), std::to_string(status))};
    if (found) {
        r.fields.push_back(field("slot", int64_t{slot}));
        r.fields.push_back(field("score", int64_t{score}));
    }
    return r;
}

// Compares one press with one slot: a fresh image, its features in buffer 1, then the verify
// command on that buffer. Unlike enrollment, a single press is enough.
FlowResult match_flow(FingerGuide& guide, uint16_t slot) {
    if (FlowResult r = guide.place(); r.exit != kOk) return r;
    uint16_t status = 0, score = 0;
    if (!CmdGetRedressImage(0, &status)) return link_failed("image capture");
    if (status != 0) return module_refused("image capture", status);
    if (!CmdGenChar(1, &status)) return link_failed("feature extraction");
    if (status != 0) return module_refused("feature extraction", status);
    // The features are in the buffer, so the finger is released before the comparison and its
    // result does not depend on how long the finger stays.
    guide.finish();
    if (!CmdVerifyChar(slot, 1, &score, &status)) return link_failed("verify");
    FlowResult r = status == 0 ? FlowResult{} : module_refused("verify", status);
    if (r.exit == kLinkFailure) return r;
    // Replaces the general text from module_refused. The exit code and status it set remain, so a
    // mismatch still ends with kModuleStatus.
    r.message = status == 0 ? "matches slot " + std::to_string(slot)
                            : "does not match slot " + std::to_string(slot) + " (status " +
                                  status_text(status) + ")";
    r.fields = {field_raw("match", status == 0 ? "yes" : "no", status == 0 ? "true" : "false"),
                field("slot", int64_t{slot}),
                field_raw("status", status_text(status), std::to_string(status))};
    // The score travels only with a status 0 reply.
    if (status == 0) r.fields.push_back(field("score", int64_t{score}));
    return r;
}

// The one table of algorithm letters and template sizes. It is built on first use and never
// changed, so the pointers find_algo returns stay valid. Its order also decides the demo's slots:
// 100 for x, 101 for e, 102 for i and 103 for z.
const std::vector<TemplateAlgo>& template_algos() {
    static const std::vector<TemplateAlgo> algos = {{'x', VORLIX_TEMPLATE_XALG},
                                                    {'e', VORLIX_TEMPLATE_EALG},
                                                    {'i', VORLIX_TEMPLATE_IALG},
                                                    {'z', VORLIX_TEMPLATE_ZALG}};
    return algos;
}

// Returns null for an unknown letter, which callers must test before use.
const TemplateAlgo* find_algo(char name) {
    for (const auto& a : template_algos()) {
        if (a.name == name) return &a;
    }
    return nullptr;
}

FlowResult template_get(const TemplateAlgo& algo, uint16_t slot, std::vector<uint8_t>* data) {
    using Read = int (*)(uint32_t, uint8_t*, uint16_t*);
    // The last branch takes every letter other than x, e and i, so a new algorithm in the table
    // needs a branch here and in template_put as well.
    const Read read = algo.name == 'x'   ? CmdReadCharDirect_xAlg
                      : algo.name == 'e' ? CmdReadCharDirect_eAlg
                      : algo.name == 'i' ? CmdReadCharDirect_iAlg
                                         : CmdReadCharDirect_zAlg;
    // The read functions get a pointer without a length, so the buffer must have the full template
    // size before the call. After a failure its contents mean nothing.
    data->assign(algo.size, 0);
    uint16_t status = 0;
    if (!read(slot, data->data(), &status)) return link_failed("template read");
    if (status != 0) return module_refused("template read", status);
    FlowResult r;
    r.message = std::to_string(algo.size) + " bytes from slot " + std::to_string(slot);
    r.fields = {field("slot", int64_t{slot}), field("algo", std::string(1, algo.name)),
                field("bytes", int64_t{algo.size})};
    return r;
}

FlowResult template_put(const TemplateAlgo& algo, uint16_t slot, const std::vector<uint8_t>& data) {
    // The store calls for x and e are given no length, so data that is too short would be read
    // past its end. The check comes before any command is sent.
    if (data.size() != algo.size) {
        FlowResult r;
        r.exit = kUsage;
        r.message = "a template of algorithm " + std::string(1, algo.name) + " has " +
                    std::to_string(algo.size) + " bytes, not " + std::to_string(data.size());
        return r;
    }
    uint16_t status = 0;
    // The algorithms x and e have their own store commands. The other two share one that is told
    // the size.
    int result = algo.name == 'x'   ? CmdStoreCharDirect_xAlg(slot, data.data(), &status)
                 : algo.name == 'e' ? CmdStoreCharDirect_eAlg(slot, data.data(), &status)
                                    : CmdStoreCharDirect(slot, data.data(), algo.size, &status);
    if (!result) return link_failed("template store");
    if (status != 0) return module_refused("template store", status);
    FlowResult r;
    r.message = std::to_string(algo.size) + " bytes into slot " + std::to_string(slot);
    r.fields = {field("slot", int64_t{slot}), field("algo", std::string(1, algo.name)),
                field("bytes", int64_t{algo.size})};
    return r;
}

// Reads the bitmap of used slots, lowest bit first and counted from the first slot asked for. With
// first = 100, a set lowest bit in the second byte is bit 8 and so means slot 108.
FlowResult template_index(uint16_t first, uint16_t count, std::vector<uint32_t>* used_slots) {
    std::vector<uint8_t> table(VORLIX_MAX_REPLY_DATA, 0);
    uint16_t status = 0;
    if (!CmdGetMBIndex(table.data(), first, count, &status)) return link_failed("index table");
    if (status != 0) return module_refused("index table", status);
    std::string text, json = "[";
    int64_t used = 0;
    // Ends at the requested count or at the end of the table, whichever comes first, so a large
    // count cannot read outside the buffer.
    for (uint32_t i = 0; i < count && i / 8 < table.size(); ++i) {
        if (!(table[i / 8] & (1u << (i % 8)))) continue;
        const std::string slot = std::to_string(first + i);
        text += (used ? " " : "") + slot;
        json += (used ? ", " : "") + slot;
        // The list is optional and may be null. Slots are appended, so entries already in it stay.
        if (used_slots) used_slots->push_back(first + i);
        ++used;
    }
    FlowResult r;
    r.fields = {field("first slot", int64_t{first}), field("slots", int64_t{count}),
                field("used", used), field_raw("in use", text, json + "]")};
    return r;
}

namespace {

// Prints a flow's result; returns its exit code. A failure whose fields show it is not
// repeated on standard error (its message still goes into the JSON error object).
int report(Context& context, const std::string& title, const FlowResult& r) {
    Output out(context.link.json);
    if (!r.fields.empty()) out.section(title, r.fields);
    if (r.exit != kOk && !r.explained)
        fail(r.exit, r.message, r.fields.empty() || context.link.json);
    return r.exit;
}

struct FingerOptions {
    uint32_t finger = 1;
    uint32_t wait_s = 0;  // 0: --wait not given
    uint16_t slot = 0;
};

}  // namespace

// The parser writes through both pointers after this function has returned, so they must belong to
// an object that lives through parsing.
void add_finger_options(CLI::App* cmd, uint32_t* finger, uint32_t* wait_s) {
    cmd->add_option("--finger", *finger, "on a simulator: the virtual finger to place (1 and up)")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    // The number is optional: --wait may stand alone or be followed by 1 to 3600 seconds. Since 0
    // is outside the range, it is free to mean that the option was not given.
    cmd->add_option("--wait", *wait_s,
                    "after the result, wait up to S seconds (default 20) for the finger to lift; "
                    "S also bounds the wait for a finger to be placed")
        ->expected(0, 1)
        ->default_str("20")
        ->check(CLI::Range(1u, 3600u));
}

FingerGuide finger_guide(Session& session, uint32_t finger, uint32_t wait_s) {
    // A wait_s of 0 gives a limit of 20000 ms and no waiting after the result. A value of 5 gives
    // 5000 ms and turns that waiting on. The largest value, 3600, gives 3600000 ms, which fits in
    // 32 bits.
    return FingerGuide{session, finger, (wait_s ? wait_s : 20) * 1000, wait_s != 0};
}

namespace {

// The common frame of enroll, search and match: it opens a session, builds the guide and reports
// what the flow returns. The guide uses the session, so the flow has to finish before this
// function returns.
template <typename Flow>
int guided(Context& context, const FingerOptions& o, const std::string& title, Flow flow) {
    Session session(context.link);
    if (!session.open()) return kLinkFailure;
    FingerGuide guide = finger_guide(session, o.finger, o.wait_s);
    return report(context, title, flow(guide));
}

// For commands that take nothing but a status pointer. The status becomes a field on success and
// on refusal, but not after a link failure, where there is none to trust.
int simple(Context& context, const std::string& title, int (*call)(uint16_t*), const char* step) {
    Session session(context.link);
    if (!session.open()) return kLinkFailure;
    uint16_t status = 0;
    if (!call(&status)) return report(context, title, link_failed(step));
    FlowResult r = status == 0 ? FlowResult{} : module_refused(step, status);
    if (r.exit != kLinkFailure) {
        r.fields = {field_raw("status", status_text(status), std::to_string(status))};
    }
    return report(context, title, r);
}

int run_templates_list(Context& context, uint16_t first, uint16_t count) {
    Session session(context.link);
    if (!session.open()) return kLinkFailure;
    return report(context, "templates", template_index(first, count, nullptr));
}

// The values of one template command. The direction is put or get, and run_template treats
// everything except put as get.
struct TemplateOptions {
    std::string direction;
    uint16_t slot = 0;
    std::string algo = "x";
    std::string file;
};

int run_template(Context& context, const TemplateOptions& o) {
    // The length is tested first, so the first character is read from a string that has exactly
    // one.
    const TemplateAlgo* algo = o.algo.size() == 1 ? find_algo(o.algo[0]) : nullptr;
    if (!algo) {
        return fail(kUsage, "--algo is one of x, e, i, z");
    }
    std::vector<uint8_t> data;
    if (o.direction == "put") {
        // For a put, the file is read and its size checked before the session opens, so a wrong
        // file is refused without contact with the module. This message can also name the file,
        // which template_put does not know.
        if (int code = read_input(o.file, &data, "template"); code != kOk) return code;
        if (data.size() != algo->size) {
            return fail(kUsage, "a template of algorithm " + std::string(1, algo->name) + " has " +
                                    std::to_string(algo->size) + " bytes, " + o.file + " has " +
                                    std::to_string(data.size()));
        }
    }
    Session session(context.link);
    if (!session.open()) return kLinkFailure;
    if (o.direction == "put") return report(context, "template", template_put(*algo, o.slot, data));
    FlowResult r = template_get(*algo, o.slot, &data);
    // The file is written after a complete read, so a failed get leaves an existing file alone. If
    // the writing fails, its code is returned without a report.
    if (r.exit == kOk) {
        if (int code = write_output(o.file, data); code != kOk) return code;
        r.fields.push_back(field("file", o.file));
    }
    return report(context, "template", r);
}

}  // namespace

void add_fingerprint_commands(CLI::App& app, Context& context) {
    // Enroll, search, match and delete share this one object. The lambdas hold it too, so it
    // outlives this function and is still there when context.run is called.
    auto o = std::make_shared<FingerOptions>();

    auto* enroll = app.add_subcommand("enroll", "Guided enrollment: two presses into one slot");
    enroll->add_option("--slot", o->slot, "store slot")->required();
    add_finger_options(enroll, &o->finger, &o->wait_s);
    enroll->callback([&context, o] {
        // The callback runs during parsing and just stores the work. The session is opened later,
        // when context.run is called.
        context.run = [&context, o] {
            return guided(context, *o, "enroll",
                          [o](FingerGuide& g) { return enroll_flow(g, o->slot); });
        };
    });

    auto* search = app.add_subcommand("search", "Place a finger and search the store for it");
    add_finger_options(search, &o->finger, &o->wait_s);
    search->callback([&context, o] {
        context.run = [&context, o] {
            return guided(context, *o, "search", [](FingerGuide& g) { return search_flow(g); });
        };
    });

    auto* match = app.add_subcommand("match", "Place a finger and compare it with one slot");
    match->add_option("--slot", o->slot, "store slot")->required();
    add_finger_options(match, &o->finger, &o->wait_s);
    match->callback([&context, o] {
        context.run = [&context, o] {
            return guided(context, *o, "match",
                          [o](FingerGuide& g) { return match_flow(g, o->slot); });
        };
    });

    auto* del = app.add_subcommand("delete", "Delete the template of one slot");
    del->add_option("--slot", o->slot, "store slot")->required();
    del->callback([&context, o] {
        context.run = [&context, o]() -> int {
            Session session(context.link);
            if (!session.open()) return kLinkFailure;
            uint16_t status = 0;
            if (!CmdDelChar(o->slot, &status))
                return report(context, "delete", link_failed("delete"));
            FlowResult r = status == 0 ? FlowResult{} : module_refused("delete", status);
            // The slot and status are shown for a refusal as well, so the user sees which slot the
            // module rejected. A link failure is reported without fields.
            if (r.exit != kLinkFailure) {
                r.fields = {field("slot", int64_t{o->slot}),
                            field_raw("status", status_text(status), std::to_string(status))};
            }
            return report(context, "delete", r);
        };
    });

    auto* empty = app.add_subcommand("empty", "Delete every stored template");
    empty->callback([&context] {
        context.run = [&context] { return simple(context, "empty", CmdEmptyChar, "empty"); };
    });

    auto* templates = app.add_subcommand("templates", "The template store");
    templates->require_subcommand(1);
    // First slot and number of slots. The defaults cover slots 0 to 2999.
    auto range = std::make_shared<std::pair<uint16_t, uint16_t>>(0, 3000);
    auto* list = templates->add_subcommand("list", "Slots that hold a template");
    list->add_option("--first", range->first, "first slot")->capture_default_str();
    list->add_option("--count", range->second, "number of slots")->capture_default_str();
    list->callback([&context, range] {
        context.run = [&context, range] {
            return run_templates_list(context, range->first, range->second);
        };
    });

    auto t = std::make_shared<TemplateOptions>();
    auto* tpl = app.add_subcommand("template", "Template files: get from or put into a slot");
    // Other words are refused during parsing, which is why run_template needs no check of its own
    // for the direction.
    tpl->add_option("direction", t->direction, "get or put")
        ->required()
        ->check(CLI::IsMember({"get", "put"}));
    tpl->add_option("--slot", t->slot, "store slot")->required();
    tpl->add_option("--algo", t->algo,
                    "template algorithm: x (810 bytes), e (256), i (2048), z (7704)")
        ->capture_default_str()
        ->check(CLI::IsMember({"x", "e", "i", "z"}));
    tpl->add_option("--file", t->file, "template file")->required();
    tpl->callback(
        [&context, t] { context.run = [&context, t] { return run_template(context, *t); }; });
}

}  // namespace vorlix_cli
