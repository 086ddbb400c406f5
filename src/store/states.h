#pragma once

// The words the store keeps for a batch's and a pair's progress and for where
// a run came from. The program handles them as enums; they become text only
// in SQL, and the stored texts never change, so that older stores still read.

#include <optional>
#include <string>
#include <string_view>

namespace gleaner {

// A batch is running until it is stopped or every pair has ended.
enum class BatchState { Running, Stopped, Done };

// Who made a run or a batch: the window, the command line, or (runs only) an
// older program's journal imported into the store.
enum class RunOrigin { Window, Command, Journal };

// A pair's states. A pair moves from Waiting to Collecting, between
// Collecting and AwaitingVerification while the engine asks for it, and ends
// Done, Failed (with a reason), Stopped, or Blocked: its engine asked for
// verification longer than the batch waits, and a continue takes it up again.
enum class PairState { Waiting, Collecting, AwaitingVerification, Done, Failed, Stopped, Blocked };

// A pair that has run to its end, done or failed: nothing of it is left.
constexpr bool pairFinished(PairState state) { return state == PairState::Done || state == PairState::Failed; }
// A pair this run of its batch is through with: finished, or blocked for a
// continue to take up. Its links will not change before then.
constexpr bool pairSettled(PairState state) { return pairFinished(state) || state == PairState::Blocked; }

// Stored names: running, stopped, done.
std::string batchStateName(BatchState state);
std::optional<BatchState> batchStateFromName(std::string_view name);

// Stored names: window, command, journal.
std::string runOriginName(RunOrigin origin);
std::optional<RunOrigin> runOriginFromName(std::string_view name);

// The state's name in the store: waiting, collecting, verifying, done,
// failed, stopped, blocked; nothing for a name it does not know.
std::string pairStateName(PairState state);
std::optional<PairState> pairStateFromName(std::string_view name);

} // namespace gleaner
