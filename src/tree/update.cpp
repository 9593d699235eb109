// Bringing a list up to date: the tree walked as writing walks it; a file
// read again only when its state says it may have changed (state.h); the
// new list, the one that writing the tree's list would give now, and its
// state written beside the old ones and renamed over them.
#include <algorithm>

#include "checklist/checklist.h"
#include "front/generate.h"
#include "tree/digests.h"
#include "tree/memory.h"
#include "tree/messages.h"
#include "tree/modes.h"
#include "tree/state.h"
#include "tree/system.h"
#include "tree/verify.h"
#include "tree/walk.h"

namespace tree {

namespace {

// What this update's journal gets after each run: a fact for each file that got a line.
struct journal_context {
    list_state* state;
    const name_store* names;
    const growing<found_file>* found;
    const growing<std::uint32_t>* found_of; // for each file digested, its index in found
    bool failed;
};

void journal_run(void* context, const file_digests& digests, const std::uint32_t* files, std::size_t count) {
    auto& c = *static_cast<journal_context*>(context);
    if (c.failed) return;
    growing<fact> facts;
    for (std::size_t k = 0; k < count; ++k) {
        const found_file& f = (*c.found)[(*c.found_of)[files[k]]];
        facts.push({f.name, digests.digest(files[k]), f.size, f.stamps, {}, 0});
    }
    if (!c.state->journal(*c.names, facts.data(), facts.size())) c.failed = true;
}

} // namespace

int update_list(const settings& how, const char* list, int root_count, char* const roots[]) {
    moment started;
    sys::wall_clock(started.seconds, started.nanoseconds);
    state_owner owner;
    if (!make_owner(how, root_count, roots, owner)) return 2;
    list_state state(list);
    sys::file_stamps list_stamps;
    int error = 0;
    const list_print before = print_of_file(list, error);
    if (!before.exists && sys::stamps_of(list, list_stamps)) {
        say("can't read %s: %s", list, sys::error_text(error));
        return 2;
    }

    name_store names;
    growing<found_file> found;
    bool whole = walk_sorted(root_count, roots, names, found);
    leave_out_own_files(state, list, names, found);

    // What may stand, and what must be read again. (A name that a list
    // cannot hold goes to hashpin, which says so.)
    growing<known_digest> digest_of;
    state.load(owner, before, names, found, digest_of);
    growing<file_to_digest> to_digest;
    growing<std::uint32_t> found_of;
    for (std::size_t n = 0; n < found.size(); ++n) {
        if (!list_can_hold(names.view(found[n].name))) digest_of[n] = {};
        if (!digest_of[n].known) {
            to_digest.push({found[n].name, found[n].size});
            found_of.push(static_cast<std::uint32_t>(n));
        }
    }

    if (!state.begin_journal(owner, before, started)) return 2;
    file_digests digests(how, names, to_digest);
    journal_context context{&state, &names, &found, &found_of, false};
    digests.after_each_run(journal_run, &context);
    digests.run();
    if (digests.parts_failed() || context.failed) {
        say("%s is left as it was; the next update goes on from what this one finished", list);
        return 2;
    }

    // What each file read again came to, said in the order of the names;
    // the new list holds the files that have a digest.
    for (std::size_t k = 0; k < to_digest.size(); ++k) {
        if (digests.report(k)) {
            digest_of[found_of[k]] = {digests.digest(k), true};
        } else {
            whole = false;
        }
    }
    if (!state.commit(owner, before, started, how.binary ? '*' : ' ', names, found, digest_of)) return 2;
    return whole ? 0 : 2;
}

} // namespace tree
