// A team of the host's threads that one palette call shares its loops with:
// the library starts none. Every member calls the export at once with the
// same zeroed block of words; member 0 runs the call and hands out the
// chunks of each parallel loop, the others run chunks until it finishes. A
// chunk writes only what is its own, so the result is that of one thread.
#ifndef MQX_FRAME_TEAM_H
#define MQX_FRAME_TEAM_H

#include <cstdint>

namespace mqx {

// The shared block: MQX_TEAM_WORDS int64_t words, all 0 before any member
// starts (a block serves one call).
struct Team {
  int64_t* words;   // null: no team, every loop runs on the calling thread
  int32_t members;  // at least 1
};

// Member 0: runs run(context, c) for every chunk c in [0, chunks), on this
// thread and on whichever members are waiting, and returns once all are done.
void TeamRun(const Team& team, int32_t chunks, void (*run)(void* context, int32_t chunk),
             void* context);
// Member 0: the call is over with this result; the others return it.
void TeamFinish(const Team& team, int32_t result);
// Every other member: runs chunks as they come until member 0 finishes, and
// returns its result.
int32_t TeamServe(const Team& team);

}  // namespace mqx

#endif
