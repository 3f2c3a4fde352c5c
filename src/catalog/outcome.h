// What a command's work came to, for a front end that reports it in its own way (the batch
// commands' exit status). The work has reported the details itself.
#pragma once

enum class Outcome {
    done,    // the disk went in, the listing was written
    nothing, // nothing to list: an empty catalogue, or no file matched
    failed,  // a failure: a question's answer refused, a file that could not be written
};
