// A batch command over a collection (--in): each catalogue loaded, used and freed in turn, or
// for a search several at once, each in a process of its own.
#include <string>
#include <vector>

#include "catalog/batch.h"
#include "catalog/batch_steps.h"
#include "catalog/collection.h"
#include "catalog/collection_builder.h"
#include "catalog/collection_index.h"
#include "catalog/collection_jobs.h"
#include "catalog/database.h"
#include "catalog/session.h"
#include "dos/cp437.h"
#include "reports/records.h"

namespace {

bool is_search(const BatchRequest& request) {
    return request.command == BatchCommand::find || request.command == BatchCommand::search;
}

// One catalogue of a collection, loaded as the configured one is, under a DOS name for its host
// path; for a search, what may match of it from the collection index. Returns 0, or 1 when it
// cannot be had (reported, naming it).
int load_collection_file(const BatchRequest& request, const CollectionFile& file,
                         CollectionName* name) {
    std::string named = "Catalogue " + utf8_to_cp437(file.path);
    if (collection_name(file.path, name) != 0) {
        batch_steps::say(named + " has no DOS name: every drive letter is taken");
        return 1;
    }
    release_text(startup_state.database_name);
    startup_state.database_name = own_text(name->dos_name.c_str());
    batch_steps::begin();
    auto load_whole = [&request]() { return batch_steps::load(request); };
    CollectionQuery query{request.command == BatchCommand::find, request.items};
    bool loaded =
        (is_search(request) ? collection_index_load(file.path, name->dos_name, query, load_whole)
                            : load_whole()) == 0;
    if (batch_steps::end() && loaded) {
        batch_steps::recovery(request); // also for a catalogue the index gave
        return 0;
    }
    batch_steps::say(named + " cannot be read; the others are read all the same");
    return 1;
}

struct CollectionRun {
    bool failed = false; // some catalogue could not be read, or its command failed
    bool found = false;  // some catalogue had something to list
    bool jobs = false;   // the catalogues were read in processes of their own
};

// The command on one catalogue of a collection: a listing, its status; for the duplicate report
// (scan) pass 0 gathers the keys, pass 1 the lines. A catalogue that cannot be read is left out
// of the later pass. A process of its own for the catalogue (ending) leaves its tables to the
// end of the process.
int collection_one(const BatchRequest& each, CollectionFile& file, int pass, DuplicateScan* scan,
                   bool ending = false) {
    if (!file.problem.empty()) {
        if (pass == 0) batch_steps::say(file.problem);
        return BATCH_FAILED;
    }
    CollectionName name;
    int status = BATCH_FAILED;
    if (load_collection_file(each, file, &name) != 0) {
        file.problem = "Catalogue " + utf8_to_cp437(file.path) + " cannot be read";
    } else if (scan) {
        if (pass == 0) duplicate_keys_add(scan);
        if (pass == 1) duplicate_lines_add(scan, file.path);
        status = BATCH_NOTHING;
    } else {
        bool report = !each.export_mode && each.records == RecordFormat::none;
        status = batch_steps::listing(each, report ? "Catalogue " + file.path : "");
    }
    if (ending) return status;
    free_catalogue();
    collection_release(&name);
    return status;
}

// Whether the catalogues of a search are worth reading several at once (see
// collection_index_wants_jobs), from the first of them.
bool jobs_worth(const BatchRequest& request, const CollectionFile& first) {
    CollectionName name;
    if (!first.problem.empty() || collection_name(first.path, &name) != 0) return true;
    CollectionQuery query{request.command == BatchCommand::find, request.items};
    bool worth = collection_index_wants_jobs(first.path, name.dos_name, query);
    collection_release(&name);
    return worth;
}

// The command on each catalogue in turn; a search several at once (not TSV: its header row
// goes before the first catalogue's rows).
void collection_pass(const BatchRequest& request, std::vector<CollectionFile>& files, int pass,
                     DuplicateScan* scan, CollectionRun* run) {
    BatchRequest each = request;
    auto done = [&](size_t, int status) {
        if (status == BATCH_DONE) run->found = true;
        if (status != BATCH_DONE && status != BATCH_NOTHING) run->failed = true;
        if (status == BATCH_DONE && each.records == RecordFormat::tsv)
            each.records = RecordFormat::tsv_rows;
    };
    unsigned jobs = collection_jobs();
    if (is_search(request) && jobs > 1 && files.size() > 1 &&
        request.records != RecordFormat::tsv && jobs_worth(request, files.front())) {
        auto work = [&](size_t k) { return collection_one(each, files[k], 0, nullptr, true); };
        run->jobs = true;
        return run_jobs_in_order(files.size(), jobs, work, done);
    }
    for (size_t k = 0; k < files.size(); k++)
        done(k, collection_one(each, files[k], pass, scan));
}

// Whether some catalogue of a search was read from its file for want of its index: known in
// the program when it read them itself, otherwise asked of the index.
bool index_wanted(const std::vector<CollectionFile>& files, const CollectionRun& run) {
    if (collection_index_pending() || !run.jobs) return collection_index_pending();
    for (const CollectionFile& file : files) {
        CollectionName name;
        if (!file.problem.empty() || collection_name(file.path, &name) != 0) continue;
        bool current = collection_index_current(file.path, name.dos_name);
        collection_release(&name);
        if (!current) return true;
    }
    return false;
}

// The builder's work: each catalogue that the index does not hold as it is now, into it.
void build_index(const BatchRequest& request, const std::vector<CollectionFile>& files) {
    for (const CollectionFile& file : files) {
        CollectionName name;
        if (!file.problem.empty() || collection_name(file.path, &name) != 0) continue;
        release_text(startup_state.database_name);
        startup_state.database_name = own_text(name.dos_name.c_str());
        batch_steps::begin();
        int built = collection_index_build(file.path, name.dos_name,
                                           [&request]() { return batch_steps::load(request); });
        batch_steps::end();
        if (built == 2) collection_index_logged(file.path);
        free_catalogue();
        collection_release(&name);
    }
}

} // namespace

// --in: the command over every catalogue named, one in memory at a time. Exit status 0 when
// something was listed, 1 when nothing matched in any, 2 when some catalogue could not be read.
int collection_command(const BatchRequest& request) {
    std::vector<CollectionFile> files = collection_files(request.catalogues);
    DuplicateScan scan;
    CollectionRun run;
    bool duplicates = request.command == BatchCommand::duplicates;
    bool later = is_search(request) && collection_index_mode() == IndexMode::later;
    collection_index_later(later);
    collection_pass(request, files, 0, duplicates ? &scan : nullptr, &run);
    if (duplicates) {
        duplicate_keys_done(&scan);
        if (!scan.keys.empty()) collection_pass(request, files, 1, &scan, &run);
        run.found = write_duplicates(&scan, stdout) > 0;
        if (!run.found) batch_steps::say("No duplicate files");
    } else if (!run.found) {
        batch_steps::say("Nothing found in any of the " + std::to_string(files.size()) +
                         " catalogues");
    }
    bool build = later && index_wanted(files, run);
    collection_index_close();
    int status = run.failed ? BATCH_FAILED : run.found ? BATCH_DONE : BATCH_NOTHING;
    status = batch_steps::finish(status);
    // The catalogues read from their files into the index, once the output is written.
    if (build) collection_index_build_later([&request, &files]() { build_index(request, files); });
    return status;
}
