#pragma once

// How a run of the command line ended, and the exit status that says it:
// the one place the numbers are written.

namespace gleaner {

enum class RunEnd {
    Done,         // every pair done
    SomeFailed,   // some pairs failed, the others done
    BadArguments, // bad arguments or an unreadable file; nothing started
    Verification, // an engine stayed parked at verification pages too long; its pairs are kept
    Output,       // the output cannot be written, or the shared store cannot be reached
    Interrupted,  // SIGINT or SIGTERM; the batch is kept
};

constexpr int exitStatus(RunEnd end)
{
    switch (end) {
    case RunEnd::Done:
        return 0;
    case RunEnd::SomeFailed:
        return 1;
    case RunEnd::BadArguments:
        return 2;
    case RunEnd::Verification:
        return 3;
    case RunEnd::Output:
        return 4;
    case RunEnd::Interrupted:
        return 130;
    }
    return 1;
}

// Whether a run that ended so has written what it harvested, and says how
// much in its last line.
constexpr bool endsWithTotals(RunEnd end)
{
    return end == RunEnd::Done || end == RunEnd::SomeFailed || end == RunEnd::Verification;
}

} // namespace gleaner
